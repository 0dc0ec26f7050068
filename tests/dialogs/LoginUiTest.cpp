// The PIN dialog with its keyboard hook: typing, editing, the login, the
// retry messages, the ways to cancel it, the token removal and the fall-back
// to plain entry when the hook cannot be installed.
#include <winsub_control.h>

#include <functional>
#include <vector>

#include "LoginUiFixture.h"
#include "MultiLanguage.h"

using namespace logintest;

namespace {

bool KeyIsDown(WORD vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Waits a few timer periods: for checks that something does not happen.
void LetTimerRun() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

TEST_F(LoginUiTest, HookTakesTheKeysAndTheTypedPinLogsIn) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Text(m_hDlg), "User-PIN verification");
  EXPECT_EQ(Text(Item(IDC_STATIC_TOKEN_NAME)), "Hello Alice's Token !");
  EXPECT_EQ(WinSubUiaGetFocus(), Item(IDC_EDIT_PIN));
  EXPECT_FALSE(LoginEnabled());
  Snapshot state = State();
  EXPECT_TRUE(state.hooked);
  EXPECT_TRUE(state.active);

  // A swallowed key reaches neither the keyboard state nor a window: Escape
  // does not cancel.
  ASSERT_TRUE(WinSubUiaKeyDown(VK_ESCAPE));
  EXPECT_FALSE(KeyIsDown(VK_ESCAPE));
  ASSERT_TRUE(WinSubUiaKeyUp(VK_ESCAPE));

  // Five characters and Enter or the keypad divide key: nothing happens.
  ASSERT_TRUE(WinSubUiaTypeText("12345\n"));
  ASSERT_TRUE(WinSubUiaPressKey(VK_DIVIDE));
  LetTimerRun();
  EXPECT_TRUE(IsWindow(m_hDlg));
  EXPECT_EQ(WinSubUiaWaitForMessageBox(m_hDlg, 0), nullptr);
  EXPECT_FALSE(LoginEnabled());

  ASSERT_TRUE(WinSubUiaTypeText("678"));
  EXPECT_TRUE(LoginEnabled());
  EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "********");
  state = State();
  EXPECT_EQ(state.realText, kPin);
  EXPECT_EQ(state.hookText, kPin);
  EXPECT_EQ(state.caret, 8);

  // The keypad divide key verifies as Enter does.
  ASSERT_TRUE(WinSubUiaPressKey(VK_DIVIDE));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);
  EXPECT_EQ(Manager()->GetSlot(kSlot)->m_loggedIn, 1u);

  // Nothing of the PIN stays in the process-wide state, and the hook is gone.
  EXPECT_EQ(g_loginUiDialog, nullptr);
  EXPECT_EQ(g_loginUiHook, nullptr);
  EXPECT_TRUE(g_loginUiString.IsEmpty());
  EXPECT_EQ(g_loginUiCaret, 0);
  WinSubUiaKeyDown(VK_ESCAPE);
  EXPECT_TRUE(KeyIsDown(VK_ESCAPE));
  WinSubUiaKeyUp(VK_ESCAPE);
}

// One step of the user.
struct Step {
  std::function<bool()> act;
};
Step Type(const char* text) {
  return {[text] { return WinSubUiaTypeText(text) != FALSE; }};
}
Step Press(WORD vk, int times = 1) {
  return {[vk, times] {
    for (int i = 0; i < times; ++i)
      if (!WinSubUiaPressKey(vk)) return false;
    return true;
  }};
}
Step With(WORD modifier, WORD vk) {
  return {[modifier, vk] {
    bool ok = WinSubUiaKeyDown(modifier) && WinSubUiaPressKey(vk);
    return WinSubUiaKeyUp(modifier) && ok;
  }};
}

struct EditCase {
  const char* what;
  std::vector<Step> steps;
  const char* pin;
  int caret;
};

