// The login policy before private-key use, on a context built over a slot of
// the simulated token: the slot's own login, the PIN cache as the machine's
// "isCachePin" allows it, and the PIN dialog, which silent contexts and
// contexts without a container never see.
#include "pin_cache_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContextTokenFixture.h"
#include "LoginCodes.h"

using namespace ctxtest;

namespace {

typedef CCspContextTestAccess Access;

const Operation kLoginMgr = [](CCspContext* p) { return Access::LoginWithUIMgr(p); };
const Operation kLoginUI = [](CCspContext* p) { return Access::LoginWithUI(p); };
const Operation kReLogin = [](CCspContext* p) { return Access::ReLoginWithUI(p); };

const char kNotAuthenticated[] = "return SCARD_W_CARD_NOT_AUTHENTICATED";

class LoginPolicyTest : public ContextTokenTest {
 protected:
  // Another component of the process logs the token in, so a PIN cached
  // for the slot can serve (the cache is tried on a logged-in session).
  void LoginElsewhere() {
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(kSlot, 6, nullptr, nullptr, &session), CKR_OK);
    std::string pin = kPin;
    CK_RV rv = PKCS11_ENTRY(Functions(), C_Login)(session, 1, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
    ASSERT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN);
  }

  // Whether the token is logged in, seen from a session of its own.
  bool TokenLoggedIn() {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(kSlot, 6, nullptr, nullptr, &session), CKR_OK);
    CK_SESSION_INFO info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(session, &info), CKR_OK);
    PKCS11_ENTRY(Functions(), C_CloseSession)(session);
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
  }

  void LoginSlot() { ASSERT_TRUE(Slot()->LoginAsUser(kPin, 8)); }
};

std::vector<std::string> DebugOutput() { return winsub::CapturedDebugOutput(); }

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line == text) return true;
  return false;
}

// The position of text in the log after `from`, or npos.
size_t LogFind(const std::string& text, size_t from = 0) { return tokentest::ReadLog().find(text, from); }

// No token to log in to: every operation says so, and no dialog opens.
TEST_F(LoginPolicyTest, SlotNotInTheTableOrAbsentTokenFailsWithNoSmartCard) {
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "token removed" : "slot not in the table");
    if (removed) {
      context->m_slotId = kSlot;
      ASSERT_EQ(control.RemoveToken(kSlot), CKR_OK);
      Slot()->OnTokenRemoved();
    } else {
      context->m_slotId = 99;
    }
    for (const Operation& op : {kLoginMgr, kLoginUI, kReLogin}) {
      Outcome outcome = RunWithoutDialog(op);
      EXPECT_FALSE(outcome.result);
      EXPECT_EQ(outcome.error, (DWORD)SCARD_E_NO_SMARTCARD);
    }
  }
}

TEST_F(LoginPolicyTest, LoggedInSlotServesSilentContextsAndThoseWithoutContainer) {
  LoginSlot();
  struct {
    BYTE hasContainer, silent;
  } cases[] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "container " << int(c.hasContainer) << " silent " << int(c.silent));
    context->m_bHasContainer = c.hasContainer;
    context->m_bSilent = c.silent;
    Outcome outcome = RunWithoutDialog(kLoginMgr);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.error, kUntouched);
  }
}

TEST_F(LoginPolicyTest, SilentOrContainerlessContextIsNotAuthenticatedWithoutTryingTheCache) {
  // A cached PIN that would log in is there, and is not tried.
  pincache::CachePin(kSlot, kPin);
  LoginElsewhere();
  struct {
    const char* what;
    BYTE hasContainer, silent;
  } cases[] = {{"silent container context", 1, 1}, {"verification context without container", 0, 0}};
  size_t from = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    context->m_bHasContainer = c.hasContainer;
    context->m_bSilent = c.silent;
    Outcome outcome = RunWithoutDialog(kLoginMgr);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
    EXPECT_EQ(Slot()->m_loggedIn, 0u);
    size_t report = LogFind(kNotAuthenticated, from);
    ASSERT_NE(report, std::string::npos);
    size_t code = LogFind(ReturnText(SCARD_W_CARD_NOT_AUTHENTICATED), report);
    ASSERT_NE(code, std::string::npos);
    from = code + 1;
  }
}

TEST_F(LoginPolicyTest, NoSettingsKeyMeansTheCacheIsOn) {
  EXPECT_TRUE(Access::IsPinCacheOn());
  pincache::WriteSetting("isCachePin", std::string("0", 2), REG_SZ);
  EXPECT_FALSE(Access::IsPinCacheOn());
  // The setting is read in the 32-bit view only.
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pincache::kSettingsKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "isCachePin", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_FALSE(Access::IsPinCacheOn());
}

