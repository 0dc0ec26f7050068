// A provider context built directly over slot 1 of the simulated token: its
// three sessions, a container "bulk", and session keys made on the token
// with known values, so ciphers can be checked against the test's own
// OpenSSL (and libgcrypt for IDEA, which Debian's OpenSSL lacks).
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rc2.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "token_test_util.h"

namespace keytest {

typedef std::vector<BYTE> Bytes;

const CK_SLOT_ID kSlot = 1;
const char kPin[] = "12345678";
const char kContainer[] = "bulk";
const DWORD kUntouched = 0x00C0FFEE;

inline Bytes Pattern(size_t length, BYTE seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<BYTE>(seed + i * 13);
  return b;
}

inline std::string ReturnText(DWORD code) {
  char text[32];
  snprintf(text, sizeof(text), "CSP return 0x%08X", code);
  return text;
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
    data.insert(data.end(), p, static_cast<BYTE>(p));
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

class SessionKeyTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    tokentest::ConfigureLog();
    AddSlot(kSlot, "Reader 1", true, "Token", kPin);
    ASSERT_TRUE(InitWithoutMonitor());
    f = Functions();
    ASSERT_NE(f, nullptr);
    container.reset(new CContainer(kSlot, kContainer));
    context.reset(new CCspContext(1));
    context->m_slotId = static_cast<DWORD>(kSlot);
    context->m_bHasContainer = 1;
    context->m_pContainer = container.get();
    context->m_containerName = kContainer;
    context->m_hSession = OpenSession();
    context->m_hSessionEn = OpenSession();
    context->m_hSessionDe = OpenSession();
  }

  void TearDown() override {
    context.reset();
    container.reset();
    TokenTest::TearDown();
  }

  CK_SESSION_HANDLE OpenSession() {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_OpenSession)(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    return h;
  }

  // The slot's login, which every session of the token shares.
  void Login() { ASSERT_TRUE(Manager()->GetSlot(kSlot)->LoginAsUser(kPin, sizeof(kPin) - 1)); }

  // A session secret key of the main session, entered in the container's
  // table as the key operations of the provider do.
  HCRYPTKEY SecretKey(CK_KEY_TYPE type, const Bytes& value, bool enter = true) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 4},
                        {CKA_KEY_TYPE, &type, 4},
                        {CKA_TOKEN, &no, 1},
                        {CKA_ENCRYPT, &yes, 1},
                        {CKA_DECRYPT, &yes, 1},
                        {CKA_VALUE, const_cast<BYTE*>(value.data()), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(context->m_hSession, t, 6, &h), CKR_OK);
    if (enter) {
      EXPECT_TRUE(container->AddObject(h));
    }
    return static_cast<HCRYPTKEY>(h);
  }

  Bytes TokenValue(HCRYPTKEY hKey) {
    CK_ATTRIBUTE a = {CKA_VALUE, nullptr, 0};
    CK_OBJECT_HANDLE h = static_cast<CK_OBJECT_HANDLE>(hKey);
    if (PKCS11_ENTRY(f, C_GetAttributeValue)(context->m_hSession, h, &a, 1) != CKR_OK) return Bytes();
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_EQ(PKCS11_ENTRY(f, C_GetAttributeValue)(context->m_hSession, h, &a, 1), CKR_OK);
    return v;
  }

  BOOL SetIV(HCRYPTKEY hKey, const Bytes& iv) { return context->OnSetKeyParam(hKey, KP_IV, iv.data(), 0); }

  // One encryption call over data in a buffer of room bytes; the result
  // holds what the call wrote, as long as the data length says.
  struct Call {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD length = 0;
    Bytes data;
    bool guardIntact = true;  // nothing written behind the room
  };
  Call Encrypt(HCRYPTKEY hKey, const Bytes& plain, BOOL final, DWORD room) {
    Call c;
    c.data = plain;
    c.data.resize(std::max<size_t>(room, plain.size()) + 16, 0xEE);
    c.length = static_cast<DWORD>(plain.size());
    Bytes tail(c.data.begin() + room, c.data.end());
    SetLastError(kUntouched);
    c.ok = context->OnEncrypt(hKey, 0, final, 0, c.data.data(), &c.length, room);
    c.error = GetLastError();
    c.guardIntact = Bytes(c.data.begin() + room, c.data.end()) == tail;
    if (c.ok) c.data.resize(c.length);
    return c;
  }
  Call Encrypt(HCRYPTKEY hKey, const Bytes& plain, BOOL final = TRUE) {
    return Encrypt(hKey, plain, final, static_cast<DWORD>(plain.size() + 32));
  }
  Call Decrypt(HCRYPTKEY hKey, const Bytes& cipher, BOOL final = TRUE) {
    Call c;
    c.data = cipher;
    c.length = static_cast<DWORD>(cipher.size());
    SetLastError(kUntouched);
    c.ok = context->OnDecrypt(hKey, 0, final, 0, c.data.empty() ? nullptr : c.data.data(), &c.length);
    c.error = GetLastError();
    if (c.ok) c.data.resize(c.length);
    return c;
  }

  CK_FUNCTION_LIST* f = nullptr;
  std::unique_ptr<CContainer> container;
  std::unique_ptr<CCspContext> context;
};

}  // namespace keytest
