// The provider through the CryptoAPI's own calls, the same source on Linux
// (the host of platform/host) and on Windows (under Wine, a CryptoAPI we did
// not write): digests against OpenSSL's, open-else-create with the PIN
// dialog, a signature OpenSSL verifies, an enrollment with certificates,
// session keys between contexts and against OpenSSL's ciphers, and
// session-key results pinned to the same values on both builds.
#include <windows.h>
#include <wincrypt.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "PublicKeyBlob.h"
#include "cryptoapi_env.h"

namespace cryptoapitest {

// The registry calls are the same on both builds; only what stands behind
// them differs.
bool SetMachineSetting(const char* name, const std::vector<BYTE>& value) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &hKey, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(hKey, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())) ==
            ERROR_SUCCESS;
  RegCloseKey(hKey);
  return ok;
}

namespace {

using Bytes = std::vector<BYTE>;

// The provider's own algorithm id of IDEA.
const ALG_ID kCalgIdea = 0x6605;

std::string Hex(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (BYTE v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

Bytes HashValue(HCRYPTHASH hHash) {
  DWORD size = 0;
  if (!CryptGetHashParam(hHash, HP_HASHVAL, nullptr, &size, 0)) return {};
  Bytes value(size);
  if (!CryptGetHashParam(hHash, HP_HASHVAL, value.data(), &size, 0)) return {};
  value.resize(size);
  return value;
}

Bytes HashWithProvider(HCRYPTPROV hProv, ALG_ID algid, const std::string& data) {
  HCRYPTHASH hHash = 0;
  if (!CryptCreateHash(hProv, algid, 0, 0, &hHash)) return {};
  Bytes value;
  if (CryptHashData(hHash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0))
    value = HashValue(hHash);
  CryptDestroyHash(hHash);
  return value;
}

// OpenSSL with its legacy provider beside the default one.
OSSL_LIB_CTX* OpenSslLibrary() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  return ctx;
}

// OpenSSL's digest, MD2 from its legacy provider.
Bytes HashWithOpenSsl(const char* name, const std::string& data) {
  EVP_MD* md = EVP_MD_fetch(OpenSslLibrary(), name, nullptr);
  if (md == nullptr) return {};
  Bytes value(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  bool ok = EVP_Digest(data.data(), data.size(), value.data(), &size, md, nullptr) == 1;
  EVP_MD_free(md);
  value.resize(ok ? size : 0);
  return value;
}

DWORD Le32(const Bytes& b, size_t at) {
  return static_cast<DWORD>(b[at]) | static_cast<DWORD>(b[at + 1]) << 8 | static_cast<DWORD>(b[at + 2]) << 16 |
         static_cast<DWORD>(b[at + 3]) << 24;
}

// OpenSSL's public key of a PUBLICKEYBLOB of exactly its modulus' length;
// null when it is none.
EVP_PKEY* PublicKeyFromBlob(const Bytes& blob) {
  if (blob.size() < 20 || blob.size() != 20 + Le32(blob, 12) / 8) return nullptr;
  return example::KeyFromPublicKeyBlob(blob).release();
}

// True when OpenSSL verifies the CryptoAPI signature (little-endian) of the
// SHA-1 digest with the key of the PUBLICKEYBLOB.
bool OpenSslVerifies(const Bytes& blob, const Bytes& digest, Bytes signature) {
  EVP_PKEY* key = PublicKeyFromBlob(blob);
  if (key == nullptr) return false;
  std::reverse(signature.begin(), signature.end());
  EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = verify != nullptr && EVP_PKEY_verify_init(verify) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(verify, EVP_sha1()) == 1 &&
            EVP_PKEY_verify(verify, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(verify);
  EVP_PKEY_free(key);
  return ok;
}

// A SIMPLEBLOB as another provider writes it: the session key's value
// wrapped by OpenSSL for the public key.
Bytes SimpleBlobFor(EVP_PKEY* key, ALG_ID algid, const Bytes& value) {
  Bytes blob = {SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0};
  for (DWORD v : {static_cast<DWORD>(algid), static_cast<DWORD>(CALG_RSA_KEYX)})
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes wrapped(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t size = wrapped.size();
  bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, wrapped.data(), &size, value.data(), value.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  wrapped.resize(size);
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rend());
  return blob;
}

// OpenSSL's encryption under the key value, CBC with a zero IV and PKCS#5
// padding (RC4: a stream); DES and RC4 from its legacy provider.
Bytes OpenSslEncrypt(const char* name, const Bytes& key, const Bytes& plain) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(OpenSslLibrary(), name, nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  const BYTE iv[16] = {};
  Bytes out(plain.size() + 16);
  int n = 0, last = 0;
  bool ok = cipher != nullptr && c != nullptr &&
            EVP_EncryptInit_ex2(c, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(key.size())) == 1 &&
            EVP_EncryptInit_ex2(c, nullptr, key.data(), iv, nullptr) == 1 &&
            EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c, out.data() + n, &last) == 1;
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  out.resize(ok ? static_cast<size_t>(n + last) : 0);
  return out;
}

// A CryptoAPI little-endian number of width bytes from an OpenSSL one.
Bytes LittleEndian(EVP_PKEY* key, const char* param, size_t width) {
  BIGNUM* bn = nullptr;
  Bytes out(width);
  if (EVP_PKEY_get_bn_param(key, param, &bn) == 1) BN_bn2lebinpad(bn, out.data(), static_cast<int>(width));
  BN_free(bn);
  return out;
}

// The key pair as a PRIVATEKEYBLOB for the exchange key.
Bytes PrivateKeyBlob(EVP_PKEY* key) {
  const size_t n = static_cast<size_t>(EVP_PKEY_get_bits(key)) / 8;
  Bytes blob = {PRIVATEKEYBLOB, CUR_BLOB_VERSION, 0, 0};
  auto dword = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  dword(CALG_RSA_KEYX);
  dword(0x32415352);  // "RSA2"
  dword(static_cast<DWORD>(n * 8));
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  dword(static_cast<DWORD>(BN_get_word(e)));
  BN_free(e);
  const std::pair<const char*, size_t> parts[] = {
      {OSSL_PKEY_PARAM_RSA_N, n},           {OSSL_PKEY_PARAM_RSA_FACTOR1, n / 2},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, n / 2}, {OSSL_PKEY_PARAM_RSA_EXPONENT1, n / 2},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, n / 2}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n / 2},
      {OSSL_PKEY_PARAM_RSA_D, n}};
  for (const auto& [param, width] : parts) {
    Bytes part = LittleEndian(key, param, width);
    blob.insert(blob.end(), part.begin(), part.end());
  }
  return blob;
}