TEST_F(LoginUiTest, HookBuildsThePinFromTheKeys) {
  const EditCase cases[] = {
      {"Left, Left and a letter: two places before the end", {Type("abcd"), Press(VK_LEFT, 2), Type("x")}, "abxcd", 3},
      {"Backspace removes the character before the caret", {Type("abcd"), Press(VK_LEFT), Press(VK_BACK)}, "abd", 2},
      {"Right stops at the end, Backspace at the start",
       {Type("ab"), Press(VK_RIGHT), Type("c"), Press(VK_LEFT, 4), Press(VK_BACK)},
       "abc",
       0},
      {"Shift gives capitals and the shifted characters; Shift+8 is a PIN character", {Type("aB*!(")}, "aB*!(", 5},
      {"the table's characters", {Type(";=,-./`[\\]'")}, ";=,-./`[\\]'", 11},
      {"the table's shifted characters", {Type(":+<_>?~{|}\"")}, ":+<_>?~{|}\"", 11},
      {"keypad digits, with Shift too", {Press(VK_NUMPAD1), With(VK_SHIFT, VK_NUMPAD2), Press(VK_NUMPAD0)}, "120", 3},
      {"Control is ignored: Control+V is v", {With(VK_CONTROL, 'V')}, "v", 1},
      {"space, Escape, Home and Delete add nothing",
       {Type("a b"), Press(VK_ESCAPE), Press(VK_HOME), Press(VK_DELETE)},
       "ab",
       2},
      {"a 21st character is swallowed; Backspace and the arrows still work",
       {Type("abcdefghij0123456789"), Type("k"), Press(VK_NUMPAD1), Type(";"), Press(VK_LEFT), Press(VK_BACK)},
       "abcdefghij012345679",
       18},
  };
  ASSERT_NE(Open(), nullptr);
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearEntry();
    for (const Step& step : c.steps) ASSERT_TRUE(step.act());
    ASSERT_TRUE(Idle());
    Snapshot state = State();
    EXPECT_EQ(state.hookText, c.pin);
    EXPECT_EQ(state.realText, c.pin);
    EXPECT_EQ(state.caret, c.caret);
    size_t length = strlen(c.pin);
    EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), std::string(length, '*'));
    DWORD start = 0, end = 0;
    ASSERT_TRUE(WinSubUiaGetEditSel(Item(IDC_EDIT_PIN), &start, &end));
    EXPECT_EQ(start, static_cast<DWORD>(c.caret));
    EXPECT_EQ(end, static_cast<DWORD>(c.caret));
    EXPECT_EQ(LoginEnabled(), length >= 6 && length <= 20);
  }
}

