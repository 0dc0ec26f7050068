// Slot enumeration, lookups, token information and login against the
// simulated token library.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "token_test_util.h"

using namespace tokentest;

namespace {

class SlotMgrTest : public TokenTest {};

TEST_F(SlotMgrTest, ReaderNamesAreTrimmedAndMatchedExactly) {
  ConfigureLog();
  AddSlot(1, "Reader A", false);
  AddSlot(2, std::string(64, ' '), false);
  AddSlot(3, "  Lead blanks", false);
  ASSERT_TRUE(InitWithoutMonitor());

  struct {
    CK_SLOT_ID slot;
    const char* readerName;
  } expected[] = {{1, "Reader A"}, {2, " "}, {3, "  Lead blanks"}};
  for (const auto& e : expected) {
    ASSERT_NE(Manager()->GetSlot(e.slot), nullptr);
    EXPECT_EQ(Manager()->GetSlot(e.slot)->GetReaderName(), e.readerName);
    EXPECT_EQ(CountOf(ReadLog(), std::string("ReaderName: [") + e.readerName + "]"), 1);
  }

  struct {
    const char* name;
    CK_SLOT_ID found;  // 0: none
  } lookups[] = {{"Reader A", 1}, {"reader a", 0}, {"Reader A ", 0}, {"Reader", 0}, {" ", 2}, {"", 0}};
  for (const auto& l : lookups) {
    std::shared_ptr<CSlot> slot = Manager()->FindSlotByReaderName(l.name);
    EXPECT_EQ(slot ? slot->m_slotId : 0u, l.found) << "'" << l.name << "'";
  }
  EXPECT_EQ(Manager()->GetSlot(99), nullptr);
}

TEST_F(SlotMgrTest, DefaultAndFirstPresentSlot) {
  struct Case {
    bool token1, token2;
    CK_SLOT_ID defaultSlot, firstPresent;  // 0: null
    DWORD presentCount;
  } cases[] = {{true, true, 1, 1, 2}, {false, true, 2, 2, 1}, {false, false, 1, 0, 0}};
  AddSlot(1, "Reader 1", true);
  AddSlot(2, "Reader 2", true);
  ASSERT_TRUE(InitWithoutMonitor());
  for (const Case& c : cases) {
    if (!c.token1) control.RemoveToken(1);
    if (!c.token2) control.RemoveToken(2);
    ASSERT_TRUE(InitWithoutMonitor());  // an emptied slot gets an object without a token
    std::shared_ptr<CSlot> def = Manager()->GetDefaultSlot();
    std::shared_ptr<CSlot> first = Manager()->GetFirstPresentSlot();
    EXPECT_EQ(def ? def->m_slotId : 0u, c.defaultSlot);
    EXPECT_EQ(first ? first->m_slotId : 0u, c.firstPresent);
    EXPECT_EQ(Manager()->GetPresentTokenCount(), c.presentCount);
  }
}

TEST_F(SlotMgrTest, EmptyTableHasNoDefaultSlot) {
  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_TRUE(Manager()->GetSlots().empty());
  EXPECT_EQ(Manager()->GetDefaultSlot(), nullptr);
  EXPECT_EQ(Manager()->GetFirstPresentSlot(), nullptr);
}

// The object of a token that stayed is kept with its session and login; a
// token that came, changed or lost its session gets a new object.
TEST_F(SlotMgrTest, ReenumerationKeepsTheObjectOfATokenThatStayed) {
  AddSlot(1, "Reader 1", true);
  AddSlot(2, "Reader 2", false);
  AddSlot(3, "Reader 3", true);
  ASSERT_TRUE(InitWithoutMonitor());
  std::shared_ptr<CSlot> old1 = Manager()->GetSlot(1);
  std::shared_ptr<CSlot> old2 = Manager()->GetSlot(2);
  std::shared_ptr<CSlot> old3 = Manager()->GetSlot(3);
  ASSERT_TRUE(old1 && old2 && old3);
  ASSERT_TRUE(old1->LoginAsUser("1234", 4));
  CK_SESSION_HANDLE session1 = old1->m_hSession;
  CK_SESSION_HANDLE session3 = old3->m_hSession;

  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_EQ(Manager()->GetSlot(1), old1);
  EXPECT_EQ(Manager()->GetSlot(2), old2) << "still empty";
  EXPECT_EQ(old1->m_hSession, session1);
  EXPECT_EQ(old1->m_loggedIn, 1u);

  // Slot 2 gets a token, slot 3 another token in the same session's place.
  ASSERT_EQ(control.InsertToken(2), CKR_OK);
  ASSERT_EQ(control.SetTokenFlags(2, 0x1), CKR_OK);
  ASSERT_EQ(control.SetText(3, TSIM_TOKEN_SERIAL, "0000000000000042", 16), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_EQ(Manager()->GetSlot(1), old1);
  std::shared_ptr<CSlot> new2 = Manager()->GetSlot(2);
  EXPECT_NE(new2, old2);
  EXPECT_TRUE(new2->m_tokenPresent);
  EXPECT_NE(new2->m_hSession, 0u);
  std::shared_ptr<CSlot> new3 = Manager()->GetSlot(3);
  EXPECT_NE(new3, old3);
  EXPECT_NE(new3->m_hSession, session3);

  // Slot 1's token out and in again: its session ended with it.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_EQ(control.InsertToken(1), CKR_OK);
  ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  std::shared_ptr<CSlot> new1 = Manager()->GetSlot(1);
  EXPECT_NE(new1, old1);
  EXPECT_TRUE(new1->m_tokenPresent);
  EXPECT_EQ(new1->m_loggedIn, 0u);
}

// A replaced object is let go by its last holder without a lock or a library
// call; its session is closed afterwards, by the manager, exactly once.
TEST_F(SlotMgrTest, ReplacedSlotsSessionIsClosedAfterItsLastHolderLetsGo) {
  AddSlot(1, "Reader 1", true);
  ASSERT_TRUE(InitWithoutMonitor());
  std::shared_ptr<CSlot> held = Manager()->GetSlot(1);
  ASSERT_TRUE(held->LoginAsUser("1234", 4));
  CK_SESSION_HANDLE oldSession = held->m_hSession;
  std::weak_ptr<CSlot> watch = held;
  ASSERT_EQ(control.SetText(1, TSIM_TOKEN_SERIAL, "0000000000000042", 16), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  ASSERT_FALSE(watch.expired()) << "still held here";
  CK_FUNCTION_LIST* f = Functions();
  CK_SESSION_INFO info = {};
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(oldSession, &info), CKR_OK) << "closed while still held";

  ArmCallCount("C_CloseSession", 0);
  ArmCallCount("C_Logout", 0);
  // Another thread holds the provider lock meanwhile: a release that took it
  // would never end.
  std::atomic<bool> locked{false}, released{false};
  std::thread holder([&] {
    CCsLock lock(&g_csProvider);
    locked = true;
    while (!released.load()) std::this_thread::yield();
  });
  while (!locked.load()) std::this_thread::yield();
  held.reset();
  released = true;
  holder.join();
  EXPECT_TRUE(watch.expired());
  CK_SESSION_HANDLE session = Manager()->GetSlot(1)->m_hSession;
  EXPECT_EQ(PKCS11_ENTRY(f, C_CloseSession)(0xFFFFu), kProbe) << "the release closed a session";
  EXPECT_EQ(PKCS11_ENTRY(f, C_Logout)(session), kProbe) << "the release logged out";

  CSlotMgr::CloseRetiredSessions();
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(oldSession, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(session, &info), CKR_OK);
  ArmCallCount("C_CloseSession", 0);
  CSlotMgr::CloseRetiredSessions();
  EXPECT_EQ(PKCS11_ENTRY(f, C_CloseSession)(0xFFFFu), kProbe) << "closed twice";
}

// A slot's session handle that the token ended and gave to a session on
// another slot (a token taken out and put back between two looks of the
// monitor) is not the slot's: the replaced object must not close it.
TEST_F(SlotMgrTest, AHandleNowOfAnotherSlotIsNotClosedWithTheReplacedObject) {
  AddSlot(1, "Reader 1", true);
  AddSlot(2, "Reader 2", true);
  ASSERT_TRUE(InitWithoutMonitor());
  CK_FUNCTION_LIST* f = Functions();
  CK_SESSION_HANDLE other = 0;
  ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(2, CKF_SERIAL_SESSION, NULL, NULL, &other), CKR_OK);
  {
    std::shared_ptr<CSlot> slot1 = Manager()->GetSlot(1);
    CCsLock lock(&g_csProvider);
    ASSERT_EQ(PKCS11_ENTRY(f, C_CloseSession)(slot1->m_hSession), CKR_OK);
    slot1->m_hSession = other;
  }
  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_NE(Manager()->GetSlot(1)->m_hSession, other);
  CSlotMgr::CloseRetiredSessions();
  CK_SESSION_INFO info = {};
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(other, &info), CKR_OK) << "another slot's session was closed";
  PKCS11_ENTRY(f, C_CloseSession)(other);
}

