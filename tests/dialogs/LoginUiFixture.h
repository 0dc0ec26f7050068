// The PIN dialog on a thread of its own, which holds the provider lock for
// the whole dialog as the provider's callers do, over a token of the
// simulated library; the test plays the user through UI automation.
#pragma once

#include <afxwin.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <atomic>
#include <string>
#include <thread>

#include "LoginUI.h"
#include "resource.h"
#include "token_test_util.h"

namespace logintest {

const DWORD kWaitMs = 10000;
const CK_SLOT_ID kSlot = 1;
const char kLabel[] = "Alice's Token";
const char kPin[] = "12345678";

// What the dialog's thread sees, read there.
struct Snapshot {
  std::string realText;   // the edit's typed text
  std::string hookText;   // g_loginUiString
  int caret = -1;         // g_loginUiCaret
  bool hooked = false;    // a hook is installed
  bool active = false;    // the hook works for this dialog
};

// The dialog, with a message that takes a snapshot and one that clears the
// entry, both answered on the dialog's thread.
class CProbeLoginUI : public CLoginUI {
 public:
  CProbeLoginUI(DWORD slotId) : CLoginUI(slotId, nullptr) {}

  static const UINT WM_TEST_SNAPSHOT = WM_APP + 1;
  static const UINT WM_TEST_CLEAR = WM_APP + 2;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class LoginUiTest : public tokentest::TokenTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The slots, without the slot monitor.
  virtual void InitSlots() { ASSERT_TRUE(InitWithoutMonitor()); }

  // Opens the dialog for the slot on its thread and waits until it shows.
  HWND Open(DWORD slotId = kSlot);
  // Waits until the dialog has gone and returns what DoModal returned.
  INT_PTR Finish();

  Snapshot State();
  void ClearEntry();
  HWND Item(int id) { return ::GetDlgItem(m_hDlg, id); }
  static std::string Text(HWND hWnd);
  bool LoginEnabled() { return WinSubUiaIsEnabled(Item(IDOK)) != FALSE; }
  bool Idle() { return WinSubUiaWaitForIdle(m_hDlg, kWaitMs) != FALSE; }
  // A wrong PIN answered by a message box: its text and type; the box is
  // answered and gone when this returns.
  bool ReadMessageBox(std::string* pText, std::string* pTitle, UINT* pType);

  HWND m_hDlg = nullptr;
  std::atomic<DWORD> m_getResult{0xFFFFFFFFu};

 private:
  std::thread m_thread;
  INT_PTR m_modal = -2;
};

}  // namespace logintest