TEST_F(LoginUiTest, CapsLockOnAtTheStartAndToggledInTheDialog) {
  WinSubUiaSetKeyToggle(VK_CAPITAL, TRUE);
  ASSERT_NE(Open(), nullptr);
  // Upper case; Shift makes it lower, keeps the shifted characters, and
  // keypad digits stay digits.
  ASSERT_TRUE(WinSubUiaTypeText("aB!"));
  ASSERT_TRUE(WinSubUiaPressKey(VK_NUMPAD5));
  // Caps Lock is not swallowed: the keyboard's toggle follows it.
  ASSERT_TRUE(WinSubUiaPressKey(VK_CAPITAL));
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 0x01, 0);
  ASSERT_TRUE(WinSubUiaTypeText("c"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(State().hookText, "Ab!5c");
}

// A Shift that goes up while no hook watches: Shift+Tab leaves the edit, or
// the dialog ends with Shift held. What is typed after the hook is back is
// what the keys say, so the first Enter logs in and spends no try.
struct ShiftCase {
  const char* what;
  std::function<void()> arrange;  // ends with a dialog open
};

TEST_F(LoginUiTest, ShiftLetGoWithoutTheHookShiftsNothingAfterIt) {
  const ShiftCase cases[] = {
      {"Shift+Tab to the buttons, a click back into the edit",
       [this] {
         ASSERT_NE(Open(), nullptr);
         ASSERT_TRUE(WinSubUiaTypeText("1234"));
         ASSERT_TRUE(WinSubUiaKeyDown(VK_SHIFT));
         ASSERT_TRUE(WinSubUiaPressKey(VK_TAB));
         ASSERT_TRUE(WinSubUiaKeyUp(VK_SHIFT));
         ASSERT_TRUE(Idle());
         EXPECT_NE(WinSubUiaGetFocus(), Item(IDC_EDIT_PIN));
         EXPECT_FALSE(State().hooked);
         ASSERT_TRUE(WinSubUiaFocus(Item(IDC_EDIT_PIN)));
       }},
      {"a dialog cancelled with Shift held, then the next one",
       [this] {
         ASSERT_NE(Open(), nullptr);
         ASSERT_TRUE(WinSubUiaTypeText("12"));
         ASSERT_TRUE(WinSubUiaKeyDown(VK_SHIFT));
         ASSERT_TRUE(WinSubUiaClick(Item(IDCANCEL)));
         ASSERT_EQ(Finish(), IDCANCEL);
         ASSERT_TRUE(WinSubUiaKeyUp(VK_SHIFT));
         ASSERT_NE(Open(), nullptr);
         ASSERT_TRUE(WinSubUiaTypeText("1234"));
       }},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WinSubUiaTypeText("5678"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(State().realText, kPin);
    ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
    if (!WinSubUiaWaitForWindowGone(m_hDlg, kWaitMs)) {
      std::string text, title;
      UINT type = 0;
      if (ReadMessageBox(&text, &title, &type)) ADD_FAILURE() << "a try was spent: " << text;
    }
    EXPECT_EQ(Finish(), IDOK);
    EXPECT_EQ(m_getResult.load(), 1u);
    // A logged-in token takes any PIN: the next case starts logged out.
    Manager()->GetSlot(kSlot)->Logout();
  }
}

struct RetryCase {
  const char* what;
  std::function<void(Tovrap11Control&)> arrange;
  const char* message;
  UINT icon;
};

TEST_F(LoginUiTest, WrongPinShowsTheRetryStateAndTheDialogStaysOpen) {
  const CK_USER_TYPE user = 1;  // CKU_USER
  const RetryCase cases[] = {
      {"few tries left",
       [](Tovrap11Control& c) { c.SetPinTries(kSlot, user, 3, 10); },
       "PIN verification failed, check your PIN and re-input please! remain 2 times!",
       MB_ICONEXCLAMATION},
      {"last try left",
       [](Tovrap11Control& c) { c.SetPinTries(kSlot, user, 2, 10); },
       "PIN verification failed, check your PIN and re-input please!\n\nThis is the last chance, if the PIN still "
       "invalid, the token will be locked!",
       MB_ICONEXCLAMATION},
      {"locked now",
       [](Tovrap11Control& c) { c.SetPinTries(kSlot, user, 1, 10); },
       "Sorry, your token had been locked !\n\nContact your administrator!",
       MB_ICONHAND},
      {"locked together with the last try",
       [](Tovrap11Control& c) { c.SetPinFlags(kSlot, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY); },
       "Sorry, your token had been locked !\n\nContact your administrator!",
       MB_ICONHAND},
      {"no state flags", [](Tovrap11Control& c) { c.SetPinFlags(kSlot, 0); }, "PIN error, please re-input !",
       MB_ICONEXCLAMATION},
      {"no retry information",
       [](Tovrap11Control& c) { c.FailNextCall("E_GetPinInfo", CKR_DEVICE_ERROR); },
       "PIN error, please re-input !",
       MB_ICONEXCLAMATION},
  };
  ASSERT_NE(Open(), nullptr);
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(control.SetPinTries(kSlot, user, 10, 10), CKR_OK);
    ASSERT_EQ(control.SetPinFlags(kSlot, TSIM_PIN_FLAGS_DERIVED), CKR_OK);
    c.arrange(control);
    ASSERT_TRUE(WinSubUiaTypeText("87654321\n"));
    std::string text, title;
    UINT type = 0;
    ASSERT_TRUE(ReadMessageBox(&text, &title, &type));
    EXPECT_EQ(text, c.message);
    EXPECT_EQ(title, "PIN Verfication");
    EXPECT_EQ(type, MB_OK | c.icon);

    // The entry is empty and the hook is back for the next try.
    EXPECT_TRUE(IsWindow(m_hDlg));
    EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "");
    EXPECT_FALSE(LoginEnabled());
    Snapshot state = State();
    EXPECT_EQ(state.realText, "");
    EXPECT_EQ(state.hookText, "");
    EXPECT_EQ(state.caret, 0);
    EXPECT_TRUE(state.hooked);
    EXPECT_EQ(m_getResult.load(), 0xFFFFFFFFu) << "still in the dialog";
  }
  control.ClearFailures();
  ASSERT_EQ(control.SetPinTries(kSlot, user, 10, 10), CKR_OK);
  ASSERT_EQ(control.SetPinFlags(kSlot, TSIM_PIN_FLAGS_DERIVED), CKR_OK);
  ASSERT_TRUE(WinSubUiaTypeText("12345678\n"));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);
}

