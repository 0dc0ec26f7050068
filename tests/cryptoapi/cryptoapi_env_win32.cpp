// The CryptoAPI-level tests on Windows (under Wine): the system's CryptoAPI
// and registry, and a user at the keyboard: keys go in through SendInput,
// so the provider's low-level keyboard hook sees them as it would a user's.
#include <windows.h>

#include <atomic>
#include <thread>

#include "cryptoapi_env.h"
#include "resource.h"

namespace cryptoapitest {
namespace {

const DWORD kWaitMs = 10000;

std::string ModuleDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

bool IsPinDialog(HWND hWnd) {
  char cls[16] = {};
  GetClassNameA(hWnd, cls, sizeof cls);
  return IsWindowVisible(hWnd) && strcmp(cls, "#32770") == 0 && GetDlgItem(hWnd, IDC_EDIT_PIN) != nullptr &&
         GetDlgItem(hWnd, IDC_STATIC_PIN_LABEL) != nullptr;
}

BOOL CALLBACK FindPinDialog(HWND hWnd, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hWnd, &pid);
  if (pid != GetCurrentProcessId() || !IsPinDialog(hWnd)) return TRUE;
  *reinterpret_cast<HWND*>(found) = hWnd;
  return FALSE;
}

HWND WaitForPinDialog(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    HWND found = nullptr;
    EnumWindows(FindPinDialog, reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) return found;
    Sleep(10);
  } while (GetTickCount() - start < timeoutMs);
  return nullptr;
}

// The dialog is ready for keys when its PIN field has the keyboard focus.
bool WaitForFocusOnPin(HWND hDlg) {
  DWORD thread = GetWindowThreadProcessId(hDlg, nullptr);
  DWORD start = GetTickCount();
  do {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus == GetDlgItem(hDlg, IDC_EDIT_PIN)) return true;
    SetForegroundWindow(hDlg);
    Sleep(10);
  } while (GetTickCount() - start < kWaitMs);
  return false;
}

bool PressKey(WORD vk) {
  INPUT in[2] = {};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = vk;
  in[0].ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in[1] = in[0];
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  bool ok = SendInput(2, in, sizeof(INPUT)) == 2;
  Sleep(20);
  return ok;
}

// Digits and letters only: what PINs are made of here.
bool TypePin(const std::string& pin) {
  for (char ch : pin) {
    WORD vk = static_cast<WORD>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    if (!PressKey(vk)) return false;
  }
  return PressKey(VK_RETURN);
}

bool WaitForGone(HWND hWnd) {
  DWORD start = GetTickCount();
  while (IsWindow(hWnd) && IsWindowVisible(hWnd)) {
    if (GetTickCount() - start >= kWaitMs) return false;
    Sleep(10);
  }
  return true;
}

}  // namespace

bool RegisterProvider() {
  HKEY key;
  std::string path = std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kProviderName;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::string image = ModuleDir() + "orvxcsp.dll";
  DWORD type = PROV_RSA_FULL;
  bool ok = RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                           static_cast<DWORD>(image.size() + 1)) == ERROR_SUCCESS &&
            RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Runs the call on a thread of its own while answering every PIN dialog.
static BOOL CallAnswering(const std::function<BOOL()>& call, const std::function<bool(HWND)>& answer, DWORD* pError,
                   int* pDialogs) {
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
    HWND hDlg = WaitForPinDialog(20);
    if (hDlg == nullptr) continue;
    ++dialogs;
    if (!WaitForFocusOnPin(hDlg) || !answer(hDlg)) continue;
    WaitForGone(hDlg);
  }
  caller.join();
  if (pError != nullptr) *pError = error;
  if (pDialogs != nullptr) *pDialogs = dialogs;
  return result;
}

BOOL CallTypingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs, const std::string& pin) {
  return CallAnswering(call, [&](HWND) { return TypePin(pin); }, pError, pDialogs);
}

BOOL CallCancellingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs) {
  return CallAnswering(call, [](HWND hDlg) { return PostMessageA(GetDlgItem(hDlg, IDCANCEL), BM_CLICK, 0, 0) != FALSE; }, pError, pDialogs);
}

}  // namespace cryptoapitest
