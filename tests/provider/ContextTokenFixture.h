// A provider context built directly over a slot of the simulated token, its
// operations run on a thread of their own that holds the provider lock as an
// entry point does, and the PIN dialog they may show answered from the
// test's thread through UI automation.
#pragma once

#include <gtest/gtest.h>
#include <winsub_control.h>
#include <winsub_uia.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CsLock.h"
#include "CspContext.h"
#include "resource.h"
#include "token_test_util.h"

// The context's private operations, for the tests.
struct CCspContextTestAccess {
  static BOOL LoginWithUIMgr(CCspContext* p) { return p->_LoginWithUIMgr(); }
  static BOOL LoginWithUI(CCspContext* p) { return p->_LoginWithUI(); }
  static BOOL ReLoginWithUI(CCspContext* p) { return p->_ReLoginWithUI(); }
  static BOOL IsPinCacheOn() { return CCspContext::_IsPinCacheOn(FALSE); }
  static BOOL GetMinSignSize(CCspContext* p, DWORD keySpec, DWORD* pSize) { return p->_GetMinSignSize(keySpec, pSize); }
  static BOOL OpenContainer(CCspContext* p, const std::shared_ptr<CSlot>& pSlot, DWORD flags, const std::string& name) {
    return p->_OpenContainer(pSlot, flags, name);
  }
};

namespace ctxtest {

const DWORD kWaitMs = 10000;
const CK_SLOT_ID kSlot = 1;
const char kPin[] = "12345678";
// The thread's last error before the operation, to see that none was set.
const DWORD kUntouched = 0x00C0FFEE;

struct Outcome {
  BOOL result = -1;
  DWORD error = 0;
};

typedef std::function<BOOL(CCspContext*)> Operation;

class ContextTokenTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    tokentest::ConfigureLog();
    WinSubDebugOutputCapture(TRUE);
    AddSlot(kSlot, "Reader 1", true, "Token", kPin);
    InitSlots();
    context.reset(new CCspContext(1));
    context->m_slotId = static_cast<DWORD>(kSlot);
    context->m_bHasContainer = 1;
  }

  void TearDown() override {
    if (m_thread.joinable()) {
      for (int i = 0; i < 100 && !m_done; ++i) {
        HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 100);
        if (hDlg != nullptr) WinSubUiaClose(hDlg);
      }
      m_thread.join();
    }
    context.reset();
    TokenTest::TearDown();
  }

  // The slots, without the slot monitor.
  virtual void InitSlots() { ASSERT_TRUE(InitWithoutMonitor()); }

  std::shared_ptr<CSlot> Slot() { return Manager()->GetSlot(kSlot); }

  void Start(Operation op) {
    m_done = false;
    m_thread = std::thread([this, op] {
      CCsLock lock(&g_csProvider);
      SetLastError(kUntouched);
      Outcome outcome;
      outcome.result = op(context.get());
      outcome.error = GetLastError();
      m_outcome = outcome;
      m_done = true;
    });
  }

  Outcome Finish() {
    m_thread.join();
    return m_outcome;
  }

  // The operation must end without a PIN dialog; one that shows is closed
  // and fails the test.
  Outcome RunWithoutDialog(Operation op) {
    Start(op);
    while (!m_done) {
      HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 20);
      if (hDlg != nullptr) {
        ADD_FAILURE() << "a PIN dialog was shown";
        WinSubUiaClose(hDlg);
      }
    }
    return Finish();
  }

  // The operation shows the PIN dialog, which `answer` deals with.
  Outcome RunWithDialog(Operation op, std::function<void(HWND)> answer) {
    Start(op);
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
    EXPECT_NE(hDlg, nullptr) << "no PIN dialog";
    if (hDlg != nullptr) {
      EXPECT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
      answer(hDlg);
      EXPECT_TRUE(WinSubUiaWaitForWindowGone(hDlg, kWaitMs)) << "the dialog is still open";
    }
    return Finish();
  }

  static void EnterPin(HWND) { ASSERT_TRUE(WinSubUiaTypeText("12345678\n")); }
  static void Cancel(HWND hDlg) { ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL))); }

  std::unique_ptr<CCspContext> context;

 private:
  std::thread m_thread;
  std::atomic<bool> m_done{true};
  Outcome m_outcome;
};

inline std::string ReturnText(DWORD code) {
  char text[32];
  snprintf(text, sizeof(text), "CSP return 0x%08X", code);
  return text;
}

}  // namespace ctxtest
