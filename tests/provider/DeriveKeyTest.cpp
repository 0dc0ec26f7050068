// Key derivation on a context built directly over the simulated token. The
// expected values are computed with libgcrypt's ciphers, independently of
// the provider's own calls.
#include <gcrypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "LogTestUtil.h"
#include "token_test_util.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;

typedef std::vector<BYTE> Bytes;

const DWORD kSentinel = 0x00C0FFEE;
const char kSettingsKey[] = "Software\\TOVRAZuro\\Halvex";
const std::string kRc2Key = "r2Kq7ZtP0aLm4XwB";
const std::string kDesKey = "dE5k9QvT";
const std::string kIdeaKey = "Id3aKy8nW2pRs6Hc";
const char kText[] = "derive from this";

const ALG_ID kIdea = 0x6605;
const ALG_ID kSsf33 = 0x6621;

void SetSetting(const char* name, const std::string& value, DWORD type = REG_BINARY) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, NULL, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, NULL,
                            &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, name, 0, type, (const BYTE*)value.data(), (DWORD)value.size()), ERROR_SUCCESS);
  RegCloseKey(hKey);
}

void DeleteSetting(const char* name) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &hKey), ERROR_SUCCESS);
  RegDeleteValueA(hKey, name);
  RegCloseKey(hKey);
}

Bytes Digest(const EVP_MD* md) {
  Bytes out(EVP_MD_get_size(md));
  unsigned int len = 0;
  EXPECT_TRUE(EVP_Digest(kText, strlen(kText), out.data(), &len, md, NULL));
  return out;
}

// One ECB or zero-IV CBC encryption with libgcrypt.
Bytes Encrypt(int cipher, int mode, const std::string& key, const BYTE* in, size_t n) {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(NULL);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  gcry_cipher_hd_t h = NULL;
  Bytes out(n);
  EXPECT_EQ(gcry_cipher_open(&h, cipher, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), n, in, n), 0u);
  gcry_cipher_close(h);
  return out;
}

// The 20-byte H, repeated to 256 bytes.
Bytes Repeated(const Bytes& hash) {
  Bytes h20(hash);
  h20.resize(20, 0);
  Bytes out;
  for (int i = 0; i < 256; ++i) out.push_back(h20[i % 20]);
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Part(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

class DeriveKeyTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
    TokenTest::SetUp();
    AddSlot(1, "Reader 1", true, "Token 1", "12345678");
    ASSERT_TRUE(InitWithoutMonitor());
    CK_SESSION_HANDLE hSession = 0;
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &hSession),
              CKR_OK);
    ctx.m_slotId = 1;
    ctx.m_hSession = hSession;
    ctx.m_pContainer = &container;
    SetSetting("DeriveKeyRC2", kRc2Key);
    SetSetting("DeriveKeyDES", kDesKey);
    SetSetting("DeriveKeyIDEA", kIdeaKey);
  }

  HCRYPTHASH Hash(ALG_ID algid) {
    HCRYPTHASH h = 0;
    EXPECT_TRUE(ctx.OnCreateHash(algid, 0, 0, &h));
    EXPECT_TRUE(ctx.OnHashData(h, (const BYTE*)kText, (DWORD)strlen(kText), 0));
    return h;
  }

  // A derivation; 0 with the last error in *pCode when it fails.
  HCRYPTKEY Derive(ALG_ID algid, HCRYPTHASH hHash, DWORD flags, DWORD* pCode = nullptr) {
    HCRYPTKEY hKey = 0;
    SetLastError(kSentinel);
    if (!ctx.OnDeriveKey(algid, hHash, flags, &hKey)) {
      if (pCode) *pCode = GetLastError();
      return 0;
    }
    EXPECT_NE(hKey, 0u);
    return hKey;
  }

  Bytes Attribute(HCRYPTKEY hKey, CK_ATTRIBUTE_TYPE type) {
    return tokentest::ReadAttribute(Functions(), ctx.m_hSession, (CK_OBJECT_HANDLE)hKey, type);
  }

  CK_ULONG Number(HCRYPTKEY hKey, CK_ATTRIBUTE_TYPE type) {
    Bytes v = Attribute(hKey, type);
    EXPECT_EQ(v.size(), 4u);
    return v.size() == 4 ? v[0] | v[1] << 8 | v[2] << 16 | (CK_ULONG)v[3] << 24 : 0;
  }

  // Secret keys among the session's objects.
  CK_ULONG SecretKeyCount() {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof(cls)};
    CK_FUNCTION_LIST* f = Functions();
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjectsInit)(ctx.m_hSession, &a, 1), CKR_OK);
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjects)(ctx.m_hSession, found, 64, &count), CKR_OK);
    PKCS11_ENTRY(f, C_FindObjectsFinal)(ctx.m_hSession);
    return count;
  }

  BOOL HashAgain(HCRYPTHASH hHash) { return ctx.OnHashData(hHash, (const BYTE*)"x", 1, 0); }

  CContainer container{1, "box"};
  CCspContext ctx{1};
};