// The session key inside a SIMPLEBLOB, opened with OpenSSL's private key;
// empty when it does not open.
Bytes OpenSimpleBlob(EVP_PKEY* key, const Bytes& blob) {
  if (blob.size() < 12) return {};
  Bytes wrapped(blob.begin() + 12, blob.end());
  std::reverse(wrapped.begin(), wrapped.end());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(wrapped.size());
  size_t size = out.size();
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, out.data(), &size, wrapped.data(), wrapped.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? size : 0);
  return out;
}

// A certificate for the subject's public key, signed by the issuer's key
// (issuerName: null when the certificate is its own issuer).
Bytes Certificate(EVP_PKEY* subject, const char* commonName, EVP_PKEY* issuer, const char* issuerName = nullptr) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  auto* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  auto* issuedBy = X509_get_issuer_name(x);
  const char* by = issuerName != nullptr ? issuerName : commonName;
  X509_NAME_add_entry_by_txt(issuedBy, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(by), -1, -1, 0);
  X509_set_pubkey(x, subject);
  Bytes der;
  if (X509_sign(x, issuer, EVP_sha256()) > 0) {
    int size = i2d_X509(x, nullptr);
    der.resize(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* p = der.data();
    if (size <= 0 || i2d_X509(x, &p) != size) der.clear();
  }
  X509_free(x);
  return der;
}

