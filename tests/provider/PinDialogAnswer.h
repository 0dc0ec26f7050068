// An application's call that may show the PIN dialog, run on a thread of its
// own while the test answers every PIN dialog that comes up.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winsub_uia.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "resource.h"

namespace providertest {

// What the test does with each PIN dialog: types the PIN and Enter, or
// clicks Cancel.
enum class PinAnswer { kTypePin, kCancel };

// *pError: the caller thread's last error when the call failed, else 0.
// *pDialogs: how many dialogs were answered.
inline BOOL CallAnsweringPin(const std::function<BOOL()>& call, PinAnswer answer, DWORD* pError = nullptr,
                             int* pDialogs = nullptr, const std::string& pin = "12345678") {
  const DWORD kDialogWaitMs = 10000;
  std::atomic<bool> done{false};
  BOOL result = FALSE;
  DWORD error = 0;
  std::thread caller([&] {
    result = call();
    error = result ? 0 : GetLastError();
    done = true;
  });
  int dialogs = 0;
  while (!done) {
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 20);
    if (hDlg == nullptr) continue;
    ++dialogs;
    EXPECT_TRUE(WinSubUiaWaitForIdle(hDlg, kDialogWaitMs));
    if (answer == PinAnswer::kCancel)
      EXPECT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)));
    else
      EXPECT_TRUE(WinSubUiaTypeText((pin + "\n").c_str()));
    EXPECT_TRUE(WinSubUiaWaitForWindowGone(hDlg, kDialogWaitMs));
  }
  caller.join();
  if (pError != nullptr) *pError = error;
  if (pDialogs != nullptr) *pDialogs = dialogs;
  return result;
}

inline BOOL CallTypingPin(const std::function<BOOL()>& call, DWORD* pError = nullptr, int* pDialogs = nullptr,
                          const std::string& pin = "12345678") {
  return CallAnsweringPin(call, PinAnswer::kTypePin, pError, pDialogs, pin);
}

}  // namespace providertest