struct DeriveCase {
  const char* name;
  ALG_ID algid;
  bool md5;  // else SHA-1
  DWORD flags;
  const char* suffix;
  CK_KEY_TYPE keyType;
  // The key value expected from the hash value.
  Bytes (*expected)(const Bytes& hash);
};

void PrintTo(const DeriveCase& c, std::ostream* os) { *os << c.name; }

const DeriveCase kCases[] = {
    {"DesFromSha1", CALG_DES, false, 0, "_derive_des", CKK_DES,
     [](const Bytes& h) { return Encrypt(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, kDesKey, h.data(), 8); }},
    {"TripleDesFromMd5", CALG_3DES, true, 0, "_derive_3des", CKK_DES3,
     [](const Bytes& h) { return Cat(h, {0, 0, 0, 0, 0x66}); }},
    {"TripleDesFromSha1", CALG_3DES, false, 0xFFFF0000, "_derive_3des", CKK_DES3,
     [](const Bytes& h) { return Cat(h, {0x66}); }},
    {"IdeaFromSha1", kIdea, false, 0, "_derive_idea", CKK_IDEA,
     [](const Bytes& h) {
       return Cat(Encrypt(GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, kIdeaKey, h.data(), 8), Part(h, 8, 8));
     }},
    {"Ssf33FromSha1", kSsf33, false, 0, "_derive_ssf33", CKK_SSF33, [](const Bytes& h) { return Part(h, 0, 16); }},
    {"Rc2Default128Bits", CALG_RC2, false, 0, "_derive_rc2", CKK_RC2,
     [](const Bytes& h) { return Encrypt(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, kRc2Key, h.data(), 16); }},
    {"Rc2Of40Bits", CALG_RC2, false, 0x00280000, "_derive_rc2", CKK_RC2,
     [](const Bytes& h) {
       return Part(Encrypt(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, kRc2Key, h.data(), 16), 0, 5);
     }},
    {"Rc2Of160BitsFromMd5", CALG_RC2, true, 0x00A00000, "_derive_rc2", CKK_RC2,
     [](const Bytes& h) {
       return Cat(Encrypt(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, kRc2Key, h.data(), 16), {0, 0, 0, 0});
     }},
    {"Rc4Default16Bits", CALG_RC4, false, 0, "_derive_rc4", CKK_RC4, [](const Bytes& h) { return Part(h, 0, 2); }},
    {"Rc4Of128Bits", CALG_RC4, false, 0x00800000, "_derive_rc4", CKK_RC4,
     [](const Bytes& h) { return Part(h, 0, 16); }},
    {"Rc4Of160Bits", CALG_RC4, false, 0x00A00000, "_derive_rc4", CKK_RC4, [](const Bytes& h) { return h; }},
    {"Rc4Of2048Bits", CALG_RC4, false, 0x08000000, "_derive_rc4", CKK_RC4,
     [](const Bytes& h) { return Repeated(h); }},
};

class DeriveCaseTest : public DeriveKeyTest, public testing::WithParamInterface<DeriveCase> {};

