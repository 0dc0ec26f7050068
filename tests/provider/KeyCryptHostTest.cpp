// Session keys and the exchange pair through the host, with the real
// provider module and the simulated token beside it: keys generated in an
// acquired container, their parameters, and ciphers checked against the
// test's own with the key values read from the token.
#include "CipherReference.h"

#include <string>
#include <vector>

#include "HostTokenFixture.h"

namespace providertest {
namespace {

using keytest::Bytes;
using keytest::Pattern;
using keytest::Reference;

class KeyCryptHostTest : public HostTokenTest {
 protected:
  void SetUp() override {
    HostTokenTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(t.CPAcquireContext(&h, "alpha", 0, NULL)) << std::hex << GetLastError();
  }
  void TearDown() override {
    if (h != 0) t.CPReleaseContext(h, 0);
  }

  // The key's value as the token holds it, read through a session of the
  // test's own (session objects are the process's).
  Bytes Value(HCRYPTKEY hKey) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(Token<CK_C_OpenSession>("C_OpenSession")(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &s), CKR_OK);
    CK_ATTRIBUTE a = {CKA_VALUE, NULL, 0};
    Bytes v;
    if (Token<CK_C_GetAttributeValue>("C_GetAttributeValue")(s, (CK_OBJECT_HANDLE)hKey, &a, 1) == CKR_OK) {
      v.resize(a.ulValueLen);
      a.pValue = v.data();
      Token<CK_C_GetAttributeValue>("C_GetAttributeValue")(s, (CK_OBJECT_HANDLE)hKey, &a, 1);
    }
    Token<CK_C_CloseSession>("C_CloseSession")(s);
    return v;
  }

  HCRYPTPROV h = 0;
};

TEST_F(KeyCryptHostTest, GeneratedSessionKeysEncipherAsTheReferenceDoes) {
  struct Case {
    ALG_ID algid;
    DWORD flags;
    const char* reference;
    DWORD ivLength;
  } cases[] = {
      {CALG_DES, 0, "DES-CBC", 8},
      {CALG_3DES, 0, "DES-EDE3-CBC", 8},
      {CALG_RC2, 0x00800000, "RC2-CBC", 8},  // 128 bits, the effective length the token takes for 0
      {0x6605, 0, "IDEA-CBC", 8},
      {0x6621, 0, "CAMELLIA-128-CBC", 16},  // the token's stand-in for SSF33
      {CALG_RC4, 0x00800000, "RC4", 0},
  };
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reference);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(t.CPGenKey(h, k.algid, k.flags, &key)) << std::hex << GetLastError();
    Bytes value = Value(key);
    ASSERT_FALSE(value.empty());

    DWORD algid = 0, length = sizeof(algid);
    ASSERT_TRUE(t.CPGetKeyParam(h, key, KP_ALGID, reinterpret_cast<BYTE*>(&algid), &length, 0));
    EXPECT_EQ(algid, k.algid);
    DWORD bits = 0;
    length = sizeof(bits);
    ASSERT_TRUE(t.CPGetKeyParam(h, key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
    EXPECT_EQ(bits, value.size() * 8);

    Bytes iv = Pattern(k.ivLength, 0x21);
    if (k.ivLength != 0) {
      ASSERT_TRUE(t.CPSetKeyParam(h, key, KP_IV, iv.data(), 0));
    }
    Bytes plain = Pattern(21, 0x42);
    DWORD needed = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(t.CPEncrypt(h, key, 0, TRUE, 0, NULL, &needed, 0));
    Bytes data = plain;
    data.resize(needed);
    length = static_cast<DWORD>(plain.size());
    ASSERT_TRUE(t.CPEncrypt(h, key, 0, TRUE, 0, data.data(), &length, needed)) << std::hex << GetLastError();
    data.resize(length);
    EXPECT_EQ(data, Reference(k.reference, value, iv, plain, k.ivLength != 0, false, 128));

    ASSERT_TRUE(t.CPDecrypt(h, key, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
    data.resize(length);
    EXPECT_EQ(data, plain);

    ASSERT_TRUE(t.CPDestroyKey(h, key));
    length = static_cast<DWORD>(plain.size());
    EXPECT_FALSE(t.CPEncrypt(h, key, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  }
}

TEST_F(KeyCryptHostTest, TheExchangePairEnciphersLittleEndian) {
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  HCRYPTKEY pair = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_KEYEXCHANGE, 0x04000000, &pair)) << std::hex << GetLastError();
  // A signature pair in the same container is not taken for it.
  HCRYPTKEY signature = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_SIGNATURE, 0x04000000, &signature)) << std::hex << GetLastError();
  DWORD bits = 0, length = sizeof(bits);
  ASSERT_TRUE(t.CPGetKeyParam(h, pair, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
  EXPECT_EQ(bits, 1024u);

  Bytes plain = Pattern(20, 7);
  DWORD needed = static_cast<DWORD>(plain.size());
  ASSERT_TRUE(t.CPEncrypt(h, pair, 0, TRUE, 0, NULL, &needed, 0));
  EXPECT_EQ(needed, 128u);
  Bytes data = plain;
  data.resize(needed);
  length = static_cast<DWORD>(plain.size());
  ASSERT_TRUE(t.CPEncrypt(h, pair, 0, TRUE, 0, data.data(), &length, needed)) << std::hex << GetLastError();
  EXPECT_EQ(length, 128u);
  ASSERT_TRUE(t.CPDecrypt(h, pair, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
  data.resize(length);
  EXPECT_EQ(data, plain);

  // The pair stays when its handle is destroyed.
  EXPECT_TRUE(t.CPDestroyKey(h, pair));
  length = sizeof(bits);
  EXPECT_TRUE(t.CPGetKeyParam(h, pair, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
}

}  // namespace
}  // namespace providertest
