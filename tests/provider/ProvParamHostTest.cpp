// Provider parameters through the host with the real provider module: the
// fixed facts and the two algorithm lists, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ProviderHost.h"

namespace providertest {
namespace {

using testing::Contains;
using testing::EndsWith;

const DWORD kSentinel = 0x00C0FFEE;
typedef std::vector<BYTE> Bytes;

void PutLe(Bytes* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out->push_back((BYTE)(value >> (8 * i)));
}

void PutName(Bytes* out, const char* name, size_t width) {
  size_t length = strlen(name);
  ASSERT_LT(length, width);
  out->insert(out->end(), name, name + length);
  out->insert(out->end(), width - length, 0);
}

struct AlgRow {
  DWORD algid, bits, defaultLen, minLen, maxLen;
  const char* name;
  const char* longName;
};

const AlgRow kRows[] = {
    {0x6602, 40, 40, 8, 1024, "RC2", "RSA Data Security's RC2"},
    {0x6801, 128, 128, 40, 2048, "RC4", "RSA Data Security's RC4"},
    {0x6601, 56, 56, 56, 56, "DES", "Data Encryption Standard (DES)"},
    {0x6603, 168, 168, 168, 168, "3DES", "Three Key Triple DES"},
    {0x6605, 128, 128, 128, 128, "IDEA", "International Data Encryption Algorithm"},
    {0x6621, 128, 128, 128, 128, "SSF33", "SSF33"},
    {0x8004, 160, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)"},
    {0x800C, 256, 256, 256, 256, "SHA-256", "Secure Hash Algorithm 256 (SHA-256)"},
    {0x8001, 128, 128, 128, 128, "MD2", "Message Digest 2 (MD2)"},
    {0x8003, 128, 128, 128, 128, "MD5", "Message Digest 5 (MD5)"},
    {0x8008, 288, 288, 288, 288, "SSL3 SHAMD5", "SSL3 SHAMD5"},
    {0x2400, 1024, 1024, 512, 2048, "RSA_SIGN", "RSA Signature"},
    {0xA400, 1024, 1024, 512, 2048, "RSA_KEYX", "RSA Key Exchange"},
};

Bytes EnumAlgsImage(const AlgRow& r) {
  Bytes out;
  PutLe(&out, r.algid);
  PutLe(&out, r.bits);
  PutLe(&out, (DWORD)strlen(r.name) + 1);
  PutName(&out, r.name, 20);
  return out;
}

Bytes EnumAlgsExImage(const AlgRow& r) {
  Bytes out;
  PutLe(&out, r.algid);
  PutLe(&out, r.defaultLen);
  PutLe(&out, r.minLen);
  PutLe(&out, r.maxLen);
  PutLe(&out, 0);
  PutLe(&out, (DWORD)strlen(r.name) + 1);
  PutName(&out, r.name, 20);
  PutLe(&out, (DWORD)strlen(r.longName) + 1);
  PutName(&out, r.longName, 40);
  return out;
}

class ProvParamHostTest : public testing::Test {
 protected:
  void SetUp() override {
    csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
    LoadProvider(&t);
    h = AcquireVerifyContext();
  }

  HCRYPTPROV AcquireVerifyContext() {
    HCRYPTPROV hProv = 0;
    EXPECT_TRUE(t.CPAcquireContext(&hProv, NULL, CRYPT_VERIFYCONTEXT, NULL)) << std::hex << GetLastError();
    return hProv;
  }

  // One answer with a roomy buffer; empty with the last error in *pCode
  // when the call fails.
  Bytes Get(DWORD param, DWORD flags, HCRYPTPROV hProv = 0, DWORD* pCode = nullptr) {
    Bytes out(128, 0xCC);
    DWORD len = (DWORD)out.size();
    SetLastError(kSentinel);
    if (!t.CPGetProvParam(hProv ? hProv : h, param, out.data(), &len, flags)) {
      if (pCode) *pCode = GetLastError();
      return Bytes();
    }
    out.resize(len);
    return out;
  }

  DWORD GetDword(DWORD param) {
    Bytes out = Get(param, 0);
    EXPECT_EQ(out.size(), 4u);
    return out.size() == 4 ? out[0] | out[1] << 8 | out[2] << 16 | (DWORD)out[3] << 24 : 0xFFFFFFFF;
  }