TEST_P(DeriveCaseTest, KeyObjectOnTheToken) {
  const DeriveCase& c = GetParam();
  Bytes hash = Digest(c.md5 ? EVP_md5() : EVP_sha1());
  HCRYPTHASH hHash = Hash(c.md5 ? CALG_MD5 : CALG_SHA1);
  HCRYPTKEY hKey = Derive(c.algid, hHash, c.flags);
  ASSERT_NE(hKey, 0u) << std::hex << GetLastError();

  Bytes value = c.expected(hash);
  EXPECT_EQ(Attribute(hKey, CKA_VALUE), value);
  EXPECT_EQ(Number(hKey, CKA_VALUE_LEN), value.size());
  EXPECT_EQ(Number(hKey, CKA_CLASS), (CK_ULONG)CKO_SECRET_KEY);
  EXPECT_EQ(Number(hKey, CKA_KEY_TYPE), c.keyType);
  std::string id = std::string("box") + c.suffix;
  EXPECT_EQ(Attribute(hKey, CKA_ID), Bytes(id.begin(), id.end()));
  EXPECT_EQ(Attribute(hKey, CKA_TOKEN), Bytes{CK_FALSE});
  EXPECT_EQ(Attribute(hKey, CKA_PRIVATE), Bytes{CK_FALSE});
  EXPECT_EQ(Attribute(hKey, CKA_SENSITIVE), Bytes{CK_FALSE});
  EXPECT_EQ(Attribute(hKey, CKA_ENCRYPT), Bytes{CK_TRUE});
  EXPECT_EQ(Attribute(hKey, CKA_DECRYPT), Bytes{CK_TRUE});
  EXPECT_TRUE(Attribute(hKey, CKA_VENDOR_CONTAINER).empty());
  EXPECT_TRUE(container.HasObject((CK_OBJECT_HANDLE)hKey));

  // The hash value is fixed; a second derivation gives the same key anew.
  EXPECT_FALSE(HashAgain(hHash));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
  HCRYPTKEY hAgain = Derive(c.algid, hHash, c.flags);
  ASSERT_NE(hAgain, 0u);
  EXPECT_NE(hAgain, hKey);
  EXPECT_EQ(Attribute(hAgain, CKA_VALUE), value);
  EXPECT_EQ(Attribute(hAgain, CKA_ID), Bytes(id.begin(), id.end()));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DeriveCaseTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DeriveCase>& info) { return info.param.name; });

TEST_F(DeriveKeyTest, SaltSplitsTheSixteenBytesAndIsForgottenWithoutTheFlag) {
  Bytes hash = Digest(EVP_sha1());
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  Bytes rc2 = Encrypt(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, kRc2Key, hash.data(), 16);

  HCRYPTKEY hKey = Derive(CALG_RC2, hHash, 0x00280000 | CRYPT_CREATE_SALT);
  ASSERT_NE(hKey, 0u);
  EXPECT_EQ(Attribute(hKey, CKA_VALUE), rc2);
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 11u);
  EXPECT_EQ(Bytes(ctx.m_salts->rc2Salt, ctx.m_salts->rc2Salt + 11), Part(rc2, 5, 11));
  EXPECT_EQ(ctx.m_salts->rc4SaltLen, 0u);

  ASSERT_NE(Derive(CALG_RC4, hHash, 0x00500000 | CRYPT_CREATE_SALT), 0u);  // 10 bytes and a 6-byte salt
  EXPECT_EQ(ctx.m_salts->rc4SaltLen, 6u);
  EXPECT_EQ(Bytes(ctx.m_salts->rc4Salt, ctx.m_salts->rc4Salt + 6), Part(hash, 10, 6));
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 11u);

  // 128 bits leave no room for a salt.
  ASSERT_NE(Derive(CALG_RC2, hHash, CRYPT_CREATE_SALT), 0u);
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 0u);

  ctx.m_salts->rc2SaltLen = 7;
  ASSERT_NE(Derive(CALG_RC2, hHash, 0x00280000), 0u);
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 0u);
  ASSERT_NE(Derive(CALG_DES, hHash, CRYPT_CREATE_SALT), 0u);  // no salt for other algorithms
  EXPECT_EQ(ctx.m_salts->rc4SaltLen, 6u);
}