// The second C_GetSlotList fails when a slot appeared after the count
// (CKR_BUFFER_TOO_SMALL, the list unfilled): nothing is enumerated.
TEST_F(SlotMgrTest, FailedSecondSlotListLeavesTheTable) {
  ConfigureLog();
  AddSlot(0, "Reader 0", true);
  AddSlot(1, "Reader 1", true);
  ASSERT_TRUE(InitWithoutMonitor());
  CSlotMap before = Manager()->GetSlots();
  ASSERT_EQ(before.size(), 2u);
  int logged = CountOf(ReadLog(), "ReaderName: [");

  ASSERT_EQ(control.FailCall("C_GetSlotList", CKR_BUFFER_TOO_SMALL, 1, 1), CKR_OK);
  ArmCallCount("C_GetSlotInfo", 0);
  EXPECT_TRUE(InitWithoutMonitor());
  CK_SLOT_INFO info = {};
  EXPECT_EQ(PKCS11_ENTRY(Functions(), C_GetSlotInfo)(0, &info), kProbe) << "a slot was enumerated";
  EXPECT_EQ(Manager()->GetSlots(), before);
  EXPECT_EQ(CountOf(ReadLog(), "ReaderName: ["), logged);
}

TEST_F(SlotMgrTest, SlotWhoseInfoFailsIsSkipped) {
  AddSlot(1, "Reader 1", true);
  AddSlot(2, "Reader 2", true);
  ASSERT_EQ(control.FailNextCall("C_GetSlotInfo", CKR_DEVICE_ERROR), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_EQ(Manager()->GetSlot(1), nullptr);
  EXPECT_NE(Manager()->GetSlot(2), nullptr);
}

TEST_F(SlotMgrTest, LaterInitPicksUpNewSlots) {
  ASSERT_TRUE(InitWithoutMonitor());
  AddSlot(5, "Late reader", false);
  ASSERT_TRUE(InitWithoutMonitor());
  EXPECT_NE(Manager()->GetSlot(5), nullptr);
}

class SlotTest : public TokenTest {
 protected:
  std::shared_ptr<CSlot> PresentSlot(const std::string& label = "Token", const std::string& pin = "1234") {
    AddSlot(1, "Reader 1", true, label, pin);
    EXPECT_TRUE(InitWithoutMonitor());
    std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
    EXPECT_TRUE(slot && slot->m_tokenPresent);
    return slot;
  }

  // Another component of the process logs the token in as the security
  // officer, so a user login answers CKR_USER_ANOTHER_ALREADY_LOGGED_IN.
  CK_SESSION_HANDLE LoginSoElsewhere(CK_SLOT_ID id) {
    EXPECT_EQ(control.SetPin(id, 0 /* CKU_SO */, "0000", 4), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(id, 6, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR soPin[] = {'0', '0', '0', '0'};
    EXPECT_EQ(PKCS11_ENTRY(Functions(), C_Login)(session, 0, soPin, 4), CKR_OK);
    return session;
  }
};

TEST_F(SlotTest, LabelTrimming) {
  struct {
    std::string label;
    const char* expected;
  } cases[] = {{"My Token", "My Token"}, {std::string(32, ' '), ""}, {" lead", " lead"}, {std::string(32, 'x'), nullptr}};
  AddSlot(1, "Reader 1", true);
  ASSERT_TRUE(InitWithoutMonitor());
  for (const auto& c : cases) {
    ASSERT_EQ(control.SetText(1, TSIM_TOKEN_LABEL, c.label.data(), c.label.size()), CKR_OK);
    std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
    ASSERT_TRUE(slot->ReadTokenInfo());
    EXPECT_EQ(slot->GetLabel(), c.expected ? std::string(c.expected) : c.label);
  }
}

TEST_F(SlotTest, LabelIsReadWithoutWaitingForTheProviderLock) {
  std::shared_ptr<CSlot> slot = PresentSlot("Selectable");
  std::atomic<bool> locked{false}, done{false};
  std::thread holder([&] {
    CCsLock lock(&g_csProvider);  // as a PIN dialog on another thread does
    locked = true;
    while (!done.load()) std::this_thread::yield();
  });
  while (!locked.load()) std::this_thread::yield();
  EXPECT_EQ(slot->GetLabel(), "Selectable");
  EXPECT_EQ(slot->GetReaderName(), "Reader 1");
  done = true;
  holder.join();
}

TEST_F(SlotTest, BitZeroOfTheTokenFlagsOnlyEverSetsPresence) {
  AddSlot(1, "Reader 1", true);
  ASSERT_EQ(control.SetTokenFlags(1, 0), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
  EXPECT_FALSE(slot->m_tokenPresent);
  EXPECT_TRUE(slot->ReadTokenInfo());
  EXPECT_FALSE(slot->m_tokenPresent);
  AUX_PIN_INFO info = {};
  EXPECT_FALSE(slot->GetPinInfo(&info));

  ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  EXPECT_TRUE(slot->ReadTokenInfo());
  EXPECT_TRUE(slot->m_tokenPresent);
  ASSERT_EQ(control.SetTokenFlags(1, 0), CKR_OK);
  EXPECT_TRUE(slot->ReadTokenInfo());
  EXPECT_TRUE(slot->m_tokenPresent) << "a clear bit must not end the presence";
}

TEST_F(SlotTest, OwnSessionIsReadWrite) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  CK_SESSION_INFO info = {};
  ASSERT_EQ(PKCS11_ENTRY(Functions(), C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
  EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RW_SESSION | CKF_SERIAL_SESSION));
}

TEST_F(SlotTest, FailedOpenSessionLeavesTheTokenAbsent) {
  AddSlot(1, "Reader 1", true);
  ASSERT_EQ(control.FailNextCall("C_OpenSession", CKR_DEVICE_ERROR), CKR_OK);
  ASSERT_TRUE(InitWithoutMonitor());
  std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
  EXPECT_FALSE(slot->m_tokenPresent);
  EXPECT_EQ(slot->m_hSession, 0u);
}

TEST_F(SlotTest, RemovalKeepsLabelAndPinAndZeroesTokenInfo) {
  std::shared_ptr<CSlot> slot = PresentSlot("Kept label");
  ASSERT_TRUE(slot->LoginAsUser("1234", 4));
  slot->OnTokenRemoved();
  EXPECT_FALSE(slot->m_tokenPresent);
  EXPECT_EQ(slot->m_loggedIn, 0u);
  EXPECT_EQ(slot->m_hSession, 0u);
  EXPECT_EQ(slot->GetLabel(), "Kept label");
  EXPECT_TRUE(slot->m_rememberedPin.Equals("1234", 4));
  CK_TOKEN_INFO zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&slot->m_tokenInfo, &zero, sizeof(zero)), 0);
}

struct LoginCase {
  const char* name;
  const char* tokenPin;
  const char* pin;
  DWORD pinLength;
  BOOL result;
  const char* remembered;  // after a first good login with tokenPin
};

class LoginTest : public SlotTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, LoginAndRememberedPin) {
  const LoginCase& c = GetParam();
  std::shared_ptr<CSlot> slot = PresentSlot("Token", c.tokenPin);
  ASSERT_TRUE(slot->LoginAsUser(c.tokenPin, strlen(c.tokenPin)));
  slot->Logout();
  EXPECT_EQ(slot->LoginAsUser(c.pin, c.pinLength), c.result);
  EXPECT_EQ(slot->m_loggedIn, c.result ? 1u : 0u);
  EXPECT_STREQ(slot->m_rememberedPin.Data(), c.remembered);
}