// Alt goes down while the focus is off the edit, and the edit gets it back
// with Alt held: an Alt pressed inside the edit is swallowed by the hook, so
// the keyboard state would not count it as held for the next key.
bool HoldAltIntoTheEdit(HWND hDlg) {
  return WinSubUiaFocus(::GetDlgItem(hDlg, IDCANCEL)) && WinSubUiaKeyDown(VK_MENU) &&
         WinSubUiaFocus(::GetDlgItem(hDlg, IDC_EDIT_PIN)) && WinSubUiaWaitForIdle(hDlg, kWaitMs);
}

// The counterpart: a release the hook swallows never reaches the key state,
// so Alt is let go while another control has the focus.
bool ReleaseAltOutsideTheEdit(HWND hDlg) {
  return WinSubUiaFocus(::GetDlgItem(hDlg, IDCANCEL)) && WinSubUiaKeyUp(VK_MENU) &&
         WinSubUiaFocus(::GetDlgItem(hDlg, IDC_EDIT_PIN)) && WinSubUiaWaitForIdle(hDlg, kWaitMs);
}

struct CancelCase {
  const char* what;
  std::function<bool(LoginUiTest&, HWND)> cancel;
};

TEST_F(LoginUiTest, CancelledByButtonAltCAndCloseBox) {
  const CancelCase cases[] = {
      {"Cancel button", [](LoginUiTest&, HWND hDlg) { return WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)) != FALSE; }},
      {"close box", [](LoginUiTest&, HWND hDlg) { return WinSubUiaClose(hDlg) != FALSE; }},
      {"Alt+C, after Alt+F4 was swallowed",
       [](LoginUiTest&, HWND hDlg) {
         bool ok = HoldAltIntoTheEdit(hDlg) && WinSubUiaPressKey(VK_F4) && WinSubUiaWaitForIdle(hDlg, kWaitMs) &&
                   IsWindow(hDlg) && WinSubUiaPressKey('C');
         return WinSubUiaKeyUp(VK_MENU) && ok;
       }},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(Open(), nullptr);
    // Every dialog starts with an empty entry, also after a cancelled one.
    EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "");
    EXPECT_EQ(State().caret, 0);
    ASSERT_TRUE(WinSubUiaTypeText("1234567"));
    ASSERT_TRUE(c.cancel(*this, m_hDlg));
    EXPECT_EQ(Finish(), IDCANCEL);
    EXPECT_EQ(m_getResult.load(), 0u);
    EXPECT_EQ(g_loginUiDialog, nullptr);
    EXPECT_EQ(g_loginUiHook, nullptr);
    EXPECT_TRUE(g_loginUiString.IsEmpty());
    EXPECT_TRUE(g_loginUiMap.empty());
  }
  EXPECT_EQ(Manager()->GetSlot(kSlot)->m_loggedIn, 0u);
}