struct SettingCase {
  const char* what;
  DWORD type;  // 0: no value
  std::string data;
  bool cacheOn;
};

std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

TEST_F(LoginPolicyTest, IsCachePinChoosesBetweenTheCacheAndTheDialog) {
  const SettingCase cases[] = {
      {"no value", 0, "", true},
      {"text 0", REG_SZ, std::string("0", 2), false},
      {"text 1", REG_SZ, std::string("1", 2), true},
      {"text 2", REG_SZ, std::string("2", 2), true},
      {"empty text", REG_SZ, std::string("", 1), true},
      {"text abc", REG_SZ, std::string("abc", 4), false},
      {"blank and 0", REG_SZ, std::string(" 0", 3), false},
      {"2^32 is not 0", REG_SZ, std::string("4294967296", 11), true},
      {"REG_DWORD 0 reads as an empty text", REG_DWORD, Dword(0), true},
      {"REG_DWORD 1 reads as the character 0x01", REG_DWORD, Dword(1), false},
      {"260 digits fill the buffer without a NUL", REG_BINARY, std::string(260, '1'), true},
      {"261 bytes do not fit", REG_BINARY, std::string(261, '0'), true},
  };
  pincache::CachePin(kSlot, kPin);
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Slot()->Logout();
    LoginElsewhere();
    if (c.type != 0) pincache::WriteSetting("isCachePin", c.data, c.type);
    EXPECT_EQ(Access::IsPinCacheOn(), c.cacheOn ? TRUE : FALSE);
    Outcome outcome;
    if (c.cacheOn) {
      outcome = RunWithoutDialog(kLoginMgr);
      EXPECT_TRUE(outcome.result);
      EXPECT_EQ(Slot()->m_loggedIn, 1u);
    } else {
      outcome = RunWithDialog(kLoginMgr, Cancel);
      EXPECT_FALSE(outcome.result);
      EXPECT_EQ(outcome.error, (DWORD)CSP_E_LOGIN_CANCELLED);
    }
  }
}

TEST_F(LoginPolicyTest, DialogLogsInOrIsCancelled) {
  Outcome outcome = RunWithDialog(kLoginMgr, EnterPin);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(Slot()->m_loggedIn, 1u);
  EXPECT_TRUE(TokenLoggedIn());
  // The PIN typed reaches neither the log nor the debugger.
  EXPECT_EQ(LogFind(kPin), std::string::npos);
  for (const std::string& line : DebugOutput()) EXPECT_EQ(line.find(kPin), std::string::npos) << line;

  Slot()->Logout();
  outcome = RunWithDialog(kLoginMgr, Cancel);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)CSP_E_LOGIN_CANCELLED);
  EXPECT_TRUE(Contains(DebugOutput(), "==================user cancle login3"));
  EXPECT_NE(LogFind(ReturnText(CSP_E_LOGIN_CANCELLED)), std::string::npos);
  EXPECT_EQ(LogFind(kNotAuthenticated), std::string::npos);
  EXPECT_FALSE(TokenLoggedIn());
}

TEST_F(LoginPolicyTest, ReLoginLogsOutAndAsksEvenASilentContext) {
  context->m_bSilent = 1;
  context->m_bHasContainer = 0;
  LoginSlot();
  Outcome outcome = RunWithDialog(kReLogin, [this](HWND hDlg) {
    // The token was logged out before the dialog showed.
    EXPECT_FALSE(TokenLoggedIn());
    EnterPin(hDlg);
  });
  EXPECT_TRUE(outcome.result);
  EXPECT_TRUE(TokenLoggedIn());

  // A cancel is no login, whatever the cache holds.
  pincache::CachePin(kSlot, kPin);
  outcome = RunWithDialog(kReLogin, Cancel);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
  size_t report = LogFind(kNotAuthenticated);
  ASSERT_NE(report, std::string::npos);
  EXPECT_NE(LogFind(ReturnText(SCARD_W_CARD_NOT_AUTHENTICATED), report), std::string::npos);
  EXPECT_FALSE(TokenLoggedIn());
}

// With the slot monitor running, which sends the removal broadcast.
class LoginPolicyMonitorTest : public LoginPolicyTest {
 protected:
  void InitSlots() override {
    DrainSlotEvents();
    ASSERT_TRUE(Manager()->Init());
  }
};

TEST_F(LoginPolicyMonitorTest, TokenRemovedWhileTheDialogIsOpenIsACancel) {
  Outcome outcome =
      RunWithDialog(kLoginMgr, [this](HWND) { ASSERT_EQ(control.RemoveToken(kSlot), CKR_OK); });
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)CSP_E_LOGIN_CANCELLED);
}

}  // namespace