const LoginCase kLoginCases[] = {
    {"Right", "1234", "1234", 4, TRUE, "1234"},
    {"WrongKeepsRemembered", "1234", "9999", 4, FALSE, "1234"},
    {"LengthShorterThanText", "12", "1234", 2, TRUE, "1234"},
    // C_Login gets the given length, NUL bytes included.
    {"LengthLongerThanText", "12", "12\0" "9", 4, FALSE, "12"},
};
INSTANTIATE_TEST_SUITE_P(Pins, LoginTest, ::testing::ValuesIn(kLoginCases),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// A logged-in token does not look at the PIN (C_Login answers
// CKR_USER_ALREADY_LOGGED_IN). The PIN the slot logged in with stands as it
// is; any other goes to the token, and a wrong one fails with the token's
// code, costs a try and leaves the token logged out.
TEST_F(SlotTest, PinOnALoggedInTokenIsCheckedByTheToken) {
  struct Case {
    const char* name;
    bool slotLoggedIn;  // else another session of the process logged in
    const char* pin;
    BOOL result;
    CK_RV rv;
    int triesLost;
    bool loggedInAfter;
    const char* remembered;
  } cases[] = {
      {"slot's own PIN", true, "1234", TRUE, CKR_OK, 0, true, "1234"},
      {"right PIN, logged in elsewhere", false, "1234", TRUE, CKR_OK, 0, true, "1234"},
      {"wrong PIN, slot logged in", true, "5678", FALSE, CKR_PIN_INCORRECT, 1, false, "1234"},
      {"wrong PIN, logged in elsewhere", false, "5678", FALSE, CKR_PIN_INCORRECT, 1, false, ""},
  };
  AddSlot(1, "Reader 1", true, "Token", "1234");
  CK_FUNCTION_LIST* f = Functions();
  CK_SESSION_HANDLE other = 0;
  ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, 6, nullptr, nullptr, &other), CKR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(InitWithoutMonitor());
    std::shared_ptr<CSlot> slot = Manager()->GetSlot(1);
    slot->Logout();
    slot->m_rememberedPin.Clear();
    if (c.slotLoggedIn) {
      ASSERT_TRUE(slot->LoginAsUser("1234", 4));
    } else {
      CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
      ASSERT_EQ(PKCS11_ENTRY(f, C_Login)(other, CKU_USER, pin, 4), CKR_OK);
    }
    AUX_PIN_INFO before = {}, after = {};
    ASSERT_TRUE(slot->GetPinInfo(&before));
    if (c.slotLoggedIn && c.result) {
      ArmCallCount("C_Logout", 0);
      ArmCallCount("C_Login", 0);
    }

    CK_RV rv = 0xFFFFFFFFu;
    EXPECT_EQ(slot->LoginAsUser(c.pin, 4, &rv), c.result);
    EXPECT_EQ(rv, c.rv);
    if (c.slotLoggedIn && c.result) {
      EXPECT_EQ(PKCS11_ENTRY(f, C_Logout)(0xFFFFu), kProbe) << "the token was asked";
      EXPECT_EQ(PKCS11_ENTRY(f, C_Login)(0xFFFFu, CKU_USER, nullptr, 0), kProbe) << "the PIN went to the token";
    }
    ASSERT_TRUE(slot->GetPinInfo(&after));
    EXPECT_EQ(before.bUserPinTriesLeft - after.bUserPinTriesLeft, c.triesLost);
    CK_SESSION_INFO info = {};
    ASSERT_EQ(PKCS11_ENTRY(f, C_GetSessionInfo)(slot->m_hSession, &info), CKR_OK);
    EXPECT_EQ(info.state == CKS_RW_USER_FUNCTIONS, c.loggedInAfter);
    EXPECT_EQ(slot->m_loggedIn, c.result ? 1u : 0u);
    EXPECT_STREQ(slot->m_rememberedPin.Data(), c.remembered);
    ASSERT_EQ(control.SetPin(1, CKU_USER, "1234", 4), CKR_OK);
  }
}

