// A context over the simulated token, built the way acquisition builds one:
// slot 1, a main session of its own, and a container it does not own. The
// token's generation and creation calls can be recorded as the provider
// made them, and certificates are made by OpenSSL for keys on the token.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stddef.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "KeyBlobUtil.h"
#include "token_test_util.h"

namespace keytest {

typedef std::vector<BYTE> Bytes;

const char kPin[] = "12345678";
const DWORD kSentinel = 0x00C0FFEE;

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes U32(CK_ULONG value) {
  Bytes out(4);
  memcpy(out.data(), &value, 4);
  return out;
}

// One attribute of a recorded template, its value copied.
struct Recorded {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
  bool operator==(const Recorded& o) const { return type == o.type && value == o.value; }
};
typedef std::vector<Recorded> RecordedTemplate;

inline RecordedTemplate Copy(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count) {
  RecordedTemplate out;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE a = pTemplate[i];
    const BYTE* p = static_cast<const BYTE*>(a.pValue);
    out.push_back({a.type, p ? Bytes(p, p + a.ulValueLen) : Bytes()});
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Recorded& r) {
  os << "{0x" << std::hex << r.type << ":";
  for (BYTE b : r.value) os << " " << static_cast<int>(b);
  return os << std::dec << "}";
}

// The calls of the token's generation and creation functions, recorded by
// swapping the entries of the library's function list.
struct TokenCalls {
  struct Mechanism {
    CK_MECHANISM_TYPE type;
    bool nullParameter;
    CK_ULONG parameterLength;
  };
  std::vector<Mechanism> mechanisms;
  std::vector<RecordedTemplate> publicTemplates, privateTemplates, secretTemplates, created;