Bytes ExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD type) {
  DWORD size = 0;
  if (!CryptExportKey(hKey, hExpKey, type, 0, nullptr, &size)) return {};
  Bytes blob(size);
  if (!CryptExportKey(hKey, hExpKey, type, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

Bytes CertificateOf(HCRYPTKEY hKey) {
  DWORD size = 0;
  if (!CryptGetKeyParam(hKey, KP_CERTIFICATE, nullptr, &size, 0)) return {};
  Bytes der(size);
  if (!CryptGetKeyParam(hKey, KP_CERTIFICATE, der.data(), &size, 0)) return {};
  der.resize(size);
  return der;
}

// The whole of the data deciphered in one final call; empty on failure.
Bytes Decrypt(HCRYPTKEY hKey, Bytes data) {
  DWORD len = static_cast<DWORD>(data.size());
  if (!CallTypingPin([&] { return CryptDecrypt(hKey, 0, TRUE, 0, data.data(), &len); })) return {};
  data.resize(len);
  return data;
}

// The containers a verification context lists.
std::vector<std::string> Containers() {
  std::vector<std::string> names;
  HCRYPTPROV hProv = 0;
  if (!CryptAcquireContextA(&hProv, nullptr, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return names;
  char name[300];
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    DWORD length = sizeof(name);
    if (!CryptGetProvParam(hProv, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &length, flags)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
      break;
    }
    names.push_back(name);
  }
  CryptReleaseContext(hProv, 0);
  return names;
}

bool Listed(const char* container) {
  std::vector<std::string> names = Containers();
  return std::find(names.begin(), names.end(), container) != names.end();
}

class CryptoApiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProvider());
    // The secrets the DES and IDEA derivations encipher with.
    ASSERT_TRUE(SetMachineSetting("DeriveKeyDES", {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}));
    ASSERT_TRUE(SetMachineSetting("DeriveKeyIDEA", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                                    0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  }
  void TearDown() override {
    if (hProv_ != 0) {
      EXPECT_TRUE(CryptReleaseContext(hProv_, 0));
    }
  }

  // Open-else-create, as applications do: the container does not exist yet,
  // so the plain acquisition fails with NTE_BAD_KEYSET; CRYPT_NEWKEYSET then
  // creates it, asking for the PIN.
  void OpenElseCreate(const char* container) {
    HCRYPTPROV hProv = 0;
    ASSERT_FALSE(CryptAcquireContextA(&hProv, container, kProviderName, PROV_RSA_FULL, 0));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    DWORD error = 0;
    int dialogs = 0;
    ASSERT_TRUE(CallTypingPin(
        [&] { return CryptAcquireContextA(&hProv_, container, kProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET); },
        &error, &dialogs))
        << std::hex << error;
    EXPECT_EQ(dialogs, 1);
  }

  HCRYPTPROV hProv_ = 0;
};

TEST_F(CryptoApiTest, DigestsEqualOpenSsl) {
  struct Case {
    ALG_ID algid;
    const char* name;
  };
  const Case cases[] = {{CALG_MD2, "MD2"},         {CALG_MD5, "MD5"},         {CALG_SHA1, "SHA1"},
                        {CALG_SHA_256, "SHA256"}, {CALG_SHA_384, "SHA384"}, {CALG_SHA_512, "SHA512"}};
  const std::string inputs[] = {"", "abc", std::string(1000, 'x')};
  ASSERT_TRUE(CryptAcquireContextA(&hProv_, nullptr, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
      << std::hex << GetLastError();
  for (const Case& c : cases) {
    for (const std::string& in : inputs) {
      Bytes expected = HashWithOpenSsl(c.name, in);
#ifndef _WIN32
      // The distribution's OpenSSL has no MD2; the values below stand in.
      if (expected.empty() && c.algid == CALG_MD2) continue;
#endif
      ASSERT_FALSE(expected.empty()) << c.name;
      EXPECT_EQ(HashWithProvider(hProv_, c.algid, in), expected) << c.name << " of " << in.size() << " bytes";
    }
  }
  // The MD2 values of its definition.
  EXPECT_EQ(Hex(HashWithProvider(hProv_, CALG_MD2, "")), "8350e5a3e24c153df2275c9f80692773");
  EXPECT_EQ(Hex(HashWithProvider(hProv_, CALG_MD2, "abc")), "da853b0d3f88d99b30283a69e6ded6bb");
}

// A user's cancellation reaches the application as the provider's own code,
// 0x80100070, not as the platform's constant of that name.
TEST_F(CryptoApiTest, ACancelledPinDialogFailsTheCreationWithTheProvidersCode) {
  HCRYPTPROV hProv = 0;
  DWORD error = 0;
  int dialogs = 0;
  EXPECT_FALSE(CallCancellingPin(
      [&] { return CryptAcquireContextA(&hProv, "wine-cancel", kProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET); },
      &error, &dialogs));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(error, 0x80100070u);
}

TEST_F(CryptoApiTest, OpenElseCreateThenASignatureOpenSslVerifies) {
  ASSERT_NO_FATAL_FAILURE(OpenElseCreate("wine-sign"));
  HCRYPTKEY hKey = 0;
  DWORD error = 0;
  ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(hProv_, AT_SIGNATURE, (1024u << 16), &hKey); }, &error))
      << std::hex << error;
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, nullptr, &size)) << std::hex << GetLastError();
  Bytes blob(size);
  ASSERT_TRUE(CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
  blob.resize(size);

  const std::string message = "a message signed on the token";
  HCRYPTHASH hHash = 0;
  ASSERT_TRUE(CryptCreateHash(hProv_, CALG_SHA1, 0, 0, &hHash));
  ASSERT_TRUE(CryptHashData(hHash, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()), 0));
  DWORD sigSize = 0;
  ASSERT_TRUE(CallTypingPin([&] { return CryptSignHashA(hHash, AT_SIGNATURE, nullptr, 0, nullptr, &sigSize); }, &error))
      << std::hex << error;
  Bytes signature(sigSize);
  ASSERT_TRUE(CallTypingPin(
      [&] { return CryptSignHashA(hHash, AT_SIGNATURE, nullptr, 0, signature.data(), &sigSize); }, &error))
      << std::hex << error;
  signature.resize(sigSize);
  EXPECT_TRUE(OpenSslVerifies(blob, HashWithOpenSsl("SHA1", message), signature));
  EXPECT_TRUE(CryptVerifySignatureA(hHash, signature.data(), sigSize, hKey, nullptr, 0)) << std::hex << GetLastError();
  CryptDestroyHash(hHash);
  CryptDestroyKey(hKey);
}

