// The PIN cache, with values written the way the outside writer does:
// length (u32, little endian) and PIN, zero-padded to whole DES blocks,
// DES-CBC under the configured key and IV, then reversed byte for byte.
#include "pin_cache_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "token_test_util.h"

using namespace pincache;
using namespace tokentest;

namespace {

const char kPin[] = "7Q9z4";

std::string Bytes(const BYTE* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class PinCacheTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    WriteSetting("PinCacheKey", Bytes(kKey, 8));
    WriteSetting("PinCacheIV", Bytes(kIv, 8));
  }

  std::shared_ptr<CSlot> PresentSlot(const std::string& model = "Plain model") {
    AddSlot(1, "Reader 1", true, "Token", kPin);
    EXPECT_EQ(control.SetText(1, TSIM_TOKEN_MODEL, model.data(), model.size()), CKR_OK);
    EXPECT_EQ(control.SetText(1, TSIM_TOKEN_SERIAL, kSerial.data(), kSerial.size()), CKR_OK);
    EXPECT_TRUE(InitWithoutMonitor());
    return Manager()->GetSlot(1);
  }

  // Another component of the process logs the token in, so the slot's own
  // session shows a user state.
  void LoginElsewhere() {
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(1, 6, nullptr, nullptr, &session), CKR_OK);
    std::string pin = kPin;
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_Login)(session, 1, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size()),
              CKR_OK);
  }

  void SetSerialKeyed(BYTE value) { ASSERT_EQ(control.SetTokenProperty(1, 1, &value, 1), CKR_OK); }

  // Raw serial bytes, blank-padded by the token to 16.
  const std::string kSerial = std::string("SN\x81\xFE" "0042", 8);
  const std::string kSerial16 = kSerial + std::string(8, ' ');
};

TEST_F(PinCacheTest, LoggedInSessionLogsInWithTheSlotValue) {
  ConfigureLog();
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginElsewhere();
  WriteCache(SlotName(1), Encipher(kPin, 5));
  EXPECT_TRUE(slot->LoginFromCache());
  EXPECT_EQ(slot->m_loggedIn, 1u);
  EXPECT_STREQ(slot->m_rememberedPin.Data(), kPin);
  EXPECT_EQ(ReadLog().find(kPin), std::string::npos) << "a PIN reached the log";
}

struct SerialCase {
  const char* name;
  const char* model;
  int property;  // -1: empty
  bool loggedInElsewhere;
  bool slotValue, serialValue;
  BOOL expected;
};

class SerialKeyedTest : public PinCacheTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialKeyedTest, WhichValueIsTried) {
  const SerialCase& c = GetParam();
  std::shared_ptr<CSlot> slot = PresentSlot(c.model);
  if (c.property >= 0) {
    SetSerialKeyed(static_cast<BYTE>(c.property));
  } else {
    ASSERT_EQ(control.SetTokenProperty(1, 1, nullptr, 0), CKR_OK);  // the token has the property empty
  }
  if (c.loggedInElsewhere) LoginElsewhere();
  if (c.slotValue) WriteCache(SlotName(1), Encipher(kPin, 5));
  if (c.serialValue) WriteCache(SerialName(kSerial16), Encipher(kPin, 5));
  EXPECT_EQ(slot->LoginFromCache(), c.expected);
  EXPECT_EQ(slot->m_loggedIn, c.expected ? 1u : 0u);
}

const SerialCase kSerialCases[] = {
    {"SlotValueNotTriedWhenNotLoggedIn", "Plain model", 1, false, true, false, FALSE},
    {"SerialValueForTheModel", "Orvik2200TZ", 1, false, false, true, TRUE},
    {"ModelInLowerCase", "orvik2200tz", 1, false, false, true, TRUE},
    {"ModelWithSuffix", "ORVIK2200TZ-B", 1, false, false, true, TRUE},
    {"PropertyEmpty", "Orvik2200TZ", -1, false, false, true, FALSE},
    {"PropertyZero", "Orvik2200TZ", 0, false, false, true, FALSE},
    {"PropertyTwo", "Orvik2200TZ", 2, false, false, true, FALSE},
    {"ShorterModel", "Orvik2200T", 1, false, false, true, FALSE},
    {"OtherModel", "Plain model", 1, false, false, true, FALSE},
    {"SerialValueAfterMissingSlotValue", "Orvik2200TZ", 1, true, false, true, TRUE},
};
INSTANTIATE_TEST_SUITE_P(Names, SerialKeyedTest, ::testing::ValuesIn(kSerialCases),
                         [](const ::testing::TestParamInfo<SerialCase>& info) { return info.param.name; });