TEST_F(SlotTest, AnotherUserLoggedInIsLoggedOutOnceAndRetriedOnce) {
  ConfigureLog();
  std::shared_ptr<CSlot> slot = PresentSlot();
  CK_SESSION_HANDLE other = LoginSoElsewhere(1);
  ArmCallCount("C_Logout", 1);
  ArmCallCount("C_Login", 2);  // the one answered 0x104 and the retry
  EXPECT_TRUE(slot->LoginAsUser("1234", 4));
  EXPECT_EQ(slot->m_loggedIn, 1u);
  EXPECT_EQ(CountOf(ReadLog(), "CSlot::LoginAsUser C_Login 0x00000104"), 1);

  CK_FUNCTION_LIST* f = Functions();
  EXPECT_EQ(PKCS11_ENTRY(f, C_Logout)(other), kProbe) << "exactly one C_Logout";
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  EXPECT_EQ(PKCS11_ENTRY(f, C_Login)(slot->m_hSession, 1, pin, 4), kProbe) << "exactly two C_Login";
}

TEST_F(SlotTest, SecondAnotherUserAnswerFails) {
  ConfigureLog();
  std::shared_ptr<CSlot> slot = PresentSlot();
  ASSERT_EQ(control.FailCall("C_Login", CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 0, 2), CKR_OK);
  EXPECT_FALSE(slot->LoginAsUser("1234", 4));
  EXPECT_EQ(slot->m_loggedIn, 0u);
  EXPECT_EQ(slot->m_rememberedPin.Length(), 0u);
  EXPECT_EQ(CountOf(ReadLog(), "CSlot::LoginAsUser C_Login 0x00000104"), 1);
}

