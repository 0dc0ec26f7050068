#include "IdeaCipher.h"

#ifdef CSP_OPENSSL_LEGACY_PROVIDER

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include "LegacyProvider.h"

void idea_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks) { memcpy(ks->key, key, IDEA_KEY_LENGTH); }

int idea_ecb_encrypt(const unsigned char* in, unsigned char* out, IDEA_KEY_SCHEDULE* ks) {
  const EVP_CIPHER* pCipher = LegacyIdeaEcb();
  if (pCipher == NULL) return 0;
  EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
  if (pCtx == NULL) return 0;
  unsigned char block[IDEA_BLOCK];
  int outLen = 0;
  bool ok = EVP_EncryptInit_ex2(pCtx, pCipher, ks->key, NULL, NULL) == 1 && EVP_CIPHER_CTX_set_padding(pCtx, 0) == 1 &&
            EVP_EncryptUpdate(pCtx, block, &outLen, in, IDEA_BLOCK) == 1 && outLen == IDEA_BLOCK;
  EVP_CIPHER_CTX_free(pCtx);
  if (ok) memcpy(out, block, sizeof(block));
  OPENSSL_cleanse(block, sizeof(block));
  return ok ? 1 : 0;
}

#elif defined(OPENSSL_NO_IDEA)

#include <gcrypt.h>
#include <openssl/crypto.h>
#include <string.h>

#include <mutex>

namespace {

void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Another module of the process may have set the library up already.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(NULL);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

}  // namespace

void idea_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks) { memcpy(ks->key, key, IDEA_KEY_LENGTH); }

int idea_ecb_encrypt(const unsigned char* in, unsigned char* out, IDEA_KEY_SCHEDULE* ks) {
  InitGcrypt();
  gcry_cipher_hd_t hCipher = NULL;
  if (gcry_cipher_open(&hCipher, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) return 0;
  unsigned char block[IDEA_BLOCK];
  bool ok = gcry_cipher_setkey(hCipher, ks->key, IDEA_KEY_LENGTH) == 0 &&
            gcry_cipher_encrypt(hCipher, block, sizeof(block), in, IDEA_BLOCK) == 0;
  gcry_cipher_close(hCipher);
  if (ok) memcpy(out, block, sizeof(block));
  OPENSSL_cleanse(block, sizeof(block));
  return ok ? 1 : 0;
}

#endif
