// OpenSSL's public key of a CryptoAPI PUBLICKEYBLOB, for programs that
// check the provider's keys with OpenSSL.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <string.h>

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

namespace example {

struct PKeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PKeyDeleter> PKey;

// OpenSSL's key of a PUBLICKEYBLOB: BLOBHEADER, "RSA1", bit length, public
// exponent, then the modulus in CryptoAPI's little-endian order.
inline PKey KeyFromPublicKeyBlob(const std::vector<BYTE>& blob) {
  if (blob.size() < 20 || blob[0] != PUBLICKEYBLOB || memcmp(&blob[8], "RSA1", 4) != 0) return PKey();
  DWORD bits = 0, exponent = 0;
  memcpy(&bits, &blob[12], 4);
  memcpy(&exponent, &blob[16], 4);
  if (bits == 0 || bits % 8 != 0 || blob.size() < 20 + bits / 8) return PKey();
  BIGNUM* n = BN_lebin2bn(&blob[20], static_cast<int>(bits / 8), NULL);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(NULL, "RSA", NULL);
  EVP_PKEY* key = NULL;
  if (params != NULL && ctx != NULL && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return PKey(key);
}

}  // namespace example
