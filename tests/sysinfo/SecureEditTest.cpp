// The PIN edit in a real dialog: the dialog runs modally on a thread of its
// own, and the test types, selects and pastes from its thread as a user
// would.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SecureEdit.h"
#include "resource.h"

namespace {

const DWORD kWaitMs = 10000;
const UINT WM_TEST_SNAPSHOT = WM_APP + 1;
const UINT WM_TEST_SET_SECURE_TEXT = WM_APP + 2;

struct Snapshot {
  std::string realText;
  int shownLength = -1;
};

class CEditDialog : public CDialog {
 public:
  CEditDialog() : CDialog(IDD_LOGIN_DIALOG) {}

  CSecureEdit m_edit;
  std::atomic<int> m_parentUpdates{0};
  std::atomic<int> m_parentChanges{0};

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EDIT_PIN, m_edit);
  }
  // The control's state is read and set on the dialog's own thread.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TEST_SNAPSHOT) {
      Snapshot* snapshot = reinterpret_cast<Snapshot*>(lParam);
      snapshot->realText.assign(m_edit.m_realText, m_edit.m_realText.GetLength());
      snapshot->shownLength = m_edit.m_shownLength;
      return 1;
    }
    if (message == WM_TEST_SET_SECURE_TEXT) {
      m_edit.SetSecureText(reinterpret_cast<LPCSTR>(lParam));
      return 1;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
  afx_msg void OnUpdatePin() { ++m_parentUpdates; }
  afx_msg void OnChangePin() { ++m_parentChanges; }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CEditDialog, CDialog)
  ON_EN_UPDATE(IDC_EDIT_PIN, &CEditDialog::OnUpdatePin)
  ON_EN_CHANGE(IDC_EDIT_PIN, &CEditDialog::OnChangePin)
END_MESSAGE_MAP()

class SecureEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    m_hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
    ASSERT_NE(m_hDlg, nullptr);
    m_hEdit = ::GetDlgItem(m_hDlg, IDC_EDIT_PIN);
    ASSERT_NE(m_hEdit, nullptr);
    ASSERT_TRUE(WinSubUiaFocus(m_hEdit));
  }
  void TearDown() override {
    if (m_hDlg != nullptr) WinSubUiaClose(m_hDlg);
    if (m_thread.joinable()) m_thread.join();
  }

  Snapshot State() {
    Snapshot snapshot;
    ::SendMessageA(m_hDlg, WM_TEST_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&snapshot));
    return snapshot;
  }
  std::string WindowText() {
    char text[64] = {0};
    WinSubUiaGetText(m_hEdit, text, sizeof(text));
    return text;
  }
  DWORD Caret() {
    DWORD start = 0, end = 0;
    WinSubUiaGetEditSel(m_hEdit, &start, &end);
    EXPECT_EQ(start, end);
    return end;
  }
  void SetSecureText(LPCSTR text) {
    ::SendMessageA(m_hDlg, WM_TEST_SET_SECURE_TEXT, 0, reinterpret_cast<LPARAM>(text));
  }

  CEditDialog m_dialog;
  std::thread m_thread;
  HWND m_hDlg = nullptr;
  HWND m_hEdit = nullptr;
};

// One user action on the edit.
struct Action {
  enum Kind { kType, kKey, kShiftKey, kSelect, kPaste } kind;
  const char* text;
  WORD vk;
  int start, end;
};
Action Type(const char* text) { return {Action::kType, text, 0, 0, 0}; }
Action Key(WORD vk) { return {Action::kKey, nullptr, vk, 0, 0}; }
Action ShiftKey(WORD vk) { return {Action::kShiftKey, nullptr, vk, 0, 0}; }
Action Select(int start, int end) { return {Action::kSelect, nullptr, 0, start, end}; }
// The edit's paste replaces the selection with the clipboard's text.
Action Paste(const char* text) { return {Action::kPaste, text, 0, 0, 0}; }

struct EditCase {
  const char* what;
  std::vector<Action> actions;
  const char* realText;
  const char* windowText;
  int shownLength;
  DWORD caret;
};