TEST_F(SlotTest, RefusedLogoutAfterAnotherUserEndsTheLogin) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  LoginSoElsewhere(1);
  ASSERT_EQ(control.FailNextCall("C_Logout", CKR_DEVICE_ERROR), CKR_OK);
  ArmCallCount("C_Login", 1);
  EXPECT_FALSE(slot->LoginAsUser("1234", 4));
  EXPECT_EQ(slot->m_loggedIn, 0u);
  CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  EXPECT_EQ(PKCS11_ENTRY(Functions(), C_Login)(slot->m_hSession, 1, pin, 4), kProbe) << "no retry";
}

TEST_F(SlotTest, LogoutAndLogoutSession) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  EXPECT_TRUE(slot->LogoutSession()) << "not logged in answers CKR_USER_NOT_LOGGED_IN";
  ASSERT_TRUE(slot->LoginAsUser("1234", 4));
  EXPECT_TRUE(slot->LogoutSession());
  EXPECT_EQ(slot->m_loggedIn, 1u) << "LogoutSession leaves the flag";
  ASSERT_EQ(control.FailNextCall("C_Logout", CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_FALSE(slot->LogoutSession());
  EXPECT_TRUE(slot->Logout());
  EXPECT_EQ(slot->m_loggedIn, 0u);
}

TEST_F(SlotTest, PinInfo) {
  std::shared_ptr<CSlot> slot = PresentSlot();
  ASSERT_EQ(control.SetPinTries(1, 1, 3, 10), CKR_OK);
  AUX_PIN_INFO info;
  memset(&info, 0xEE, sizeof(info));
  ASSERT_TRUE(slot->GetPinInfo(&info));
  EXPECT_EQ(info.bUserPinTriesLeft, 3);
  ASSERT_EQ(control.FailNextCall("E_GetPinInfo", CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_FALSE(slot->GetPinInfo(&info));
}

}  // namespace
