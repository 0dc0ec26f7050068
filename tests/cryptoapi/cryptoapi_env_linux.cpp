// The CryptoAPI-level tests on Linux: the host of platform/host, the
// substitute registry, and the window-manager substitute's UI automation.
#include <windows.h>
#include <winsub_uia.h>

#include <atomic>
#include <thread>

#include "LogTestUtil.h"
#include "cryptoapi_env.h"
#include "cryptohost.h"
#include "resource.h"

namespace cryptoapitest {

bool RegisterProvider() {
  std::string path = logtest::WindowsPath(std::string(CSP_BIN_DIR) + "/orvxcsp.dll");
  return CryptoHostRegisterProvider(kProviderName, path.c_str(), PROV_RSA_FULL) != FALSE;
}

// Runs the call on a thread of its own while answering every PIN dialog.
static BOOL CallAnswering(const std::function<BOOL()>& call, const std::function<bool(HWND)>& answer, DWORD* pError,
                   int* pDialogs) {
  const DWORD kWaitMs = 10000;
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
    if (!WinSubUiaWaitForIdle(hDlg, kWaitMs) || !answer(hDlg)) continue;
    WinSubUiaWaitForWindowGone(hDlg, kWaitMs);
  }
  caller.join();
  if (pError != nullptr) *pError = error;
  if (pDialogs != nullptr) *pDialogs = dialogs;
  return result;
}

BOOL CallTypingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs, const std::string& pin) {
  return CallAnswering(call, [&](HWND) { return WinSubUiaTypeText((pin + "\n").c_str()); }, pError, pDialogs);
}

BOOL CallCancellingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs) {
  return CallAnswering(call, [](HWND hDlg) { return WinSubUiaClick(GetDlgItem(hDlg, IDCANCEL)); }, pError, pDialogs);
}

}  // namespace cryptoapitest
