// OpenSSL keys for the tests of the token and provider layers: key blobs in
// CryptoAPI's published layouts, OpenSSL's side of wrapping, unwrapping and
// signing, certificates, and token objects filed under a container the way
// the provider files them. Needs nothing of the provider's code.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
// X509_NAME is OpenSSL's type here, not the CryptoAPI's structure constant.
#undef X509_NAME
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>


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

// A number of the key, big endian in as few bytes as it takes.
inline Bytes BigEndian(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = NULL;
  EXPECT_TRUE(EVP_PKEY_get_bn_param(key, param, &bn));
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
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

// OpenSSL's verdict on a little-endian PKCS #1 v1.5 signature of data.
inline bool OpenSslVerifies(EVP_PKEY* key, const EVP_MD* md, const std::string& data, const Bytes& littleEndian) {
  Bytes signature(littleEndian.rbegin(), littleEndian.rend());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, NULL, md, NULL, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), reinterpret_cast<const BYTE*>(data.data()),
                             data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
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

// An OpenSSL RSA public key of the modulus and exponent; null when OpenSSL
// refuses them.
inline PKey RsaPublicKey(const BIGNUM* n, const BIGNUM* e) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(NULL, "RSA", NULL);
  EVP_PKEY* key = NULL;
  if (EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return PKey(key);
}

// An OpenSSL public key from a PUBLICKEYBLOB: header, "RSA1", bit length,
// public exponent, modulus little endian. Null when the blob is short.
inline PKey KeyFromBlob(const BYTE* blob, size_t size) {
  if (size < 20) return PKey();
  DWORD bits = 0, exponent = 0;
  memcpy(&bits, blob + 12, 4);
  memcpy(&exponent, blob + 16, 4);
  if (size < 20 + bits / 8) return PKey();
  BIGNUM* n = BN_lebin2bn(blob + 20, static_cast<int>(bits / 8), NULL);
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  PKey key = RsaPublicKey(n, e);
  BN_free(n);
  BN_free(e);
  return key;
}
inline PKey KeyFromBlob(const Bytes& blob) { return KeyFromBlob(blob.data(), blob.size()); }

// An X.509 certificate (DER) for `key`, signed by `issuerKey`, valid from
// now for `seconds`.
inline Bytes IssueCertificate(EVP_PKEY* key, const std::string& subjectCn, EVP_PKEY* issuerKey,
                              const std::string& issuerCn, long serial, long seconds = 3600) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), seconds);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(subjectCn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(issuerCn.c_str()), -1, -1, 0);
  X509_sign(x, issuerKey, EVP_sha256());
  Bytes der(static_cast<size_t>(i2d_X509(x, NULL)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  return der;
}

inline Bytes SelfSignedCertificate(EVP_PKEY* key) { return IssueCertificate(key, "holder", key, "holder", 7); }

// Hands `create` the template of a token RSA key filed under the container,
// as the provider's own key generation files it, and returns its answer.
// Usage is CKA_ENCRYPT of a public key, CKA_DECRYPT of a private one; an
// empty id or container leaves that attribute out.
template <typename Create>
auto WithRsaKeyTemplate(EVP_PKEY* key, bool bPrivate, const std::string& container, const std::string& id,
                        bool usage, Create create) {
  CK_OBJECT_CLASS cls = bPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE, use = usage ? CK_TRUE : CK_FALSE;
  Bytes n = BigEndian(key, OSSL_PKEY_PARAM_RSA_N), e = BigEndian(key, OSSL_PKEY_PARAM_RSA_E);
  Bytes d = BigEndian(key, OSSL_PKEY_PARAM_RSA_D);
  std::string form = CreationForm(container);
  std::vector<CK_ATTRIBUTE> t = {Attr(CKA_CLASS, &cls, 4),
                                 Attr(CKA_KEY_TYPE, &type, 4),
                                 Attr(CKA_TOKEN, &yes, 1),
                                 Attr(CKA_PRIVATE, bPrivate ? &yes : &no, 1),
                                 Attr(CKA_MODULUS, n.data(), n.size()),
                                 Attr(CKA_PUBLIC_EXPONENT, e.data(), e.size()),
                                 Attr(bPrivate ? CKA_DECRYPT : CKA_ENCRYPT, &use, 1)};
  if (!id.empty()) t.push_back(Attr(CKA_ID, id.data(), id.size()));
  if (!container.empty()) t.push_back(Attr(CKA_VENDOR_CONTAINER, form.data(), form.size()));
  if (bPrivate) t.push_back(Attr(CKA_PRIVATE_EXPONENT, d.data(), d.size()));
  return create(t);
}

inline CK_OBJECT_HANDLE CreateObject(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE>& t) {
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(session, t.data(), t.size(), &h), CKR_OK);
  return h;
}

// The token RSA key of WithRsaKeyTemplate, made in the session.
inline CK_OBJECT_HANDLE CreateRsaKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, EVP_PKEY* key, bool bPrivate,
                                     const std::string& container, const std::string& id, bool usage) {
  return WithRsaKeyTemplate(key, bPrivate, container, id, usage,
                            [&](std::vector<CK_ATTRIBUTE>& t) { return CreateObject(f, session, t); });
}

// A token X.509 certificate filed under the container; an empty label leaves
// CKA_LABEL out.
inline CK_OBJECT_HANDLE CreateCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, const Bytes& der,
                                          const std::string& container, const std::string& id,
                                          const std::string& label = "") {
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certType = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  std::string form = CreationForm(container);
  std::vector<CK_ATTRIBUTE> t = {Attr(CKA_CLASS, &cls, 4),          Attr(CKA_CERTIFICATE_TYPE, &certType, 4),
                                 Attr(CKA_TOKEN, &yes, 1),          Attr(CKA_PRIVATE, &no, 1),
                                 Attr(CKA_VALUE, der.data(), der.size()), Attr(CKA_ID, id.data(), id.size())};
  if (!label.empty()) t.push_back(Attr(CKA_LABEL, label.data(), label.size()));
  t.push_back(Attr(CKA_VENDOR_CONTAINER, form.data(), form.size()));
  return CreateObject(f, session, t);
}

}  // namespace blobtest