// With the slot monitor running, which sends the removal broadcast.
class LoginUiMonitorTest : public LoginUiTest {
 protected:
  void InitSlots() override {
    DrainSlotEvents();
    ASSERT_TRUE(Manager()->Init());
  }
};

TEST_F(LoginUiMonitorTest, TokenRemovalBroadcastCancels) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("1234"));
  // Message id 0 is no removal.
  ::SendMessageA(m_hDlg, 0, 0, 0);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(IsWindow(m_hDlg));

  ASSERT_EQ(control.RemoveToken(kSlot), CKR_OK);
  EXPECT_EQ(Finish(), IDCANCEL);
  EXPECT_EQ(m_getResult.load(), 0u);
  EXPECT_TRUE(g_loginUiString.IsEmpty());
}

TEST_F(LoginUiTest, WithoutASlotNoGreetingAndNoLogin) {
  ASSERT_NE(Open(99), nullptr);
  EXPECT_EQ(Text(Item(IDC_STATIC_TOKEN_NAME)), "Token name unknown !");
  ASSERT_TRUE(WinSubUiaTypeText("12345678\n"));
  EXPECT_TRUE(LoginEnabled());
  ASSERT_TRUE(WinSubUiaClick(Item(IDOK)));
  LetTimerRun();
  EXPECT_TRUE(IsWindow(m_hDlg));
  EXPECT_EQ(WinSubUiaWaitForMessageBox(m_hDlg, 0), nullptr);
  ASSERT_TRUE(WinSubUiaClick(Item(IDCANCEL)));
  EXPECT_EQ(Finish(), IDCANCEL);
  EXPECT_EQ(m_getResult.load(), 0u);
}

TEST_F(LoginUiTest, HookThatCannotBeInstalledLeavesPlainEntry) {
  WinSubUiaSetHookInstallFails(TRUE);

  // The keys reach the edit, which masks them; Escape cancels.
  ASSERT_NE(Open(), nullptr);
  EXPECT_FALSE(State().hooked);
  ASSERT_TRUE(WinSubUiaTypeText("1234567\b"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "******");
  EXPECT_EQ(State().realText, "123456");
  EXPECT_TRUE(LoginEnabled());
  ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
  EXPECT_EQ(Finish(), IDCANCEL);

  // The Login button logs in with what the edit holds.
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText(kPin));
  ASSERT_TRUE(WinSubUiaClick(Item(IDOK)));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);

  // The next focus gain tries again.
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaFocus(Item(IDCANCEL)));
  WinSubUiaSetHookInstallFails(FALSE);
  ASSERT_TRUE(WinSubUiaFocus(Item(IDC_EDIT_PIN)));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(State().hooked);
  ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(IsWindow(m_hDlg));
  ASSERT_TRUE(WinSubUiaTypeText("12345678\n"));
  EXPECT_EQ(Finish(), IDOK);
}