// An OpenSSL key pair imported as the exchange pair: the provider exports
// OpenSSL's public key, a session key it wraps for the pair opens with
// OpenSSL's private key, and the pair takes its certificate.
TEST_F(CryptoApiTest, AnImportedKeyPairExportsWrapsForOpenSslAndTakesItsCertificate) {
  ASSERT_NO_FATAL_FAILURE(OpenElseCreate("wine-blob"));
  EVP_PKEY* pair = EVP_RSA_gen(1024);
  ASSERT_NE(pair, nullptr);
  Bytes privateBlob = PrivateKeyBlob(pair);
  HCRYPTKEY hPair = 0;
  DWORD error = 0;
  ASSERT_TRUE(CallTypingPin(
      [&] {
        return CryptImportKey(hProv_, privateBlob.data(), static_cast<DWORD>(privateBlob.size()), 0, 0, &hPair);
      },
      &error))
      << std::hex << error;
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(hPair, 0, PUBLICKEYBLOB, 0, nullptr, &size)) << std::hex << GetLastError();
  Bytes publicBlob(size);
  ASSERT_TRUE(CryptExportKey(hPair, 0, PUBLICKEYBLOB, 0, publicBlob.data(), &size));
  publicBlob.resize(size);
  ASSERT_EQ(publicBlob.size(), 20u + 128u);
  EXPECT_EQ(Bytes(publicBlob.begin() + 20, publicBlob.end()), LittleEndian(pair, OSSL_PKEY_PARAM_RSA_N, 128));

  HCRYPTKEY hSession = 0;
  ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(hProv_, CALG_RC4, (128u << 16) | CRYPT_EXPORTABLE, &hSession); },
                            &error))
      << std::hex << error;
  ASSERT_TRUE(CryptExportKey(hSession, hPair, SIMPLEBLOB, 0, nullptr, &size)) << std::hex << GetLastError();
  Bytes simpleBlob(size);
  ASSERT_TRUE(CryptExportKey(hSession, hPair, SIMPLEBLOB, 0, simpleBlob.data(), &size)) << std::hex << GetLastError();
  simpleBlob.resize(size);
  EXPECT_EQ(OpenSimpleBlob(pair, simpleBlob).size(), 16u);

  // Its certificate goes to the token and comes back as it was written.
  Bytes certificate = Certificate(pair, "Wine Test", pair);
  ASSERT_FALSE(certificate.empty());
  ASSERT_TRUE(CallTypingPin([&] { return CryptSetKeyParam(hPair, KP_CERTIFICATE, certificate.data(), 0); }, &error))
      << std::hex << error;
  size = 0;
  ASSERT_TRUE(CryptGetKeyParam(hPair, KP_CERTIFICATE, nullptr, &size, 0)) << std::hex << GetLastError();
  Bytes read(size);
  ASSERT_TRUE(CryptGetKeyParam(hPair, KP_CERTIFICATE, read.data(), &size, 0));
  read.resize(size);
  EXPECT_EQ(read, certificate);
  CryptDestroyKey(hSession);
  CryptDestroyKey(hPair);
  EVP_PKEY_free(pair);
}