TEST_F(PinCacheTest, AnotherProcessesValuesAreNeverRead) {
  std::shared_ptr<CSlot> slot = PresentSlot("Orvik2200TZ");
  SetSerialKeyed(1);
  LoginElsewhere();
  DWORD other = static_cast<DWORD>(getpid()) + 1;
  WriteCache(SlotName(1, other), Encipher(kPin, 5));
  WriteCache(SerialName(kSerial16, other), Encipher(kPin, 5));
  // The slot believed in no login, so the check that ends LoginFromCache
  // leaves it not logged in.
  EXPECT_FALSE(slot->LoginFromCache());
}

struct ValueCase {
  const char* name;
  std::string data;
  DWORD type;
  BOOL expected;
};

class CacheValueTest : public PinCacheTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(CacheValueTest, OnlyConsistentValuesLogIn) {
  const ValueCase& c = GetParam();
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginElsewhere();
  WriteCache(SlotName(1), c.data, c.type);
  EXPECT_EQ(slot->LoginFromCache(), c.expected);
  DWORD length = 0xDEAD;
  BOOL read = slot->ReadSecurityValue(SlotName(1).c_str(), nullptr, &length);
  EXPECT_EQ(read, c.expected);
  if (c.expected) {
    EXPECT_EQ(length, 5u);
  }
}

const ValueCase kValueCases[] = {
    {"Valid", Encipher(kPin, 5), REG_BINARY, TRUE},
    {"Exactly1024Bytes", Encipher(kPin, 5, 128), REG_BINARY, TRUE},
    {"Over1024Bytes", Encipher(kPin, 5, 129), REG_BINARY, FALSE},
    {"LengthFieldBeyondTheData", Encipher(kPin, 100), REG_BINARY, FALSE},
    {"LengthFieldJustBeyond", Encipher(kPin, 13, 2), REG_BINARY, FALSE},
    {"LengthFieldHuge", Encipher(kPin, 0xFFFFFFFFu), REG_BINARY, FALSE},
    {"Truncated", Encipher(kPin, 5).substr(0, 5), REG_BINARY, FALSE},
    {"TooShortForTheLength", std::string("\x01\x02\x03", 3), REG_BINARY, FALSE},
    {"Empty", std::string(), REG_BINARY, FALSE},
    {"Dword", std::string("\x05\x00\x00\x00", 4), REG_DWORD, FALSE},
    {"OtherKey", Encipher(kPin, 5, 0, kIv), REG_BINARY, FALSE},
};
INSTANTIATE_TEST_SUITE_P(Values, CacheValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

struct SettingCase {
  const char* name;
  const char* valueName;  // the setting changed, or null to remove both
  std::string data;
  DWORD type;
};

class SettingTest : public PinCacheTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingTest, MalformedSettingsMeanAnEmptyCache) {
  const SettingCase& c = GetParam();
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginElsewhere();
  WriteCache(SlotName(1), Encipher(kPin, 5));
  if (c.valueName != nullptr) {
    WriteSetting(c.valueName, c.data, c.type);
  } else {
    HKEY hKey = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &hKey),
              ERROR_SUCCESS);
    RegDeleteValueA(hKey, "PinCacheKey");
    RegDeleteValueA(hKey, "PinCacheIV");
    RegCloseKey(hKey);
  }
  DWORD length = 0;
  EXPECT_FALSE(slot->ReadSecurityValue(SlotName(1).c_str(), nullptr, &length));
  EXPECT_FALSE(slot->LoginFromCache());
}

