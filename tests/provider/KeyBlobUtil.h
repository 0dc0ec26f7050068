// Key blobs built from OpenSSL keys in CryptoAPI's published layouts, and
// OpenSSL's side of wrapping, unwrapping and signing, for the key-blob tests.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "Pkcs11.h"

namespace blobtest {

typedef std::vector<BYTE> Bytes;

const ALG_ID kAlgIdea = 0x6605;
const ALG_ID kAlgSsf33 = 0x6621;

struct PKeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PKeyDeleter> PKey;

inline Bytes Number(EVP_PKEY* key, const char* param, size_t size, bool littleEndian) {
  BIGNUM* bn = NULL;
  EXPECT_TRUE(EVP_PKEY_get_bn_param(key, param, &bn));
  Bytes out(size);
  if (littleEndian) {
    BN_bn2lebinpad(bn, out.data(), static_cast<int>(size));
  } else {
    BN_bn2binpad(bn, out.data(), static_cast<int>(size));
  }
  BN_free(bn);
  return out;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void PutDword(Bytes& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

inline DWORD DwordAt(const Bytes& blob, size_t offset) {
  return blob[offset] | (blob[offset + 1] << 8) | (blob[offset + 2] << 16) | ((DWORD)blob[offset + 3] << 24);
}

inline Bytes Header(BYTE type, ALG_ID algid) {
  Bytes out = {type, 2, 0, 0};
  PutDword(out, algid);
  return out;
}

// The published RSA private key blob of an OpenSSL key.
inline Bytes PrivateKeyBlob(EVP_PKEY* key, ALG_ID algid) {
  size_t n = EVP_PKEY_size(key), h = n / 2;
  Bytes blob = Header(PRIVATEKEYBLOB, algid);
  PutDword(blob, 0x32415352);
  PutDword(blob, static_cast<DWORD>(n * 8));
  PutDword(blob, 65537);
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_N, n, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_FACTOR1, h, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_FACTOR2, h, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, h, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, h, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, h, true));
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_D, n, true));
  return blob;
}

inline Bytes PublicKeyBlob(EVP_PKEY* key, ALG_ID algid) {
  size_t n = EVP_PKEY_size(key);
  Bytes blob = Header(PUBLICKEYBLOB, algid);
  PutDword(blob, 0x31415352);
  PutDword(blob, static_cast<DWORD>(n * 8));
  PutDword(blob, 65537);
  Append(blob, Number(key, OSSL_PKEY_PARAM_RSA_N, n, true));
  return blob;
}

inline Bytes RsaPkcs1(EVP_PKEY* key, const Bytes& in, bool encrypt) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
  EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  size_t length = EVP_PKEY_size(key);
  Bytes out(length);
  int ok = encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &length, in.data(), in.size())
                   : EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size());
  EVP_PKEY_CTX_free(ctx);
  if (ok != 1) return Bytes();
  out.resize(length);
  return out;
}

// The input of a PKCS#1 type-1 signature, as OpenSSL recovers it.
inline Bytes RecoverSigned(EVP_PKEY* key, const Bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
  EXPECT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  size_t length = EVP_PKEY_size(key);
  Bytes out(length);
  int ok = EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size());
  EVP_PKEY_CTX_free(ctx);
  if (ok != 1) return Bytes();
  out.resize(length);
  return out;
}

inline Bytes Reversed(Bytes b) { return Bytes(b.rbegin(), b.rend()); }

// A SIMPLEBLOB as another provider would write it for the pair's public key.
inline Bytes SimpleBlobFor(EVP_PKEY* key, ALG_ID algid, const Bytes& value) {
  Bytes blob = Header(SIMPLEBLOB, algid);
  PutDword(blob, CALG_RSA_KEYX);
  Append(blob, Reversed(RsaPkcs1(key, value, true)));
  return blob;
}

inline Bytes Pattern(size_t length, BYTE seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<BYTE>(seed + 7 * i);
  return out;
}

inline std::string CreationForm(const std::string& container) {
  return std::string(CKA_VENDOR_CONTAINER_PREFIX) + container + std::string(1, '\0');
}

inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

// A token RSA key filed under the container, as the provider's own key
// generation files it; usage is CKA_ENCRYPT of a public key, CKA_DECRYPT of
// a private one.
inline CK_OBJECT_HANDLE CreateRsaKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, EVP_PKEY* key, bool bPrivate,
                                     const std::string& container, const std::string& id, bool usage) {
  CK_OBJECT_CLASS cls = bPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE, use = usage ? CK_TRUE : CK_FALSE;
  size_t size = EVP_PKEY_size(key);
  Bytes n = Number(key, OSSL_PKEY_PARAM_RSA_N, size, false), e = {1, 0, 1};
  Bytes d = Number(key, OSSL_PKEY_PARAM_RSA_D, size, false);
  std::string form = CreationForm(container);
  std::vector<CK_ATTRIBUTE> t = {Attr(CKA_CLASS, &cls, 4),
                                 Attr(CKA_KEY_TYPE, &type, 4),
                                 Attr(CKA_TOKEN, &yes, 1),
                                 Attr(CKA_PRIVATE, bPrivate ? &yes : &no, 1),
                                 Attr(CKA_MODULUS, n.data(), n.size()),
                                 Attr(CKA_PUBLIC_EXPONENT, e.data(), e.size()),
                                 Attr(bPrivate ? CKA_DECRYPT : CKA_ENCRYPT, &use, 1),
                                 Attr(CKA_ID, id.data(), id.size()),
                                 Attr(CKA_VENDOR_CONTAINER, form.data(), form.size())};
  if (bPrivate) t.push_back(Attr(CKA_PRIVATE_EXPONENT, d.data(), d.size()));
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(session, t.data(), t.size(), &h), CKR_OK);
  return h;
}

}  // namespace blobtest
