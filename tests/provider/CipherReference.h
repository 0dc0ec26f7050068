// The test's own ciphers, to check the token's work through the provider:
// OpenSSL with its legacy provider, and libgcrypt for IDEA, which Debian's
// OpenSSL lacks.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>

#include <string>
#include <vector>

namespace keytest {

typedef std::vector<unsigned char> Bytes;

inline Bytes Pattern(size_t length, unsigned char seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<unsigned char>(seed + i * 13);
  return b;
}

// The test's own cipher library: OpenSSL with its legacy provider, in a
// library context of the test's own.
inline OSSL_LIB_CTX* ReferenceLibrary() {
  static OSSL_LIB_CTX* s_ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  return s_ctx;
}

// CBC with PKCS#5 padding (pad false: whole blocks as they are), or RC4.
// name: an OpenSSL cipher name; "IDEA-CBC" through libgcrypt; "RC2-CBC" with
// explicit effective bits.
inline Bytes Reference(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool pad = true,
                       bool decrypt = false, int rc2Bits = 0) {
  size_t block = name == "RC4" ? 1 : (name.find("AES") == 0 || name.find("CAMELLIA") == 0 ? 16 : 8);
  Bytes data = in;
  if (pad && block > 1 && !decrypt) {
    size_t p = block - in.size() % block;
    data.insert(data.end(), p, static_cast<unsigned char>(p));
  }
  Bytes out(data.size());
  if (out.empty()) return out;
  if (name == "IDEA-CBC") {
    gcry_check_version(nullptr);
    gcry_cipher_hd_t h;
    EXPECT_EQ(0u, gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CBC, 0));
    gcry_cipher_setkey(h, key.data(), key.size());
    gcry_cipher_setiv(h, iv.data(), 8);
    if (decrypt)
      gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size());
    else
      gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size());
    gcry_cipher_close(h);
    return out;
  }
  if (name == "RC2-CBC") {
    RC2_KEY schedule;
    RC2_set_key(&schedule, static_cast<int>(key.size()), key.data(), rc2Bits);
    Bytes chain = iv;
    RC2_cbc_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &schedule, chain.data(),
                    decrypt ? RC2_DECRYPT : RC2_ENCRYPT);
    return out;
  }
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ReferenceLibrary(), name.c_str(), nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  EVP_CIPHER_CTX* cc = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_CipherInit_ex2(cc, cipher, nullptr, nullptr, decrypt ? 0 : 1, nullptr);
  EVP_CIPHER_CTX_set_key_length(cc, static_cast<int>(key.size()));
  EXPECT_EQ(1, EVP_CipherInit_ex2(cc, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), decrypt ? 0 : 1,
                                  nullptr));
  EVP_CIPHER_CTX_set_padding(cc, 0);
  EXPECT_EQ(1, EVP_CipherUpdate(cc, out.data(), &n, data.data(), static_cast<int>(data.size())));
  EVP_CIPHER_CTX_free(cc);
  EVP_CIPHER_free(cipher);
  return out;
}

}  // namespace keytest
