// Bad input fails as Windows reports it, never with a crash; registered
// messages and resource look-ups.
#include <windows.h>
#include <gtest/gtest.h>
#include <winsub_resources.h>
#include <winsub_uia.h>

namespace {

LRESULT CALLBACK HookProc(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(nullptr, code, wParam, lParam); }

HWND NewWindow() {
  return CreateWindowExA(0, "Static", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

TEST(Errors, DestroyedWindowsRefuseEveryCall) {
  HWND h = NewWindow();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(DestroyWindow(h));
  // Each call runs with a cleared last error and must set it.
  for (auto call : {+[](HWND w) { return (LONG_PTR)SendMessageA(w, WM_SETTEXT, 0, (LPARAM) "a"); },
                    +[](HWND w) { return (LONG_PTR)PostMessageA(w, WM_NULL, 0, 0); },
                    +[](HWND w) { return (LONG_PTR)SetWindowTextA(w, "a"); },
                    +[](HWND w) {
                      char b[8] = "x";
                      return (LONG_PTR)GetWindowTextA(w, b, sizeof b) + (b[0] ? 100 : 0);
                    },
                    +[](HWND w) { return (LONG_PTR)DestroyWindow(w); },
                    +[](HWND w) { return (LONG_PTR)EnableWindow(w, FALSE); },
                    +[](HWND w) { return (LONG_PTR)GetDlgItem(w, 1); },
                    +[](HWND w) { return (LONG_PTR)SetTimer(w, 1, 100, nullptr); },
                    +[](HWND w) { return (LONG_PTR)EndDialog(w, 1); },
                    +[](HWND w) { return (LONG_PTR)GetWindowLongPtrA(w, GWL_STYLE); },
                    +[](HWND w) { return (LONG_PTR)ShowWindow(w, SW_SHOW); }}) {
    SetLastError(0);
    EXPECT_EQ(call(h), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  }
  EXPECT_FALSE(IsWindow(h));
}

TEST(Errors, UnknownControlIdsAreNotFound) {
  HWND parent = NewWindow();
  HWND child = CreateWindowExA(0, "Button", "b", WS_CHILD, 0, 0, 10, 10, parent, (HMENU)5, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetDlgItem(parent, 5), child);
  SetLastError(0);
  EXPECT_EQ(GetDlgItem(parent, 6), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(SendDlgItemMessageA(parent, 6, BM_CLICK, 0, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
  char buf[4] = "x";
  EXPECT_EQ(GetDlgItemTextA(parent, 6, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(child));
}

TEST(Errors, HooksRemovedTwiceAndBadHooksFail) {
  HHOOK h = SetWindowsHookExA(WH_KEYBOARD_LL, HookProc, (HINSTANCE)0x400000, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(UnhookWindowsHookEx(h));
  SetLastError(0);
  EXPECT_FALSE(UnhookWindowsHookEx(h));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HOOK_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(UnhookWindowsHookEx(nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HOOK_HANDLE);
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, HookProc, nullptr, GetCurrentThreadId()), nullptr);
  SetLastError(0);
  EXPECT_EQ(SetWindowsHookExA(WH_JOURNALRECORD, HookProc, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HOOK_FILTER);
}

TEST(Errors, HookFaultsForTests) {
  WinSubUiaSetHookInstallFails(TRUE);
  SetLastError(0);
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, HookProc, (HINSTANCE)0x400000, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  WinSubUiaSetHookInstallFails(FALSE);
  HHOOK h = SetWindowsHookExA(WH_KEYBOARD_LL, HookProc, (HINSTANCE)0x400000, 0);
  ASSERT_NE(h, nullptr);
  WinSubUiaSetHookRemovalFails(TRUE);
  EXPECT_FALSE(UnhookWindowsHookEx(h));
  WinSubUiaSetHookRemovalFails(FALSE);
  EXPECT_TRUE(UnhookWindowsHookEx(h));  // it was still installed
}

TEST(Errors, RegisteredMessagesShareOneIdPerName) {
  UINT a = RegisterWindowMessageA("brastelmon-token-removed");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("BRASTELMON-TOKEN-REMOVED"), a);
  UINT b = RegisterWindowMessageA("another");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(Errors, ResourcesAreFoundByModuleTypeAndName) {
  const HMODULE mod = (HMODULE)0x600000, other = (HMODULE)0x700000;
  const char data[] = "template bytes";
  ASSERT_TRUE(WinSubRegisterResource(mod, RT_DIALOG, MAKEINTRESOURCEA(104), data, sizeof data));
  HRSRC r = FindResourceA(mod, MAKEINTRESOURCEA(104), RT_DIALOG);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(FindResourceA(mod, "#104", RT_DIALOG), r);
  EXPECT_EQ(SizeofResource(mod, r), sizeof data);
  EXPECT_STREQ((const char*)LockResource(LoadResource(mod, r)), data);

  struct Case {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  };
  for (const Case& c : {Case{mod, MAKEINTRESOURCEA(105), RT_DIALOG, (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND},
                        Case{mod, MAKEINTRESOURCEA(104), RT_GROUP_ICON, (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND},
                        Case{other, MAKEINTRESOURCEA(104), RT_DIALOG, (DWORD)ERROR_RESOURCE_DATA_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(mod, MAKEINTRESOURCEA(105), nullptr, nullptr, 0), -1);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);

  WinSubUnregisterResources(mod);
  EXPECT_EQ(FindResourceA(mod, MAKEINTRESOURCEA(104), RT_DIALOG), nullptr);
}

TEST(Errors, MessageBoxWithADestroyedOwnerFails) {
  HWND h = NewWindow();
  DestroyWindow(h);
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(h, "text", "title", MB_OK), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