const SettingCase kSettingCases[] = {
    {"Missing", nullptr, "", REG_BINARY},
    {"KeyAsText", "PinCacheKey", Bytes(kKey, 8), REG_SZ},
    {"KeyTooShort", "PinCacheKey", Bytes(kKey, 7), REG_BINARY},
    {"KeyTooLong", "PinCacheKey", Bytes(kKey, 8) + "x", REG_BINARY},
    {"IvAsDword", "PinCacheIV", Bytes(kIv, 4), REG_DWORD},
};
INSTANTIATE_TEST_SUITE_P(Settings, SettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST_F(PinCacheTest, InvalidSessionHandleIsReplacedOnce) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginElsewhere();
  WriteCache(SlotName(1), Encipher(kPin, 5));
  CK_SESSION_HANDLE old = slot->m_hSession;
  ASSERT_EQ(PKCS11_ENTRY(Functions(), C_CloseSession)(old), CKR_OK);
  EXPECT_TRUE(slot->LoginFromCache());
  EXPECT_NE(slot->m_hSession, 0u);
  EXPECT_NE(slot->m_hSession, old);
  CK_SESSION_INFO info = {};
  ASSERT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
  EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RW_SESSION | CKF_SERIAL_SESSION));

  ASSERT_EQ(PKCS11_ENTRY(Functions(), C_CloseSession)(slot->m_hSession), CKR_OK);
  ASSERT_EQ(control.FailNextCall("C_OpenSession", CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_FALSE(slot->LoginFromCache());
  EXPECT_EQ(slot->m_hSession, 0u);
}

TEST_F(PinCacheTest, CheckCachedLoginAgainstTheRememberedPin) {
  struct {
    const char* name;
    const char* cached;  // null: no value
    DWORD expected;
  } cases[] = {{"same", kPin, 1}, {"missing", nullptr, 1}, {"differs", "7Q9z5", 0}, {"prefix", "7Q9z", 0}};
  std::shared_ptr<CSlot> slot = PresentSlot();
  for (const auto& c : cases) {
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSecurityKey, 0, KEY_SET_VALUE, &hKey) == ERROR_SUCCESS) {
      RegDeleteValueA(hKey, SlotName(1).c_str());
      RegCloseKey(hKey);
    }
    if (c.cached) WriteCache(SlotName(1), Encipher(c.cached, static_cast<uint32_t>(strlen(c.cached))));
    ASSERT_TRUE(slot->LoginAsUser(kPin, 5));
    EXPECT_EQ(slot->CheckCachedLogin(), c.expected) << c.name;
    EXPECT_EQ(slot->m_loggedIn, c.expected) << c.name;
    CK_SESSION_INFO info = {};
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
    EXPECT_EQ(info.state == 1 || info.state == 3, c.expected == 1) << c.name << ": the session is logged out";
  }
}

TEST_F(PinCacheTest, CheckCachedLoginChecksTheSerialValueToo) {
  std::shared_ptr<CSlot> slot = PresentSlot("Orvik2200TZ");
  SetSerialKeyed(1);
  WriteCache(SlotName(1), Encipher(kPin, 5));
  WriteCache(SerialName(kSerial16), Encipher("other", 5));
  ASSERT_TRUE(slot->LoginAsUser(kPin, 5));
  EXPECT_EQ(slot->CheckCachedLogin(), 0u);
}

TEST_F(PinCacheTest, CheckCachedLoginNeverLogsASlotIn) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginElsewhere();
  WriteCache(SlotName(1), Encipher(kPin, 5));
  ArmCallCount("C_GetSessionInfo", 0);
  EXPECT_EQ(slot->CheckCachedLogin(), 0u);
  CK_SESSION_INFO info = {};
  EXPECT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(slot->m_hSession, &info), kProbe) << "the library was asked";
}

TEST_F(PinCacheTest, LoginGoneFromTheSessionEndsTheSlotsLogin) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  ASSERT_TRUE(slot->LoginAsUser(kPin, 5));
  ASSERT_EQ(PKCS11_ENTRY(Functions(), C_Logout)(slot->m_hSession), CKR_OK);
  EXPECT_EQ(slot->CheckCachedLogin(), 0u);
  EXPECT_EQ(slot->m_loggedIn, 0u);
}

}  // namespace