// A user's enrollment and what follows it: a new container with both pairs,
// each with a certificate OpenSSL issued, found again by a later context;
// session keys that travel as SIMPLEBLOBs between contexts and decipher what
// OpenSSL enciphered under the same value; the container listed, then
// deleted.
TEST_F(CryptoApiTest, EnrollmentThenSessionKeysBetweenContextsThenTheContainerIsDeleted) {
  const char kContainer[] = "wine-scenario";
  ASSERT_NO_FATAL_FAILURE(OpenElseCreate(kContainer));
  EVP_PKEY* ca = EVP_RSA_gen(1024);
  ASSERT_NE(ca, nullptr);
  const DWORD specs[2] = {AT_KEYEXCHANGE, AT_SIGNATURE};
  Bytes publicBlobs[2], certificates[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(specs[i]);
    HCRYPTKEY hKey = 0;
    DWORD error = 0;
    ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(hProv_, specs[i], (1024u << 16), &hKey); }, &error))
        << std::hex << error;
    publicBlobs[i] = ExportKey(hKey, 0, PUBLICKEYBLOB);
    EVP_PKEY* key = PublicKeyFromBlob(publicBlobs[i]);
    ASSERT_NE(key, nullptr);
    certificates[i] = Certificate(key, i == 0 ? "Wine Exchange" : "Wine Signature", ca, "Wine Test CA");
    EVP_PKEY_free(key);
    ASSERT_FALSE(certificates[i].empty());
    ASSERT_TRUE(
        CallTypingPin([&] { return CryptSetKeyParam(hKey, KP_CERTIFICATE, certificates[i].data(), 0); }, &error))
        << std::hex << error;
    CryptDestroyKey(hKey);
  }
  EXPECT_NE(publicBlobs[0], publicBlobs[1]);
  EVP_PKEY_free(ca);

  // A later context by name finds both pairs, each with its certificate.
  HCRYPTPROV hOther = 0;
  DWORD error = 0;
  ASSERT_TRUE(CallTypingPin(
      [&] { return CryptAcquireContextA(&hOther, kContainer, kProviderName, PROV_RSA_FULL, 0); }, &error))
      << std::hex << error;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(specs[i]);
    HCRYPTKEY hKey = 0;
    ASSERT_TRUE(CryptGetUserKey(hOther, specs[i], &hKey)) << std::hex << GetLastError();
    EXPECT_EQ(ExportKey(hKey, 0, PUBLICKEYBLOB), publicBlobs[i]);
    EXPECT_EQ(CertificateOf(hKey), certificates[i]);
    CryptDestroyKey(hKey);
  }

  // A 3DES key of the token enciphers in one context and travels under the
  // exchange pair to the other, which deciphers with it.
  const std::string text = "a message that is not whole blocks long";
  const Bytes plain(text.begin(), text.end());
  HCRYPTKEY hSession = 0, hExchange = 0, hImported = 0;
  ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(hProv_, CALG_3DES, CRYPT_EXPORTABLE, &hSession); }, &error))
      << std::hex << error;
  ASSERT_TRUE(CryptGetUserKey(hProv_, AT_KEYEXCHANGE, &hExchange));
  Bytes cipher = plain;
  cipher.resize(plain.size() + 8);
  DWORD len = static_cast<DWORD>(plain.size());
  ASSERT_TRUE(CallTypingPin(
      [&] { return CryptEncrypt(hSession, 0, TRUE, 0, cipher.data(), &len, static_cast<DWORD>(cipher.size())); },
      &error))
      << std::hex << error;
  cipher.resize(len);
  EXPECT_EQ(cipher.size() % 8, 0u);
  EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));
  Bytes blob = ExportKey(hSession, hExchange, SIMPLEBLOB);
  ASSERT_EQ(blob.size(), 12u + 128u) << std::hex << GetLastError();
  EXPECT_EQ(Le32(blob, 4), static_cast<DWORD>(CALG_3DES));
  ASSERT_TRUE(CallTypingPin(
      [&] { return CryptImportKey(hOther, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hImported); }, &error))
      << std::hex << error;
  EXPECT_EQ(Decrypt(hImported, cipher), plain);
  CryptDestroyKey(hImported);
  CryptDestroyKey(hSession);
  CryptDestroyKey(hExchange);

  // Values OpenSSL wraps for the exchange pair: what OpenSSL enciphers
  // under them, each context deciphers.
  struct Case {
    ALG_ID algid;
    const char* cipher;
    size_t length;
  };
  const Case cases[] = {{CALG_DES, "DES-CBC", 8},
                        {CALG_3DES, "DES-EDE3-CBC", 24},
                        {CALG_RC4, "RC4", 16},
                        {CALG_AES, "AES-256-CBC", 32}};
  EVP_PKEY* exchange = PublicKeyFromBlob(publicBlobs[0]);
  ASSERT_NE(exchange, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    Bytes value(c.length);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(0x61 + 7 * i);
    Bytes theirs = OpenSslEncrypt(c.cipher, value, plain);
    ASSERT_FALSE(theirs.empty());
    Bytes wrapped = SimpleBlobFor(exchange, c.algid, value);
    for (HCRYPTPROV hProv : {hProv_, hOther}) {
      HCRYPTKEY hKey = 0;
      ASSERT_TRUE(CallTypingPin(
          [&] { return CryptImportKey(hProv, wrapped.data(), static_cast<DWORD>(wrapped.size()), 0, 0, &hKey); },
          &error))
          << std::hex << error;
      EXPECT_EQ(Decrypt(hKey, theirs), plain);
      CryptDestroyKey(hKey);
    }
  }
  EVP_PKEY_free(exchange);

  EXPECT_TRUE(Listed(kContainer));
  EXPECT_TRUE(CryptReleaseContext(hOther, 0));
  EXPECT_TRUE(CryptReleaseContext(hProv_, 0));
  hProv_ = 0;
  HCRYPTPROV hDeleted = 0;
  ASSERT_TRUE(CallTypingPin(
      [&] { return CryptAcquireContextA(&hDeleted, kContainer, kProviderName, PROV_RSA_FULL, CRYPT_DELETEKEYSET); },
      &error))
      << std::hex << error;
  EXPECT_FALSE(Listed(kContainer));
  HCRYPTPROV hGone = 0;
  EXPECT_FALSE(CryptAcquireContextA(&hGone, kContainer, kProviderName, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

// Keys derived from one hash value encipher the same data to the same bytes
// on every build: the values below are the Linux build's, and the Windows
// build must give them too.
TEST_F(CryptoApiTest, DerivedSessionKeysGiveTheSameResultsOnEveryBuild) {
  struct Case {
    ALG_ID algid;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {CALG_RC4, "RC4", "607cf96fa6143cb19e904b39e5b1c49e"},
      {CALG_DES, "DES", "cb4a1dbf5225f39c49c5946851169560041e2ebcaf042f85"},
      {kCalgIdea, "IDEA", "45289b76392371deed8c7b0d26f1d39eb660c2209f5a353d"},
  };
  ASSERT_NO_FATAL_FAILURE(OpenElseCreate("wine-derive"));
  const std::string seed = "the derivation's base data";
  const std::string plain = "sixteen bytes!!!";
  for (const Case& c : cases) {
    HCRYPTHASH hHash = 0;
    ASSERT_TRUE(CryptCreateHash(hProv_, CALG_SHA1, 0, 0, &hHash));
    ASSERT_TRUE(CryptHashData(hHash, reinterpret_cast<const BYTE*>(seed.data()), static_cast<DWORD>(seed.size()), 0));
    HCRYPTKEY hKey = 0;
    DWORD error = 0;
    ASSERT_TRUE(CallTypingPin([&] { return CryptDeriveKey(hProv_, c.algid, hHash, 0, &hKey); }, &error))
        << c.name << " " << std::hex << error;
    Bytes data(plain.begin(), plain.end());
    data.resize(64);
    DWORD len = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(CallTypingPin([&] { return CryptEncrypt(hKey, 0, TRUE, 0, data.data(), &len, 64); }, &error))
        << c.name << " " << std::hex << error;
    data.resize(len);
    EXPECT_EQ(Hex(data), c.expected) << c.name;
    CryptDestroyKey(hKey);
    CryptDestroyHash(hHash);
  }
}

#ifdef _WIN32
bool ModuleLoaded() { return GetModuleHandleA("orvxcsp.dll") != nullptr; }

// The CryptoAPI frees the provider at every failed acquisition and at the
// last release, so the module goes (also after a PIN dialog, with its slot
// monitor running) and the next acquisition loads it afresh and finds the
// container again.
TEST_F(CryptoApiTest, LastReleaseUnloadsAndNextAcquisitionLoadsAfresh) {
  for (int round = 0; round < 3; ++round) {
    HCRYPTPROV hProv = 0;
    ASSERT_TRUE(CryptAcquireContextA(&hProv, nullptr, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(ModuleLoaded());
    EXPECT_EQ(HashWithProvider(hProv, CALG_SHA1, "abc"), HashWithOpenSsl("SHA1", "abc"));
    EXPECT_TRUE(CryptReleaseContext(hProv, 0));
    EXPECT_FALSE(ModuleLoaded()) << "round " << round;
  }
  ASSERT_NO_FATAL_FAILURE(OpenElseCreate("wine-unload"));
  EXPECT_TRUE(CryptReleaseContext(hProv_, 0));
  hProv_ = 0;
  EXPECT_FALSE(ModuleLoaded());
  ASSERT_TRUE(CryptAcquireContextA(&hProv_, "wine-unload", kProviderName, PROV_RSA_FULL, 0))
      << std::hex << GetLastError();
  EXPECT_TRUE(ModuleLoaded());
  EXPECT_TRUE(CryptReleaseContext(hProv_, 0));
  hProv_ = 0;
  EXPECT_FALSE(ModuleLoaded());
}
#endif

}  // namespace
}  // namespace cryptoapitest