TEST_F(SecureEditTest, MasksTypingEditingAndPasting) {
  const EditCase cases[] = {
      {"one character", {Type("a")}, "a", "*", 1, 1},
      {"letters, digits and symbols", {Type("Pa55 w0rd!")}, "Pa55 w0rd!", "**********", 10, 10},
      {"typed in the middle", {Type("abc"), Key(VK_LEFT), Type("x")}, "abxc", "****", 4, 3},
      {"Backspace in the middle", {Type("abcd"), Key(VK_LEFT), Key(VK_LEFT), Key(VK_BACK)}, "acd", "***", 3, 1},
      {"Delete in the middle", {Type("abcd"), Key(VK_HOME), Key(VK_RIGHT), Key(VK_DELETE)}, "acd", "***", 3, 1},
      {"Backspace at the start", {Type("ab"), Key(VK_HOME), Key(VK_BACK)}, "ab", "**", 2, 0},
      {"Backspace to empty", {Type("ab"), Key(VK_BACK), Key(VK_BACK)}, "", "", 0, 0},
      {"paste over a selection", {Type("abcdef"), Select(2, 5), Paste("XY")}, "abXYf", "*****", 5, 4},
      {"longer paste over a selection", {Type("abcdef"), Select(1, 3), Paste("WXYZ")}, "aWXYZdef", "********", 8, 5},
      {"paste at the start", {Type("abc"), Key(VK_HOME), Paste("12")}, "12abc", "*****", 5, 2},
      {"typed over a selection",
       {Type("abcdef"), ShiftKey(VK_LEFT), ShiftKey(VK_LEFT), ShiftKey(VK_LEFT), Type("Z")},
       "abcZ",
       "****",
       4,
       4},
      {"all selected and deleted", {Type("abcdef"), Select(0, -1), Key(VK_DELETE)}, "", "", 0, 0},
      {"all selected and replaced", {Type("abcdef"), Select(0, -1), Type("q")}, "q", "*", 1, 1},
      // An asterisk is never taken for a typed character: it stays in the
      // window only, and the next change is measured against the old count.
      {"asterisk typed", {Type("ab*")}, "ab", "***", 2, 3},
      {"asterisk, then a letter", {Type("ab*c")}, "abc", "****", 4, 4},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetSecureText("");
    for (const Action& a : c.actions) {
      switch (a.kind) {
        case Action::kType:
          ASSERT_TRUE(WinSubUiaTypeText(a.text));
          break;
        case Action::kKey:
          ASSERT_TRUE(WinSubUiaPressKey(a.vk));
          break;
        case Action::kShiftKey:
          ASSERT_TRUE(WinSubUiaKeyDown(VK_SHIFT));
          ASSERT_TRUE(WinSubUiaPressKey(a.vk));
          ASSERT_TRUE(WinSubUiaKeyUp(VK_SHIFT));
          break;
        case Action::kSelect:
          ::SendMessageA(m_hEdit, EM_SETSEL, (WPARAM)a.start, (LPARAM)a.end);
          break;
        case Action::kPaste:
          ::SendMessageA(m_hEdit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(a.text));
          break;
      }
    }
    ASSERT_TRUE(WinSubUiaWaitForIdle(m_hDlg, kWaitMs));
    Snapshot state = State();
    EXPECT_EQ(state.realText, c.realText);
    EXPECT_EQ(state.shownLength, c.shownLength);
    EXPECT_EQ(WindowText(), c.windowText);
    EXPECT_EQ(Caret(), c.caret);
  }
  // The notification is the control's own; the dialog sees only the change.
  EXPECT_EQ(m_dialog.m_parentUpdates.load(), 0);
  EXPECT_GT(m_dialog.m_parentChanges.load(), 0);
}

TEST_F(SecureEditTest, SetSecureText) {
  SetSecureText("abcd");
  Snapshot state = State();
  EXPECT_EQ(state.realText, "abcd");
  EXPECT_EQ(state.shownLength, 4);
  EXPECT_EQ(WindowText(), "****");

  // A null text changes nothing.
  SetSecureText(nullptr);
  state = State();
  EXPECT_EQ(state.realText, "abcd");
  EXPECT_EQ(state.shownLength, 4);
  EXPECT_EQ(WindowText(), "****");

  // Typing goes on from the text that was set.
  ASSERT_TRUE(WinSubUiaPressKey(VK_END));
  ASSERT_TRUE(WinSubUiaTypeText("e"));
  ASSERT_TRUE(WinSubUiaWaitForIdle(m_hDlg, kWaitMs));
  EXPECT_EQ(State().realText, "abcde");
  EXPECT_EQ(WindowText(), "*****");

  SetSecureText("");
  state = State();
  EXPECT_EQ(state.realText, "");
  EXPECT_EQ(state.shownLength, 0);
  EXPECT_EQ(WindowText(), "");
}

}  // namespace