  CRYPTOHOST_CP_TABLE t;
  HCRYPTPROV h = 0;
};

TEST_F(ProvParamHostTest, FixedFacts) {
  EXPECT_EQ(GetDword(PP_IMPTYPE), 11u);
  EXPECT_EQ(GetDword(PP_VERSION), 0x20060404u);
  EXPECT_EQ(GetDword(PP_PROVTYPE), 1u);
  EXPECT_EQ(GetDword(PP_KEYSPEC), 3u);
  EXPECT_EQ(GetDword(PP_SIG_KEYSIZE_INC), 0u);
  EXPECT_EQ(GetDword(PP_KEYX_KEYSIZE_INC), 0u);

  for (DWORD param : {7u, 0u, 17u, 37u, 0xFFFFFFFFu}) {
    DWORD code = 0;
    EXPECT_TRUE(Get(param, 0, h, &code).empty());
    EXPECT_EQ(code, (DWORD)NTE_BAD_TYPE) << param;
  }
}

TEST_F(ProvParamHostTest, NameWithTheSizeProtocol) {
  DWORD len = 0;
  EXPECT_TRUE(t.CPGetProvParam(h, PP_NAME, NULL, &len, 0));
  EXPECT_EQ(len, sizeof(kProvName));

  BYTE name[sizeof(kProvName)];
  memset(name, 0xCC, sizeof(name));
  len = sizeof(name) - 1;
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPGetProvParam(h, PP_NAME, name, &len, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(len, sizeof(kProvName));
  EXPECT_EQ(name[0], 0xCC);

  EXPECT_TRUE(t.CPGetProvParam(h, PP_NAME, name, &len, 0));
  EXPECT_EQ(len, sizeof(kProvName));
  EXPECT_EQ(memcmp(name, kProvName, sizeof(kProvName)), 0);

  // A short buffer for a number fares the same.
  BYTE three[3];
  len = sizeof(three);
  EXPECT_FALSE(t.CPGetProvParam(h, PP_VERSION, three, &len, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(len, 4u);
}

struct ListCase {
  const char* name;
  DWORD param;
  DWORD rowSize;
  Bytes (*image)(const AlgRow&);
  const char* endText;
};

class AlgListTest : public ProvParamHostTest, public testing::WithParamInterface<ListCase> {};

TEST_P(AlgListTest, ThirteenRowsThenTheEnd) {
  const ListCase& c = GetParam();
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass starts from the new context's own position.
    for (size_t i = 0; i < 13; ++i) {
      SCOPED_TRACE(kRows[i].name);
      DWORD flags = (pass == 1 && i == 0) ? CRYPT_FIRST : 0;
      EXPECT_EQ(Get(c.param, flags), c.image(kRows[i]));
    }
    for (DWORD flags : {0, 2}) {
      DWORD code = 0;
      EXPECT_TRUE(Get(c.param, flags, h, &code).empty());
      EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
    }
  }
  EXPECT_THAT(logtest::ReadLogLines(), Contains(EndsWith(c.endText)));
  EXPECT_THAT(logtest::ReadLogLines().back(), EndsWith("CSP return 0x00000103"));

  // CRYPT_FIRST is bit 0 only; the other bits are not looked at.
  EXPECT_EQ(Get(c.param, 0xFFFFFFFF), c.image(kRows[0]));
  EXPECT_EQ(Get(c.param, 0xFFFFFFFE), c.image(kRows[1]));
}

TEST_P(AlgListTest, SizeQueriesAndShortBuffersDoNotMoveOn) {
  const ListCase& c = GetParam();
  EXPECT_EQ(Get(c.param, CRYPT_FIRST), c.image(kRows[0]));

  DWORD len = 0;
  EXPECT_TRUE(t.CPGetProvParam(h, c.param, NULL, &len, 0));
  EXPECT_EQ(len, c.rowSize);

  Bytes shortBuffer(c.rowSize - 1);
  len = (DWORD)shortBuffer.size();
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPGetProvParam(h, c.param, shortBuffer.data(), &len, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(len, c.rowSize);

  EXPECT_EQ(Get(c.param, 0), c.image(kRows[1]));
}

INSTANTIATE_TEST_SUITE_P(Lists, AlgListTest,
                         testing::Values(ListCase{"EnumAlgs", PP_ENUMALGS, 32, EnumAlgsImage,
                                                  "Info: CPGetProvParam() PP_ENUMALGS end."},
                                         ListCase{"EnumAlgsEx", PP_ENUMALGS_EX, 88, EnumAlgsExImage,
                                                  "Info:CPGetProvParam() PP_ENUMALGS_EX end."}),
                         [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(ProvParamHostTest, EnumerationsAreIndependentPerListAndPerHandle) {
  HCRYPTPROV other = AcquireVerifyContext();
  EXPECT_EQ(Get(PP_ENUMALGS, CRYPT_FIRST), EnumAlgsImage(kRows[0]));
  EXPECT_EQ(Get(PP_ENUMALGS, 0), EnumAlgsImage(kRows[1]));
  EXPECT_EQ(Get(PP_ENUMALGS_EX, 0), EnumAlgsExImage(kRows[0]));
  EXPECT_EQ(Get(PP_ENUMALGS, 0, other), EnumAlgsImage(kRows[0]));
  EXPECT_EQ(Get(PP_ENUMALGS, 0), EnumAlgsImage(kRows[2]));
  EXPECT_EQ(Get(PP_ENUMALGS_EX, 0, other), EnumAlgsExImage(kRows[0]));
  EXPECT_EQ(Get(PP_ENUMALGS_EX, 0), EnumAlgsExImage(kRows[1]));
}

TEST_F(ProvParamHostTest, VerificationContextHasNoContainer) {
  for (DWORD param : {PP_CONTAINER, PP_UNIQUE_CONTAINER}) {
    DWORD code = 0;
    EXPECT_TRUE(Get(param, 0, h, &code).empty());
    EXPECT_EQ(code, (DWORD)NTE_BAD_UID);
  }
}

TEST_F(ProvParamHostTest, ThroughTheCryptoApi) {
  HCRYPTPROV hProv = 0;
  ASSERT_TRUE(CryptAcquireContextA(&hProv, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  char name[64];
  DWORD len = sizeof(name);
  ASSERT_TRUE(CryptGetProvParam(hProv, PP_NAME, (BYTE*)name, &len, 0));
  EXPECT_STREQ(name, kProvName);

  std::vector<std::string> names;
  PROV_ENUMALGS_EX row;
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    len = sizeof(row);
    if (!CryptGetProvParam(hProv, PP_ENUMALGS_EX, (BYTE*)&row, &len, flags)) break;
    names.push_back(row.szLongName);
  }
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names[4], "International Data Encryption Algorithm");
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
}

}  // namespace
}  // namespace providertest

// ---- Over tokens of the simulated library beside the provider ----
#include <gcrypt.h>

#include "tovrap11_control.h"

namespace providertest {
namespace {

const char kPin[] = "12345678";

class ProvParamTokenTest : public ProvParamHostTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    AddToken(1, "Reader 1", "a");
    AddToken(2, "Reader 2", std::string("b\0a", 3));
    ProvParamHostTest::SetUp();
  }

  void AddToken(CK_SLOT_ID id, const std::string& reader, const std::string& containers) {
    ASSERT_EQ(control.AddSlot(id), CKR_OK);
    ASSERT_EQ(control.SetText(id, TSIM_SLOT_DESCRIPTION, reader.data(), reader.size()), CKR_OK);
    ASSERT_EQ(control.InsertToken(id), CKR_OK);
    ASSERT_EQ(control.SetPin(id, 1, kPin, strlen(kPin)), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(id, 0x1), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(id, containers.data(), containers.size()), CKR_OK);
  }

  HCRYPTPROV AcquireContainer(const char* name) {
    HCRYPTPROV hProv = 0;
    EXPECT_TRUE(t.CPAcquireContext(&hProv, name, CRYPT_SILENT, NULL)) << std::hex << GetLastError();
    return hProv;
  }

  std::string Text(const Bytes& answer) { return answer.empty() ? "(failed)" : (const char*)answer.data(); }

  Tovrap11Control control;
};

TEST_F(ProvParamTokenTest, ContainersOfEveryTokenFromAVerificationContext) {
  std::vector<std::string> names = {Text(Get(PP_ENUMCONTAINERS, CRYPT_FIRST))};
  for (int i = 0; i < 2; ++i) names.push_back(Text(Get(PP_ENUMCONTAINERS, 0)));
  EXPECT_THAT(names, testing::UnorderedElementsAre("a", "a", "b"));
  DWORD code = 0;
  EXPECT_TRUE(Get(PP_ENUMCONTAINERS, 0, h, &code).empty());
  EXPECT_EQ(code, (DWORD)ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(Get(PP_ENUMCONTAINERS, 0x21, h, &code).empty());
  EXPECT_EQ(code, (DWORD)NTE_BAD_FLAGS);
}

TEST_F(ProvParamTokenTest, ContainerContextNamesItsContainerAndTakesAPin) {
  HCRYPTPROV hProv = AcquireContainer("\\\\.\\Reader 2\\b");
  EXPECT_EQ(Text(Get(PP_CONTAINER, 0, hProv)), "b");
  EXPECT_EQ(Text(Get(PP_UNIQUE_CONTAINER, 0, hProv)), "b");

  EXPECT_TRUE(t.CPSetProvParam(hProv, PP_SIGNATURE_PIN, (const BYTE*)kPin, 0));
  EXPECT_TRUE(t.CPSetProvParam(hProv, PP_KEYEXCHANGE_PIN, NULL, 0));
  EXPECT_TRUE(t.CPSetProvParam(hProv, PP_KEYEXCHANGE_PIN, NULL, 0));
  EXPECT_TRUE(t.CPSetProvParam(hProv, PP_ADMIN_PIN, (const BYTE*)kPin, 0));
  EXPECT_FALSE(t.CPSetProvParam(hProv, 2, (const BYTE*)kPin, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_TYPE);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

// A PIN or logout the token refuses fails with a code that says why, never
// with whatever an earlier call left.
TEST_F(ProvParamTokenTest, RefusedPinsAndLogoutsCarryTheirOwnCodes) {
  HCRYPTPROV hProv = AcquireContainer("\\\\.\\Reader 1\\a");
  const std::string tooLong(65, '1');
  struct Case {
    const char* what;
    DWORD param;
    const char* pin;  // null: a logout
    const char* failing;
    CK_RV rv;
    CK_ULONG triesLeft;  // 0: the counter as it is
    DWORD code;
  } cases[] = {
      {"wrong PIN", PP_SIGNATURE_PIN, "00000000", nullptr, 0, 0, SCARD_W_WRONG_CHV},
      {"wrong PIN, exchange", PP_KEYEXCHANGE_PIN, "87654321", nullptr, 0, 0, SCARD_W_WRONG_CHV},
      {"PIN too long", PP_SIGNATURE_PIN, tooLong.c_str(), nullptr, 0, 0, SCARD_W_WRONG_CHV},
      {"last try wrong", PP_SIGNATURE_PIN, "00000000", nullptr, 0, 1, SCARD_W_WRONG_CHV},
      {"locked, right PIN", PP_KEYEXCHANGE_PIN, kPin, nullptr, 0, 0, SCARD_W_CHV_BLOCKED},
      {"token fails the login", PP_SIGNATURE_PIN, kPin, "C_Login", CKR_DEVICE_ERROR, 10, NTE_FAIL},
      {"token fails the logout", PP_SIGNATURE_PIN, nullptr, "C_Logout", CKR_DEVICE_ERROR, 0, NTE_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.triesLeft != 0) {
      ASSERT_EQ(control.SetPinTries(1, 1, c.triesLeft, 10), CKR_OK);
    }
    if (c.failing != nullptr) {
      ASSERT_EQ(control.FailNextCall(c.failing, c.rv), CKR_OK);
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    EXPECT_FALSE(t.CPSetProvParam(hProv, c.param, (const BYTE*)c.pin, 0));
    EXPECT_EQ(GetLastError(), c.code);
    ASSERT_EQ(control.ClearFailures(), CKR_OK);
  }
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

TEST_F(ProvParamTokenTest, DerivedKeyThroughTheCryptoApi) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, NULL, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "DeriveKeyDES", 0, REG_BINARY, (const BYTE*)"dE5k9QvT", 8), ERROR_SUCCESS);
  RegCloseKey(hKey);

  HCRYPTPROV hProv = 0;
  ASSERT_TRUE(CryptAcquireContextA(&hProv, "\\\\.\\Reader 1\\a", kProvName, PROV_RSA_FULL, CRYPT_SILENT))
      << std::hex << GetLastError();
  HCRYPTHASH hHash = 0;
  ASSERT_TRUE(CryptCreateHash(hProv, CALG_SHA1, 0, 0, &hHash));
  ASSERT_TRUE(CryptHashData(hHash, (const BYTE*)"abc", 3, 0));
  HCRYPTKEY hDes = 0, hRc4 = 0;
  EXPECT_TRUE(CryptDeriveKey(hProv, CALG_DES, hHash, 0, &hDes)) << std::hex << GetLastError();
  EXPECT_TRUE(CryptDeriveKey(hProv, CALG_RC4, hHash, 0x00800000, &hRc4)) << std::hex << GetLastError();
  EXPECT_FALSE(CryptHashData(hHash, (const BYTE*)"abc", 3, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_HASH_STATE);
  EXPECT_FALSE(CryptDeriveKey(hProv, CALG_AES, hHash, 0, &hDes));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_ALGID);
  CryptDestroyHash(hHash);
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));

  // A verification context has no container to file a key under.
  ASSERT_TRUE(t.CPCreateHash(h, CALG_SHA1, 0, 0, &hHash));
  HCRYPTKEY hNone = 0;
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPDeriveKey(h, CALG_RC4, hHash, 0, &hNone));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
}

Bytes Sha1Abc() {
  Bytes digest(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), "abc", 3);
  return digest;
}

Bytes Cipher(int algo, int mode, const Bytes& key, Bytes data) {
  gcry_cipher_hd_t hCipher = NULL;
  EXPECT_EQ(gcry_cipher_open(&hCipher, algo, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(hCipher, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_encrypt(hCipher, data.data(), data.size(), NULL, 0), 0u);
  gcry_cipher_close(hCipher);
  return data;
}

// Derived keys are session keys like any other: their parameters, salt
// included, and the bulk ciphers take them.
TEST_F(ProvParamTokenTest, DerivedKeysServeKeyParametersAndEncryption) {
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    gcry_check_version(NULL);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  const std::string desKey = "dE5k9QvT", rc2Key = "r2Kq7ZtP0aLm4XwB";
  HKEY hSettings = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, NULL, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, NULL, &hSettings, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hSettings, "DeriveKeyDES", 0, REG_BINARY, (const BYTE*)desKey.data(), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hSettings, "DeriveKeyRC2", 0, REG_BINARY, (const BYTE*)rc2Key.data(), 16), ERROR_SUCCESS);
  RegCloseKey(hSettings);

  HCRYPTPROV hProv = AcquireContainer("\\\\.\\Reader 1\\a");
  ASSERT_TRUE(t.CPSetProvParam(hProv, PP_SIGNATURE_PIN, (const BYTE*)kPin, 0));
  HCRYPTHASH hHash = 0;
  ASSERT_TRUE(t.CPCreateHash(hProv, CALG_SHA1, 0, 0, &hHash));
  ASSERT_TRUE(t.CPHashData(hProv, hHash, (const BYTE*)"abc", 3, 0));
  const Bytes hash = Sha1Abc();

  HCRYPTKEY hDes = 0;
  ASSERT_TRUE(t.CPDeriveKey(hProv, CALG_DES, hHash, 0, &hDes)) << std::hex << GetLastError();
  Bytes desValue = Cipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, Bytes(desKey.begin(), desKey.end()),
                          Bytes(hash.begin(), hash.begin() + 8));
  BYTE data[16] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  DWORD len = 8;
  ASSERT_TRUE(t.CPEncrypt(hProv, hDes, 0, TRUE, 0, data, &len, sizeof(data))) << std::hex << GetLastError();
  Bytes padded = {'1', '2', '3', '4', '5', '6', '7', '8', 8, 8, 8, 8, 8, 8, 8, 8};
  EXPECT_EQ(Bytes(data, data + len), Cipher(GCRY_CIPHER_DES, GCRY_CIPHER_MODE_CBC, desValue, padded));

  HCRYPTKEY hRc2 = 0;
  ASSERT_TRUE(t.CPDeriveKey(hProv, CALG_RC2, hHash, 0x00280000 | CRYPT_CREATE_SALT, &hRc2));
  Bytes rc2Value = Cipher(GCRY_CIPHER_RFC2268_128, GCRY_CIPHER_MODE_CBC, Bytes(rc2Key.begin(), rc2Key.end()),
                          Bytes(hash.begin(), hash.begin() + 16));
  BYTE out[32];
  len = sizeof(out);
  ASSERT_TRUE(t.CPGetKeyParam(hProv, hRc2, KP_KEYLEN, out, &len, 0)) << std::hex << GetLastError();
  EXPECT_EQ(Bytes(out, out + len), (Bytes{40, 0, 0, 0}));
  len = sizeof(out);
  ASSERT_TRUE(t.CPGetKeyParam(hProv, hRc2, KP_SALT, out, &len, 0)) << std::hex << GetLastError();
  EXPECT_EQ(Bytes(out, out + len), Bytes(rc2Value.begin() + 5, rc2Value.end()));

  HCRYPTKEY hRc4 = 0;
  ASSERT_TRUE(t.CPDeriveKey(hProv, CALG_RC4, hHash, 0x00800000, &hRc4));
  BYTE text[5] = {'h', 'e', 'l', 'l', 'o'};
  len = sizeof(text);
  ASSERT_TRUE(t.CPEncrypt(hProv, hRc4, 0, TRUE, 0, text, &len, sizeof(text))) << std::hex << GetLastError();
  EXPECT_EQ(Bytes(text, text + len), Cipher(GCRY_CIPHER_ARCFOUR, GCRY_CIPHER_MODE_STREAM,
                                            Bytes(hash.begin(), hash.begin() + 16), {'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

}  // namespace
}  // namespace providertest