// Key lengths whose value or salt would not fit are refused before anything
// is made or recorded.
TEST_F(DeriveKeyTest, LengthsOutsideTheBuffersAreRefused) {
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  ctx.m_salts->rc4SaltLen = 3;
  ctx.m_salts->rc2SaltLen = 3;
  const struct {
    ALG_ID algid;
    DWORD flags;
  } refused[] = {
      {CALG_RC4, CRYPT_CREATE_SALT},               // 2 bytes: a 14-byte salt
      {CALG_RC2, 0x00200000 | CRYPT_CREATE_SALT},  // 4 bytes: a 12-byte salt
      {CALG_RC2, 0x00880000 | CRYPT_CREATE_SALT},  // 17 bytes
      {CALG_RC4, 0x08080000},                      // 257 bytes
      {CALG_RC2, 0xFFFF0000},
      {CALG_RC4, 0x00070000},  // 0 bytes
  };
  CK_ULONG before = SecretKeyCount();
  for (const auto& r : refused) {
    DWORD code = 0;
    EXPECT_EQ(Derive(r.algid, hHash, r.flags, &code), 0u);
    EXPECT_EQ(code, (DWORD)NTE_BAD_FLAGS) << std::hex << r.flags;
  }
  EXPECT_EQ(SecretKeyCount(), before);
  EXPECT_EQ(ctx.m_salts->rc4SaltLen, 3u);
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 3u);
  // The extremes that fit.
  EXPECT_NE(Derive(CALG_RC2, hHash, 0x00280000 | CRYPT_CREATE_SALT), 0u);
  EXPECT_NE(Derive(CALG_RC4, hHash, 0x00080000), 0u);
}

