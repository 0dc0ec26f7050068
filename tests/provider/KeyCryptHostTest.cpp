// Session keys and the exchange pair through the host, with the real
// provider module and the simulated token beside it: keys generated in an
// acquired container, their parameters, and ciphers checked against the
// test's own with the key values read from the token.
#include "CipherReference.h"

#include <algorithm>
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

// A token that refuses a second Init while an operation is active: every
// operation the provider gives up on must have been ended, or the next one
// on the session fails.
TEST_F(KeyCryptHostTest, GivenUpOperationsAreEndedOnTheToken) {
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  HCRYPTKEY pair = 0, des = 0, rc4 = 0, rc4b = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_KEYEXCHANGE, 0, &pair)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPGenKey(h, CALG_DES, 0, &des));
  ASSERT_TRUE(t.CPGenKey(h, CALG_RC4, 0x00800000, &rc4));
  ASSERT_TRUE(t.CPGenKey(h, CALG_RC4, 0x00800000, &rc4b));
  ASSERT_EQ(control.RefuseInitWhileActive(CK_TRUE), CKR_OK);

  // The whole round trip with the key after the step given up.
  auto roundTrip = [&](HCRYPTKEY key, DWORD plainLength, DWORD room) {
    Bytes plain = Pattern(plainLength, 0x33), data = plain;
    data.resize(room);
    DWORD length = plainLength;
    EXPECT_TRUE(t.CPEncrypt(h, key, 0, TRUE, 0, data.data(), &length, room)) << std::hex << GetLastError();
    EXPECT_TRUE(t.CPDecrypt(h, key, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
    data.resize(length);
    EXPECT_EQ(data, plain);
  };
  struct Case {
    const char* what;
    HCRYPTKEY* key;
    BOOL final;
    DWORD plainLength, room;  // of the call given up
    DWORD needed;             // what it answers in the data length
  } cases[] = {
      {"block update without room", &des, FALSE, 16, 8, 16},
      {"block final without room", &des, TRUE, 13, 15, 13},  // the length stays
      {"RSA without room", &pair, TRUE, 20, 64, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = Pattern(std::max(c.plainLength, c.room), 0x44);
    DWORD length = c.plainLength;
    EXPECT_FALSE(t.CPEncrypt(h, *c.key, 0, c.final, 0, data.data(), &length, c.room));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    EXPECT_EQ(length, c.needed);
    roundTrip(*c.key, 13, 128);
  }

  // An RC4 stream ended by its final call, or by another key's stream, lets
  // the next operation of either direction start.
  SCOPED_TRACE("RC4 streams");
  Bytes data = Pattern(10, 0x55);
  DWORD length = 10;
  EXPECT_TRUE(t.CPEncrypt(h, rc4, 0, FALSE, 0, data.data(), &length, 10));
  EXPECT_TRUE(t.CPEncrypt(h, rc4b, 0, TRUE, 0, data.data(), &length, 10)) << std::hex << GetLastError();
  EXPECT_TRUE(t.CPDecrypt(h, rc4, 0, FALSE, 0, data.data(), &length));
  EXPECT_TRUE(t.CPDecrypt(h, rc4b, 0, TRUE, 0, data.data(), &length)) << std::hex << GetLastError();
  roundTrip(des, 13, 128);
  roundTrip(rc4, 10, 10);
  EXPECT_EQ(control.RefuseInitWhileActive(CK_FALSE), CKR_OK);
}

// A non-final block encryption of no data with a buffer asks for the size:
// one block, and nothing reaches the token.
TEST_F(KeyCryptHostTest, AnEmptyNonFinalBlockEncryptionIsASizeRequest) {
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  struct Case {
    ALG_ID algid;
    DWORD block;
  } cases[] = {{CALG_DES, 8}, {0x6621, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algid);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(t.CPGenKey(h, c.algid, 0, &key));
    for (const char* fn : {"C_EncryptInit", "C_EncryptUpdate"}) control.FailNextCall(fn, CKR_DEVICE_REMOVED);
    Bytes data(32, 0x66);
    DWORD length = 0;
    EXPECT_TRUE(t.CPEncrypt(h, key, 0, FALSE, 0, data.data(), &length, 32)) << std::hex << GetLastError();
    EXPECT_EQ(length, c.block);
    EXPECT_EQ(data, Bytes(32, 0x66));
    // Both faults are still armed: neither function was called.
    EXPECT_EQ(Token<CK_C_EncryptInit>("C_EncryptInit")(0, NULL, 0), (CK_RV)CKR_DEVICE_REMOVED);
    EXPECT_EQ(Token<CK_C_EncryptUpdate>("C_EncryptUpdate")(0, NULL, 0, NULL, NULL), (CK_RV)CKR_DEVICE_REMOVED);
    // A final size request leaves no key type behind for the next key.
    length = 0;
    EXPECT_TRUE(t.CPEncrypt(h, key, 0, TRUE, 0, NULL, &length, 0));
  }
}

}  // namespace
}  // namespace providertest