// A hook that cannot be removed stays with the thread that installed it. The
// typed PIN is wiped all the same, and the next dialog, on another thread,
// installs a hook of its own and logs in, also when its own hooks cannot be
// removed either as the focus leaves the edit and comes back.
TEST_F(LoginUiTest, HookThatCannotBeRemovedLocksNoLaterDialogOut) {
  WinSubUiaSetHookRemovalFails(TRUE);
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("1234567"));
  ASSERT_TRUE(WinSubUiaClick(Item(IDCANCEL)));
  EXPECT_EQ(Finish(), IDCANCEL);
  EXPECT_TRUE(g_loginUiString.IsEmpty());
  EXPECT_EQ(g_loginUiDialog, nullptr);

  ASSERT_NE(Open(), nullptr);
  EXPECT_TRUE(State().hooked);
  ASSERT_TRUE(WinSubUiaTypeText("1234\t"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(WinSubUiaGetFocus(), Item(IDCANCEL));
  ASSERT_TRUE(WinSubUiaFocus(Item(IDC_EDIT_PIN)));
  ASSERT_TRUE(WinSubUiaTypeText("5678"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(State().realText, kPin);
  // Off the edit, the hooks left behind pass the keys on: Space presses Login.
  ASSERT_TRUE(WinSubUiaPressKey(VK_TAB));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(WinSubUiaGetFocus(), Item(IDOK));
  ASSERT_TRUE(WinSubUiaPressKey(VK_SPACE));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);
  WinSubUiaSetHookRemovalFails(FALSE);
}

// The thread of a dialog whose hook could not be removed lives on and answers
// its hook's calls, as a program's main thread does: that hook acts for no
// later dialog, so the keys reach the later dialog's buttons.
TEST_F(LoginUiTest, HookLeftOnALiveThreadPassesTheKeysOn) {
  std::atomic<DWORD> firstThread{0};
  WinSubUiaSetHookRemovalFails(TRUE);
  std::thread first([&firstThread] {
    firstThread = GetCurrentThreadId();
    {
      CCsLock lock(&g_csProvider);
      CProbeLoginUI dialog(kSlot);
      dialog.DoModal();
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  });
  HWND hFirst = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  bool firstGone = hFirst != nullptr && WinSubUiaWaitForIdle(hFirst, kWaitMs) &&
                   WinSubUiaClick(::GetDlgItem(hFirst, IDCANCEL)) && WinSubUiaWaitForWindowGone(hFirst, kWaitMs);
  EXPECT_TRUE(firstGone);
  WinSubUiaSetHookRemovalFails(FALSE);

  if (firstGone && Open() != nullptr) {
    // Tab removes this dialog's hook; Space then presses Login.
    EXPECT_TRUE(WinSubUiaTypeText("12345678\t"));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(WinSubUiaGetFocus(), Item(IDOK));
    EXPECT_TRUE(WinSubUiaPressKey(VK_SPACE));
    EXPECT_EQ(Finish(), IDOK);
    EXPECT_EQ(m_getResult.load(), 1u);
  }
  // WM_QUIT ends the first thread's loop, the modal one too if it still runs.
  while (firstThread.load() == 0) std::this_thread::yield();
  PostThreadMessageA(firstThread.load(), WM_QUIT, 0, 0);
  first.join();
}

TEST_F(LoginUiTest, TabMovesTheFocusToTheDefaultButtonAndRemovesTheHook) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("12\t"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(WinSubUiaGetFocus(), Item(IDCANCEL));
  EXPECT_FALSE(State().hooked);

  ASSERT_TRUE(WinSubUiaFocus(Item(IDC_EDIT_PIN)));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(State().hooked);
  ASSERT_TRUE(WinSubUiaTypeText("345678\t"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(WinSubUiaGetFocus(), Item(IDOK));
  EXPECT_FALSE(State().hooked);
  // Enter now presses Login, the default button.
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
  EXPECT_EQ(Finish(), IDOK);
}

TEST_F(LoginUiTest, AltOVerifiesAValidPinOnly) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("12345"));
  ASSERT_TRUE(HoldAltIntoTheEdit(m_hDlg));
  ASSERT_TRUE(WinSubUiaPressKey('O'));
  ASSERT_TRUE(WinSubUiaPressKey('L'));  // swallowed, as every other Alt key
  ASSERT_TRUE(ReleaseAltOutsideTheEdit(m_hDlg));
  LetTimerRun();
  EXPECT_TRUE(IsWindow(m_hDlg));
  EXPECT_EQ(State().hookText, "12345");

  ASSERT_TRUE(WinSubUiaTypeText("678"));
  ASSERT_TRUE(HoldAltIntoTheEdit(m_hDlg));
  ASSERT_TRUE(WinSubUiaPressKey('O'));
  EXPECT_EQ(Finish(), IDOK);
  WinSubUiaKeyUp(VK_MENU);
  EXPECT_EQ(m_getResult.load(), 1u);
}

// A paste reaches the edit while the hook is in use: the edit's masking
// keeps it, nothing refreshes the entry, a verification uses it, and the
// next key the hook handles puts the hook's own text back.
TEST_F(LoginUiTest, PasteWhileHookedIsVerifiedUntilTheNextKey) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("abcdef"));
  ASSERT_TRUE(Idle());
  ::SendMessageA(Item(IDC_EDIT_PIN), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("gh"));
  ASSERT_TRUE(Idle());
  Snapshot state = State();
  EXPECT_EQ(state.realText, "abcdefgh");
  EXPECT_EQ(state.hookText, "abcdef");
  EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "********");

  ASSERT_TRUE(WinSubUiaTypeText("x"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(State().realText, "abcdefx");

  // Login stays disabled after a paste that makes the text long enough: no
  // refresh ran.
  ClearEntry();
  ASSERT_TRUE(WinSubUiaTypeText("1234"));
  ASSERT_TRUE(Idle());
  ::SendMessageA(Item(IDC_EDIT_PIN), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("5678"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(State().realText, kPin);
  EXPECT_FALSE(LoginEnabled());

  // With Login enabled by six typed characters, the pasted rest is verified.
  ClearEntry();
  ASSERT_TRUE(WinSubUiaTypeText("123456"));
  ASSERT_TRUE(Idle());
  ::SendMessageA(Item(IDC_EDIT_PIN), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("78"));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(LoginEnabled());
  ASSERT_TRUE(WinSubUiaClick(Item(IDOK)));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);
}

// Texts of a language file: a greeting and a title are taken; a retry text
// whose conversions are not the one the dialog fills in is refused for the
// built-in one, so a file never serves as a format.
// A language file for 1033 with these lines of its strings section, read at
// the first dialog.
void UseLanguageFile(const std::string& strings) {
  std::string folder = csptest::TestRoot() + "/langdir";
  csptest::WriteFile(folder + "/lang/tovra_csp_1033.lng",
                     "[settings]\r\nCodePage=1033\r\nLanguage=Test\r\n[strings]\r\n" + strings);
  orvik::MultiLanguage::SetLanguageId(1033);
  orvik::MultiLanguage::SetLanguageBaseName("lang\\tovra_csp");
  orvik::MultiLanguage::SetLanguageDirectory(winsub::WindowsPath(folder).c_str());
}

TEST_F(LoginUiTest, LanguageFileTextsAreNeverFormats) {
  UseLanguageFile("104=PIN-Pruefung\r\n5000=Hallo %s, 100%% sicher\r\n5001=%n%s remain %d\r\n5005=PIN-Fehler\r\n");

  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Text(m_hDlg), "PIN-Pruefung");
  EXPECT_EQ(Text(Item(IDC_STATIC_TOKEN_NAME)), "Hallo Alice's Token, 100% sicher");
  ASSERT_EQ(control.SetPinTries(kSlot, 1, 3, 10), CKR_OK);
  ASSERT_TRUE(WinSubUiaTypeText("00000000\n"));
  std::string text, title;
  UINT type = 0;
  ASSERT_TRUE(ReadMessageBox(&text, &title, &type));
  EXPECT_EQ(text, "PIN verification failed, check your PIN and re-input please! remain 2 times!");
  EXPECT_EQ(title, "PIN-Fehler");
}

// The greeting and the few-tries message are cut to their buffers: 254 and
// 259 characters.
TEST_F(LoginUiTest, LongTextsAreCutToTheirBuffers) {
  UseLanguageFile("5000=%s" + std::string(300, 'g') + "\r\n5001=%d" + std::string(300, 'r') + "\r\n");

  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Text(Item(IDC_STATIC_TOKEN_NAME)), kLabel + std::string(254 - strlen(kLabel), 'g'));
  ASSERT_EQ(control.SetPinTries(kSlot, 1, 3, 10), CKR_OK);
  ASSERT_TRUE(WinSubUiaTypeText("00000000\n"));
  std::string text, title;
  UINT type = 0;
  ASSERT_TRUE(ReadMessageBox(&text, &title, &type));
  EXPECT_EQ(text, "2" + std::string(258, 'r'));
}

}  // namespace