TEST_F(DeriveKeyTest, HashValueIsReadBeforeTheAlgorithm) {
  HCRYPTHASH sha256 = Hash(CALG_SHA_256);
  for (ALG_ID algid : std::vector<ALG_ID>{CALG_DES, CALG_AES}) {
    DWORD code = 0;
    EXPECT_EQ(Derive(algid, sha256, 0, &code), 0u);
    EXPECT_EQ(code, (DWORD)ERROR_MORE_DATA);
  }
  EXPECT_TRUE(HashAgain(sha256));  // not fixed

  HCRYPTHASH sha1 = Hash(CALG_SHA1);
  for (ALG_ID algid : std::vector<ALG_ID>{CALG_AES, CALG_3DES_112, CALG_RSA_KEYX, 0}) {
    DWORD code = 0;
    EXPECT_EQ(Derive(algid, sha1, 0, &code), 0u);
    EXPECT_EQ(code, (DWORD)NTE_BAD_ALGID) << std::hex << algid;
  }
  EXPECT_FALSE(HashAgain(sha1));
  EXPECT_EQ(SecretKeyCount(), 0u);

  DWORD code = 0;
  EXPECT_EQ(Derive(CALG_DES, 0x1234, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_BAD_UID);
  HCRYPTHASH destroyed = Hash(CALG_SHA1);
  ASSERT_TRUE(ctx.OnDestroyHash(destroyed));
  EXPECT_EQ(Derive(CALG_DES, destroyed, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_BAD_UID);
}

TEST_F(DeriveKeyTest, NoContainerNoKey) {
  ctx.m_pContainer = NULL;
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  DWORD code = 0;
  EXPECT_EQ(Derive(CALG_RC4, hHash, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_FAIL);
  EXPECT_TRUE(HashAgain(hHash));
  EXPECT_EQ(SecretKeyCount(), 0u);

  ctx.m_pContainer = &container;
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx.OnDeriveKey(CALG_RC4, hHash, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(DeriveKeyTest, DerivationKeysAreSettings) {
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  Bytes hash = Digest(EVP_sha1());
  // Another installation's DES key gives another key.
  SetSetting("DeriveKeyDES", "0therKey");
  HCRYPTKEY hKey = Derive(CALG_DES, hHash, 0);
  ASSERT_NE(hKey, 0u);
  EXPECT_EQ(Attribute(hKey, CKA_VALUE), Encrypt(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, "0therKey", hash.data(), 8));

  // Missing, of the wrong length or type: nothing is derived.
  DeleteSetting("DeriveKeyRC2");
  SetSetting("DeriveKeyDES", "short");
  SetSetting("DeriveKeyIDEA", kIdeaKey, REG_SZ);
  CK_ULONG before = SecretKeyCount();
  ctx.m_salts->rc2SaltLen = 5;
  for (ALG_ID algid : std::vector<ALG_ID>{CALG_RC2, CALG_DES, kIdea}) {
    DWORD code = 0;
    EXPECT_EQ(Derive(algid, hHash, CRYPT_CREATE_SALT, &code), 0u);
    EXPECT_EQ(code, (DWORD)NTE_FAIL) << std::hex << algid;
  }
  SetSetting("DeriveKeyDES", kDesKey + "x");
  DWORD code = 0;
  EXPECT_EQ(Derive(CALG_DES, hHash, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_FAIL);
  EXPECT_EQ(SecretKeyCount(), before);
  EXPECT_EQ(ctx.m_salts->rc2SaltLen, 5u);
  // The others need none.
  for (ALG_ID algid : std::vector<ALG_ID>{CALG_3DES, kSsf33, CALG_RC4}) EXPECT_NE(Derive(algid, hHash, 0), 0u) << std::hex << algid;
}

TEST_F(DeriveKeyTest, ReportsNameNoValue) {
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  ASSERT_NE(Derive(CALG_RC4, hHash, 0), 0u);
  ASSERT_NE(Derive(CALG_DES, hHash, 0), 0u);
  std::vector<std::string> lines = logtest::ReadLogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre(EndsWith("CCspContext::OnDeriveKey() got hash value:"),
                          EndsWith("CCspContext::OnDeriveKey() RC4 KeyValue:"),
                          EndsWith("CCspContext::OnDeriveKey() got hash value:")));
}

TEST_F(DeriveKeyTest, TokenRefusalFailsAndLeavesTheSalts) {
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  ctx.m_salts->rc4SaltLen = 4;
  ASSERT_EQ(control.FailNextCall("C_CreateObject", CKR_DEVICE_MEMORY), CKR_OK);
  DWORD code = 0;
  EXPECT_EQ(Derive(CALG_RC4, hHash, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_FAIL);
  EXPECT_EQ(ctx.m_salts->rc4SaltLen, 4u);
  std::vector<std::string> lines = logtest::ReadLogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], EndsWith("Error:CCspContext::_DeriveKey ret = 0x00000031"));
  EXPECT_THAT(lines.back(), EndsWith("CSP return 0x80090020"));
  EXPECT_TRUE(container.GetObjectHandles().empty());

  // RC2 values end at 128 bytes on the token.
  EXPECT_EQ(Derive(CALG_RC2, hHash, 0x04080000, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_FAIL);
  EXPECT_EQ(SecretKeyCount(), 0u);
}

TEST_F(DeriveKeyTest, HandleAlreadyInTheContainerFailsButTheKeyStays) {
  HCRYPTHASH hHash = Hash(CALG_SHA1);
  const CK_OBJECT_HANDLE forced = 0xFFFFFFF0;
  ASSERT_EQ(control.ForceNextObjectHandle(forced), CKR_OK);
  HCRYPTKEY hKey = Derive(CALG_RC4, hHash, 0);
  EXPECT_EQ(hKey, (HCRYPTKEY)forced);  // zero-extended

  ASSERT_EQ(control.ForceNextObjectHandle(forced), CKR_OK);
  DWORD code = 0;
  EXPECT_EQ(Derive(CALG_3DES, hHash, 0, &code), 0u);
  EXPECT_EQ(code, (DWORD)NTE_FAIL);
  EXPECT_EQ(Number(forced, CKA_KEY_TYPE), (CK_ULONG)CKK_DES3);
  EXPECT_EQ(container.GetObjectHandles(), CObjectHandleSet{forced});
}

}  // namespace