  static TokenCalls*& Current() {
    static TokenCalls* s_current = nullptr;
    return s_current;
  }
};

class KeyContextTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    tokentest::TokenTest::SetUp();
    tokentest::ConfigureLog();
    AddSlot(1, "Reader 1", true, "Token", kPin);
    ASSERT_TRUE(InitWithoutMonitor());
    slot = Manager()->GetSlot(1);
    ASSERT_TRUE(slot);
    f = Functions();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    UseContainer("alpha");
  }

  void TearDown() override {
    StopRecording();
    ctx.reset();
    container.reset();
  }

  // A fresh context on container `name`, as a container acquisition leaves it.
  void UseContainer(const std::string& name) {
    ctx.reset(new CCspContext(1));
    container.reset(new CContainer(1, name));
    ctx->m_slotId = 1;
    ctx->m_hSession = session;
    ctx->m_pContainer = container.get();
    ctx->m_containerName = name;
    ctx->m_bHasContainer = 1;
  }

  void Login() { ASSERT_TRUE(slot->LoginAsUser(kPin, sizeof(kPin) - 1)); }

  void StartRecording() {
    TokenCalls::Current() = &calls;
    Swap(offsetof(CK_FUNCTION_LIST, C_GenerateKey), reinterpret_cast<AnyFunction>(&RecordGenerateKey));
    Swap(offsetof(CK_FUNCTION_LIST, C_GenerateKeyPair), reinterpret_cast<AnyFunction>(&RecordGenerateKeyPair));
    Swap(offsetof(CK_FUNCTION_LIST, C_CreateObject), reinterpret_cast<AnyFunction>(&RecordCreateObject));
  }
  void StopRecording() {
    for (auto& saved : swapped)
      memcpy(reinterpret_cast<BYTE*>(f) + saved.first, &saved.second, sizeof(AnyFunction));
    swapped.clear();
    TokenCalls::Current() = nullptr;
  }

  Bytes Read(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) { return tokentest::ReadAttribute(f, session, h, type); }
  bool Exists(CK_OBJECT_HANDLE h) { return tokentest::ObjectExists(f, session, h); }
  // Every object of the class on the token that this process can see.
  std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS cls) {
    CK_ATTRIBUTE t = {CKA_CLASS, &cls, 4};
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjectsInit)(session, &t, 1), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found(64);
    CK_ULONG n = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjects)(session, found.data(), 64, &n), CKR_OK);
    PKCS11_ENTRY(f, C_FindObjectsFinal)(session);
    found.resize(n);
    return found;
  }
  void SetLabel(CK_OBJECT_HANDLE h, const std::string& label) {
    CK_ATTRIBUTE a = {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())};
    ASSERT_EQ(PKCS11_ENTRY(f, C_SetAttributeValue)(session, h, &a, 1), CKR_OK);
  }

  // Generates the key spec's pair through the context (logged in).
  void GeneratePair(DWORD keySpec, DWORD flags = 0) {
    HCRYPTKEY h = 0;
    ASSERT_TRUE(ctx->OnGenKey(keySpec, flags, &h)) << std::hex << GetLastError();
  }

  // The token's public key of the key spec, as OpenSSL's key.
  EVP_PKEY* TokenPublicKey(DWORD keySpec) {
    CK_OBJECT_HANDLE h = container->GetRSAPubKeyHandle(keySpec);
    Bytes n = Read(h, CKA_MODULUS), e = Read(h, CKA_PUBLIC_EXPONENT);
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    blobtest::PKey key = blobtest::RsaPublicKey(bn, be);
    EXPECT_TRUE(key);
    BN_free(bn);
    BN_free(be);
    return key.release();
  }

  // A certificate for `key`, issued by an OpenSSL key of the test.
  Bytes MakeCert(EVP_PKEY* key, const std::string& subjectCn, const std::string& issuerCn = "RootCA",
                 long serial = 0x0102) {
    if (!issuerKey) issuerKey.reset(EVP_RSA_gen(1024));
    return blobtest::IssueCertificate(key, subjectCn, issuerKey.get(), issuerCn, serial);
  }
  Bytes CertForPair(DWORD keySpec, const std::string& subjectCn, const std::string& issuerCn = "RootCA") {
    EVP_PKEY* key = TokenPublicKey(keySpec);
    Bytes der = MakeCert(key, subjectCn, issuerCn);
    EVP_PKEY_free(key);
    return der;
  }

  std::string Log() { return tokentest::ReadLog(); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  std::shared_ptr<CSlot> slot;
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<CContainer> container;
  std::unique_ptr<CCspContext> ctx;
  TokenCalls calls;
  blobtest::PKey issuerKey;

 private:
  typedef void (*AnyFunction)();

  // The list is packed: its entries are copied, never addressed.
  void Swap(size_t offset, AnyFunction replacement) {
    AnyFunction original = nullptr;
    memcpy(&original, reinterpret_cast<BYTE*>(f) + offset, sizeof(AnyFunction));
    swapped.push_back({offset, original});
    memcpy(reinterpret_cast<BYTE*>(f) + offset, &replacement, sizeof(AnyFunction));
  }
  static AnyFunction Original(size_t offset) {
    for (auto& saved : SelfSlot()->swapped) {
      if (saved.first == offset) return saved.second;
    }
    return nullptr;
  }
  // The fixture of the running test (one per process).
  static KeyContextTest*& SelfSlot() {
    static KeyContextTest* s_self = nullptr;
    return s_self;
  }

  static CK_RV RecordGenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG count, CK_OBJECT_HANDLE_PTR phKey) {
    CK_MECHANISM m = *pMechanism;
    TokenCalls::Current()->mechanisms.push_back({m.mechanism, m.pParameter == nullptr, m.ulParameterLen});
    TokenCalls::Current()->secretTemplates.push_back(Copy(pTemplate, count));
    auto fn = reinterpret_cast<decltype(&RecordGenerateKey)>(Original(offsetof(CK_FUNCTION_LIST, C_GenerateKey)));
    return fn(hSession, pMechanism, pTemplate, count, phKey);
  }
  static CK_RV RecordGenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                     CK_ATTRIBUTE_PTR pPublic, CK_ULONG publicCount, CK_ATTRIBUTE_PTR pPrivate,
                                     CK_ULONG privateCount, CK_OBJECT_HANDLE_PTR phPublic,
                                     CK_OBJECT_HANDLE_PTR phPrivate) {
    CK_MECHANISM m = *pMechanism;
    TokenCalls::Current()->mechanisms.push_back({m.mechanism, m.pParameter == nullptr, m.ulParameterLen});
    TokenCalls::Current()->publicTemplates.push_back(Copy(pPublic, publicCount));
    TokenCalls::Current()->privateTemplates.push_back(Copy(pPrivate, privateCount));
    auto fn =
        reinterpret_cast<decltype(&RecordGenerateKeyPair)>(Original(offsetof(CK_FUNCTION_LIST, C_GenerateKeyPair)));
    return fn(hSession, pMechanism, pPublic, publicCount, pPrivate, privateCount, phPublic, phPrivate);
  }
  static CK_RV RecordCreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count,
                                  CK_OBJECT_HANDLE_PTR phObject) {
    TokenCalls::Current()->created.push_back(Copy(pTemplate, count));
    auto fn = reinterpret_cast<decltype(&RecordCreateObject)>(Original(offsetof(CK_FUNCTION_LIST, C_CreateObject)));
    return fn(hSession, pTemplate, count, phObject);
  }

 protected:
  KeyContextTest() { SelfSlot() = this; }

 private:
  std::vector<std::pair<size_t, AnyFunction>> swapped;
};

}  // namespace keytest
