// Hashes through the host with the real provider module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "ProviderHost.h"
#include "winsub_control.h"

namespace providertest {
namespace {

const DWORD kSentinel = 0x00C0FFEE;
const char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

using csptest::Hex;

class HashHostTest : public testing::Test {
 protected:
  void SetUp() override { LoadProvider(&t); }

  HCRYPTPROV AcquireVerifyContext() {
    HCRYPTPROV h = 0;
    EXPECT_TRUE(t.CPAcquireContext(&h, NULL, CRYPT_VERIFYCONTEXT, NULL)) << std::hex << GetLastError();
    return h;
  }

  std::string RawValue(HCRYPTPROV hProv, HCRYPTHASH hHash) {
    BYTE value[64];
    DWORD len = sizeof(value);
    if (!t.CPGetHashParam(hProv, hHash, HP_HASHVAL, value, &len, 0)) return "failed";
    return Hex(value, len);
  }

  CRYPTOHOST_CP_TABLE t;
};

TEST_F(HashHostTest, Sha1OfAbcThroughTheCryptoApi) {
  WinSubDebugOutputCapture(TRUE);
  HCRYPTPROV hProv = 0;
  ASSERT_TRUE(CryptAcquireContextA(&hProv, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hHash = 0;
  ASSERT_TRUE(CryptCreateHash(hProv, CALG_SHA1, 0, 0, &hHash)) << std::hex << GetLastError();
  ASSERT_EQ(WinSubDebugOutputCount(), 1u);
  char text[64];
  WinSubDebugOutputMessage(0, text, sizeof(text));
  EXPECT_STREQ(text, "CreateHash: CALG_SHA1");

  EXPECT_TRUE(CryptHashData(hHash, (const BYTE*)"abc", 3, 0));
  DWORD len = 0;
  EXPECT_TRUE(CryptGetHashParam(hHash, HP_HASHVAL, NULL, &len, 0));
  EXPECT_EQ(len, 20u);
  BYTE value[20];
  for (int read = 0; read < 2; ++read) {
    len = sizeof(value);
    EXPECT_TRUE(CryptGetHashParam(hHash, HP_HASHVAL, value, &len, 0));
    EXPECT_EQ(Hex(value, len), kSha1Abc);
  }
  SetLastError(kSentinel);
  EXPECT_FALSE(CryptHashData(hHash, (const BYTE*)"d", 1, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
  EXPECT_TRUE(CryptDestroyHash(hHash));
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
}

TEST_F(HashHostTest, Ssl3ShaMd5ValueSetThroughTheCryptoApi) {
  HCRYPTPROV hProv = 0;
  ASSERT_TRUE(CryptAcquireContextA(&hProv, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hHash = 0;
  ASSERT_TRUE(CryptCreateHash(hProv, CALG_SSL3_SHAMD5, 0, 0, &hHash));
  BYTE given[36];
  for (int i = 0; i < 36; ++i) given[i] = (BYTE)(0x40 + i);
  EXPECT_TRUE(CryptSetHashParam(hHash, HP_HASHVAL, given, 0));
  BYTE value[36];
  DWORD len = sizeof(value);
  EXPECT_TRUE(CryptGetHashParam(hHash, HP_HASHVAL, value, &len, 0));
  EXPECT_EQ(Hex(value, len), Hex(given, 36));
  EXPECT_TRUE(CryptDestroyHash(hHash));
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
}

// The raw entry points let a hash handle of one provider handle reach
// another, which the host would refuse on its own.
TEST_F(HashHostTest, HashHandlesBelongToTheirContext) {
  HCRYPTPROV h1 = AcquireVerifyContext();
  HCRYPTPROV h2 = AcquireVerifyContext();
  HCRYPTHASH hash = 0, destroyed = 0;
  ASSERT_TRUE(t.CPCreateHash(h1, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(t.CPCreateHash(h1, CALG_MD5, 0, 0, &destroyed));
  ASSERT_TRUE(t.CPDestroyHash(h1, destroyed));

  struct Attempt {
    HCRYPTPROV hProv;
    HCRYPTHASH hHash;
  };
  const Attempt attempts[] = {{h2, hash}, {h1, destroyed}, {h1, 0}, {h1, 0xDEADBEEF}, {h1, ~(HCRYPTHASH)0}};
  BYTE data[64] = {};
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(testing::Message() << a.hProv << " 0x" << std::hex << a.hHash);
    DWORD len = sizeof(data);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPHashData(a.hProv, a.hHash, data, 3, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPGetHashParam(a.hProv, a.hHash, HP_HASHVAL, data, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPSetHashParam(a.hProv, a.hHash, HP_HASHVAL, data, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPDestroyHash(a.hProv, a.hHash));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  }

  EXPECT_TRUE(t.CPHashData(h1, hash, (const BYTE*)"abc", 3, 0));
  EXPECT_EQ(RawValue(h1, hash), kSha1Abc);

  // Releasing the context takes its hashes with it.
  EXPECT_TRUE(t.CPReleaseContext(h1, 0));
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPDestroyHash(h2, hash));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  EXPECT_TRUE(t.CPReleaseContext(h2, 0));
}

// A new hash may take the memory of a destroyed one; the old handle still
// reaches nothing, and the new hash is the new handle's alone.
TEST_F(HashHostTest, ADestroyedHandleStaysRefusedWhenANewHashTakesItsPlace) {
  HCRYPTPROV hProv = AcquireVerifyContext();
  std::vector<HCRYPTHASH> destroyed;
  for (int i = 0; i < 8; ++i) {
    HCRYPTHASH h = 0;
    ASSERT_TRUE(t.CPCreateHash(hProv, CALG_SHA1, 0, 0, &h));
    ASSERT_TRUE(t.CPDestroyHash(hProv, h));
    destroyed.push_back(h);
  }
  HCRYPTHASH fresh = 0;
  ASSERT_TRUE(t.CPCreateHash(hProv, CALG_SHA1, 0, 0, &fresh));
  EXPECT_THAT(destroyed, testing::Not(testing::Contains(fresh)));
  for (HCRYPTHASH old : destroyed) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << old);
    BYTE data[64] = {};
    DWORD len = sizeof(data);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPHashData(hProv, old, (const BYTE*)"x", 1, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    EXPECT_FALSE(t.CPGetHashParam(hProv, old, HP_HASHVAL, data, &len, 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
    EXPECT_FALSE(t.CPDestroyHash(hProv, old));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  }
  EXPECT_TRUE(t.CPHashData(hProv, fresh, (const BYTE*)"abc", 3, 0));
  EXPECT_EQ(RawValue(hProv, fresh), kSha1Abc);
  EXPECT_TRUE(t.CPDestroyHash(hProv, fresh));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

TEST_F(HashHostTest, RefusedCreationHandsOutNothing) {
  HCRYPTPROV hProv = AcquireVerifyContext();
  HCRYPTHASH hash = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPCreateHash(hProv, CALG_SHA1, 5, 0, &hash));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  EXPECT_EQ(hash, kSentinel);
  EXPECT_FALSE(t.CPCreateHash(hProv, CALG_HMAC, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  EXPECT_EQ(hash, kSentinel);
}

}  // namespace
}  // namespace providertest
