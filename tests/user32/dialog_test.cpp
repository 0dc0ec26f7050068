// Modal dialogs run on a thread of their own and driven from the test's
// thread through the automation interface, as a user would drive them.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <winsub_resources.h>
#include <winsub_uia.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "template_builder.h"

namespace {

using u32test::DialogSpec;
using u32test::ItemSpec;

const HMODULE kModule = (HMODULE)0x5a0000;
constexpr WORD kDialogId = 200;
constexpr WORD kListDialogId = 201;
constexpr WORD kIconId = 1002;
constexpr int kEdit = 100, kCheck = 300, kLabel = 301, kIcon = 0xFFFF, kList = 1002;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr DWORD kWait = 5000;

DialogSpec TestDialog() {
  return {kDialogStyle,
          0,
          0,
          0,
          188,
          77,
          "Test dialog",
          8,
          "MS Sans Serif",
          {{kChild | ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 78, 36, 103, 12, kEdit, 0x81, "", ""},
           {kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 78, 56, 48, 14, IDOK, 0x80, "", "&Login"},
           {kChild | WS_TABSTOP, 0, 133, 56, 48, 14, IDCANCEL, 0x80, "", "&Cancel"},
           {kChild | WS_TABSTOP, 0, 7, 56, 48, 14, kCheck, 0x80, "", "C&heck"},
           {kChild | WS_GROUP, 0, 34, 39, 40, 8, kLabel, 0x82, "", "User PIN:"},
           {kChild | SS_ICON, 0, 7, 12, 20, 20, kIcon, 0x82, "", "", kIconId}}};
}

// What the dialog's procedures saw; written on the dialog's thread.
struct Observed {
  std::atomic<DWORD> dialogThread{0};
  std::atomic<DWORD> hookThread{0};
  std::atomic<int> hookCalls{0};
  std::atomic<int> swallowed{0};
  std::atomic<int> timerTicks{0};
  std::atomic<int> messageBoxResult{-100};
  std::atomic<UINT> removalMessage{0};
  std::atomic<bool> removalHandled{false};
  std::mutex keysMx;
  std::vector<std::pair<WPARAM, KBDLLHOOKSTRUCT>> keys;  // what the hook saw
  // Set before the dialog starts.
  bool installHook = false;
  UINT timerPeriod = 0;
  int defaultId = 0;
  bool comeForward = false;  // the PIN dialog's way of taking the foreground
  HHOOK hook = nullptr;
} g;

LRESULT CALLBACK TestHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    g.hookThread = GetCurrentThreadId();
    g.hookCalls++;
    auto* k = (const KBDLLHOOKSTRUCT*)lParam;
    {
      std::lock_guard<std::mutex> lock(g.keysMx);
      g.keys.emplace_back(wParam, *k);
    }
    if (k->vkCode >= '0' && k->vkCode <= '9') {
      g.swallowed++;
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK TestDialogProc(HWND h, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != 0 && msg == g.removalMessage) {
    g.removalHandled = true;
    EndDialog(h, IDCANCEL);
    return TRUE;
  }
  switch (msg) {
    case WM_INITDIALOG:
      g.dialogThread = GetCurrentThreadId();
      if (g.installHook) g.hook = SetWindowsHookExA(WH_KEYBOARD_LL, TestHook, kModule, 0);
      if (g.timerPeriod) SetTimer(h, 7, g.timerPeriod, nullptr);
      if (g.defaultId) SendMessageA(h, DM_SETDEFID, (WPARAM)g.defaultId, 0);
      if (g.comeForward) {
        SendMessageA(h, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(h, IDCANCEL), TRUE);
        HWND fg = GetForegroundWindow();
        if (fg == h) return FALSE;
        DWORD fgThread = GetWindowThreadProcessId(fg, nullptr);
        BOOL attached = AttachThreadInput(GetCurrentThreadId(), fgThread, TRUE);
        SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        SetForegroundWindow(h);
        SetActiveWindow(h);
        if (attached) AttachThreadInput(GetCurrentThreadId(), fgThread, FALSE);
        return FALSE;  // keeps the focus set above
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == 7 && ++g.timerTicks == 3) {
        KillTimer(h, 7);
        EndDialog(h, 42);
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          if (g.hook && UnhookWindowsHookEx(g.hook)) g.hook = nullptr;
          EndDialog(h, LOWORD(wParam));
          return TRUE;
        case kCheck:
          g.messageBoxResult = MessageBoxA(h, "PIN error, please re-input !", "PIN Verfication",
                                           MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = u32test::BuildTemplate(TestDialog(), false);
    ASSERT_TRUE(WinSubRegisterResource(kModule, RT_DIALOG, MAKEINTRESOURCEA(kDialogId), bytes.data(),
                                       (DWORD)bytes.size()));
    const unsigned char icon[6] = {0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(WinSubRegisterResource(kModule, RT_GROUP_ICON, MAKEINTRESOURCEA(kIconId), icon, sizeof icon));
  }
  // A failed test leaves its dialog open: end every dialog and box that is
  // still there, so that the thread comes back instead of hanging the run.
  void TearDown() override {
    for (int i = 0; i < 500 && thread_.joinable() && !done_; i++) {
      EnumWindows([](HWND h, LPARAM) { EndDialog(h, IDCANCEL); return TRUE; }, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (thread_.joinable()) thread_.join();
  }
  void Start(DLGPROC proc = TestDialogProc, WORD id = kDialogId) {
    done_ = false;
    thread_ = std::thread([this, proc, id] {
      result_ = DialogBoxParamA(kModule, MAKEINTRESOURCEA(id), nullptr, proc, 0);
      done_ = true;
    });
  }
  INT_PTR Finish() {
    thread_.join();
    return result_;
  }
  std::string Text(HWND h) {
    char buf[256];
    WinSubUiaGetText(h, buf, sizeof buf);
    return buf;
  }

  std::thread thread_;
  std::atomic<INT_PTR> result_{-2};
  std::atomic<bool> done_{false};
};

TEST_F(DialogTest, TypingTabAndEnterReachTheDialogAsOnWindows) {
  Start();
  HWND dlg = WinSubUiaWaitForDialog(kDialogId, kWait);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, kEdit);
  EXPECT_EQ(WinSubUiaGetFocus(), edit);  // first tab stop
  EXPECT_EQ(GetForegroundWindow(), dlg);

  ASSERT_TRUE(WinSubUiaTypeText("Ab1"));
  EXPECT_EQ(Text(edit), "Ab1");
  DWORD start = 9, end = 9;
  ASSERT_TRUE(WinSubUiaGetEditSel(edit, &start, &end));
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 3u);

  // Caps Lock toggles the key state and the case of the next letter.
  ASSERT_TRUE(WinSubUiaPressKey(VK_CAPITAL));
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_CAPITAL] & 1, 1);
  ASSERT_TRUE(WinSubUiaTypeText("c"));
  ASSERT_TRUE(WinSubUiaPressKey(VK_CAPITAL));
  EXPECT_EQ(Text(edit), "Ab1C");

  ASSERT_TRUE(WinSubUiaPressKey(VK_BACK));
  EXPECT_EQ(Text(edit), "Ab1");

  ASSERT_TRUE(WinSubUiaPressKey(VK_TAB));
  EXPECT_EQ(WinSubUiaGetFocus(), GetDlgItem(dlg, IDOK));
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(DialogTest, EscapeCloseBoxMnemonicAndDefaultButtonEndTheDialog) {
  struct Case {
    const char* what;
    int defaultId;
    void (*act)(HWND dlg);
    INT_PTR expected;
  };
  const Case cases[] = {
      {"Escape", 0, [](HWND) { WinSubUiaPressKey(VK_ESCAPE); }, IDCANCEL},
      {"close box", 0, [](HWND dlg) { WinSubUiaClose(dlg); }, IDCANCEL},
      {"Alt+C", 0, [](HWND) { WinSubUiaPressAltKey('C'); }, IDCANCEL},
      {"Alt+L", 0, [](HWND) { WinSubUiaPressAltKey('L'); }, IDOK},
      {"Enter, default IDCANCEL", IDCANCEL, [](HWND) { WinSubUiaPressKey(VK_RETURN); }, IDCANCEL},
      {"Enter, default IDOK", 0, [](HWND) { WinSubUiaPressKey(VK_RETURN); }, IDOK},
      {"Cancel clicked", 0, [](HWND dlg) { WinSubUiaClick(GetDlgItem(dlg, IDCANCEL)); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.defaultId = c.defaultId;
    Start();
    HWND dlg = WinSubUiaWaitForDialog(kDialogId, kWait);
    ASSERT_NE(dlg, nullptr);
    c.act(dlg);
    EXPECT_EQ(Finish(), c.expected);
  }
}

TEST_F(DialogTest, DisabledDefaultButtonIgnoresEnter) {
  Start();
  HWND dlg = WinSubUiaWaitForDialog(kDialogId, kWait);
  ASSERT_NE(dlg, nullptr);
  HWND ok = GetDlgItem(dlg, IDOK);
  // Disabling from the test's thread: only the state changes.
  EnableWindow(ok, FALSE);
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
  ASSERT_TRUE(WinSubUiaClick(ok));
  EXPECT_TRUE(IsWindow(dlg));
  EXPECT_FALSE(WinSubUiaIsEnabled(ok));
  ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
  EXPECT_EQ(Finish(), IDCANCEL);
}

TEST_F(DialogTest, HookRunsOnTheDialogThreadAndSwallowsAlsoUnderAMessageBox) {
  g.installHook = true;
  Start();
  HWND dlg = WinSubUiaWaitForDialog(kDialogId, kWait);
  ASSERT_NE(dlg, nullptr);
  HWND edit = GetDlgItem(dlg, kEdit);

  ASSERT_TRUE(WinSubUiaTypeText("a1b2"));
  EXPECT_EQ(Text(edit), "ab");
  EXPECT_EQ(g.hookThread.load(), g.dialogThread.load());
  EXPECT_NE(g.hookThread.load(), GetCurrentThreadId());
  EXPECT_EQ(g.hookCalls.load(), 8);  // a press and a release per key
  EXPECT_EQ(g.swallowed.load(), 4);

  // Modifiers reach the hook as their left-hand keys; a key with Alt held is
  // a system key, and Alt released after it a plain one.
  {
    std::lock_guard<std::mutex> lock(g.keysMx);
    g.keys.clear();
  }
  ASSERT_TRUE(WinSubUiaTypeText("B"));
  ASSERT_TRUE(WinSubUiaPressAltKey('O'));
  EXPECT_EQ(Text(edit), "abB");
  {
    std::lock_guard<std::mutex> lock(g.keysMx);
    const std::vector<std::pair<WPARAM, DWORD>> expected = {
        {WM_KEYDOWN, VK_LSHIFT},   {WM_KEYDOWN, 'B'},    {WM_KEYUP, 'B'},      {WM_KEYUP, VK_LSHIFT},
        {WM_SYSKEYDOWN, VK_LMENU}, {WM_SYSKEYDOWN, 'O'}, {WM_SYSKEYUP, 'O'}, {WM_KEYUP, VK_LMENU}};
    ASSERT_EQ(g.keys.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_EQ(g.keys[i].first, expected[i].first) << i;
      EXPECT_EQ(g.keys[i].second.vkCode, expected[i].second) << i;
      EXPECT_TRUE(g.keys[i].second.flags & LLKHF_INJECTED);
      EXPECT_EQ((g.keys[i].second.flags & LLKHF_UP) != 0, expected[i].first == WM_KEYUP || expected[i].first == WM_SYSKEYUP);
    }
    EXPECT_TRUE(g.keys[5].second.flags & LLKHF_ALTDOWN);
  }
  ASSERT_TRUE(WinSubUiaPressKey(VK_BACK));

  // The message box runs a modal loop of its own on the dialog's thread; the
  // hook goes on being called there.
  ASSERT_TRUE(WinSubUiaClick(GetDlgItem(dlg, kCheck)));
  HWND box = WinSubUiaWaitForMessageBox(dlg, kWait);
  ASSERT_NE(box, nullptr);
  char text[128];
  WinSubUiaGetMessageBoxText(box, text, sizeof text);
  EXPECT_STREQ(text, "PIN error, please re-input !");
  EXPECT_EQ(Text(box), "PIN Verfication");
  EXPECT_EQ(WinSubUiaGetMessageBoxType(box), (UINT)(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_FALSE(WinSubUiaIsEnabled(dlg));  // the owner is disabled while the box is open
  ASSERT_TRUE(WinSubUiaTypeText("3"));
  EXPECT_EQ(g.swallowed.load(), 6);
  EXPECT_EQ(g.hookThread.load(), g.dialogThread.load());
  ASSERT_TRUE(WinSubUiaAnswerMessageBox(box, IDOK));
  ASSERT_TRUE(WinSubUiaWaitForWindowGone(box, kWait));
  EXPECT_EQ(g.messageBoxResult.load(), IDOK);
  EXPECT_TRUE(WinSubUiaIsEnabled(dlg));

  // The click left the focus on the button, and it is back there; a click
  // into the edit brings typing back to it.
  EXPECT_EQ(WinSubUiaGetFocus(), GetDlgItem(dlg, kCheck));
  ASSERT_TRUE(WinSubUiaFocus(edit));
  ASSERT_TRUE(WinSubUiaTypeText("c"));
  EXPECT_EQ(Text(edit), "abc");
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(g.hook, nullptr);
}

TEST_F(DialogTest, DialogTakesTheForegroundFromAnotherThreadsWindow) {
  HWND other = CreateWindowExA(0, "Static", "other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_EQ(GetForegroundWindow(), other);
  g.comeForward = true;
  Start();
  HWND dlg = WinSubUiaWaitForDialog(kDialogId, kWait);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(GetForegroundWindow(), dlg);
  EXPECT_EQ(GetWindowThreadProcessId(dlg, nullptr), g.dialogThread.load());
  EXPECT_TRUE(GetWindowLongPtrA(dlg, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(other, GW_HWNDFIRST), dlg);
  EXPECT_EQ(WinSubUiaGetFocus(), GetDlgItem(dlg, IDCANCEL));
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));  // the focused push button
  EXPECT_EQ(Finish(), IDCANCEL);
  EXPECT_EQ(GetForegroundWindow(), other);
  DestroyWindow(other);
}

TEST_F(DialogTest, TimerFiresThroughTheModalLoop) {
  g.timerPeriod = 20;
  Start();
  EXPECT_EQ(Finish(), 42);
  EXPECT_EQ(g.timerTicks.load(), 3);
}

TEST_F(DialogTest, BroadcastReachesTheModalDialogWhoseThreadHoldsALock) {
  g.removalMessage = RegisterWindowMessageA("test-token-removed");
  std::mutex providerLock;
  std::atomic<bool> dialogHoldsLock{false};
  thread_ = std::thread([&] {
    std::lock_guard<std::mutex> hold(providerLock);
    dialogHoldsLock = true;
    result_ = DialogBoxParamA(kModule, MAKEINTRESOURCEA(kDialogId), nullptr, TestDialogProc, 0);
    done_ = true;
  });
  ASSERT_NE(WinSubUiaWaitForDialog(kDialogId, kWait), nullptr);
  ASSERT_TRUE(dialogHoldsLock.load());
  std::atomic<bool> handledWhenSendReturned{false};
  std::thread monitor([&] {
    SendMessageA(HWND_BROADCAST, g.removalMessage, 0, 0);
    handledWhenSendReturned = g.removalHandled.load();
    std::lock_guard<std::mutex> after(providerLock);  // taken only after the broadcast
  });
  monitor.join();
  EXPECT_TRUE(handledWhenSendReturned.load());
  EXPECT_EQ(Finish(), IDCANCEL);
}

TEST_F(DialogTest, ClassicAndExtendedTemplatesBuildTheSameControls) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "classic");
    DialogSpec spec = TestDialog();
    auto bytes = u32test::BuildTemplate(spec, extended);
    ASSERT_TRUE(WinSubRegisterResource(kModule, RT_DIALOG, MAKEINTRESOURCEA(kDialogId), bytes.data(),
                                       (DWORD)bytes.size()));
    HWND dlg = CreateDialogParamA(kModule, MAKEINTRESOURCEA(kDialogId), nullptr, TestDialogProc, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(WinSubUiaGetTemplateId(dlg), kDialogId);
    char buf[64];
    GetWindowTextA(dlg, buf, sizeof buf);
    EXPECT_STREQ(buf, "Test dialog");
    GetClassNameA(dlg, buf, sizeof buf);
    EXPECT_STREQ(buf, "#32770");
    EXPECT_EQ((DWORD)GetWindowLongPtrA(dlg, GWL_STYLE), kDialogStyle);
    HWND child = GetWindow(dlg, GW_CHILD);
    for (const ItemSpec& it : spec.items) {
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(GetDlgCtrlID(child), (int)it.id);
      GetClassNameA(child, buf, sizeof buf);
      EXPECT_STREQ(buf, it.classAtom == 0x80 ? "Button" : it.classAtom == 0x81 ? "Edit" : "Static");
      GetWindowTextA(child, buf, sizeof buf);
      EXPECT_EQ(std::string(buf), it.text);
      EXPECT_EQ((DWORD)GetWindowLongPtrA(child, GWL_STYLE), it.style);
      // Position and size are each converted from dialog units.
      RECT expect{it.x, it.y, it.cx, it.cy}, got, origin;
      MapDialogRect(dlg, &expect);
      GetWindowRect(child, &got);
      GetWindowRect(dlg, &origin);
      EXPECT_EQ(got.left - origin.left, expect.left);
      EXPECT_EQ(got.top - origin.top, expect.top);
      EXPECT_EQ(got.right - got.left, expect.right);
      EXPECT_EQ(got.bottom - got.top, expect.bottom);
      child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
    EXPECT_NE(SendDlgItemMessageA(dlg, kIcon, STM_GETICON, 0, 0), 0);
    EXPECT_EQ((HICON)SendDlgItemMessageA(dlg, kIcon, STM_GETICON, 0, 0),
              LoadIconA(kModule, MAKEINTRESOURCEA(kIconId)));
    EXPECT_TRUE(DestroyWindow(dlg));
  }
}

// A token-selection-like dialog: OK is enabled exactly while a row is
// selected.
INT_PTR CALLBACK ListDialogProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(h, kList);
      char no[] = "No";
      LVCOLUMNA col{};
      col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
      col.pszText = no;
      col.cx = 35;
      ListView_InsertColumn(list, 0, &col);
      ListView_SetExtendedListViewStyleEx(list, 0, 0x429);
      for (int i = 0; i < 2; i++) {
        char text[8];
        snprintf(text, sizeof text, "%d.", i + 1);
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = text;
        item.lParam = 10 + i;
        ListView_InsertItem(list, &item);
      }
      ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* nm = (const NMLISTVIEW*)lParam;
      if (nm->hdr.idFrom == (UINT_PTR)kList && nm->hdr.code == LVN_ITEMCHANGED) {
        HWND list = GetDlgItem(h, kList);
        bool any = ListView_GetSelectedCount(list) > 0 && ListView_GetNextItem(list, -1, LVNI_SELECTED) >= 0;
        EnableWindow(GetDlgItem(h, IDOK), any);
      }
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        HWND list = GetDlgItem(h, kList);
        int row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        EndDialog(h, LOWORD(wParam) == IDOK && ListView_GetItem(list, &item) ? item.lParam : 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, ListRowsAreSelectedAndClearedByClicks) {
  DialogSpec spec{kDialogStyle, 0, 0, 0, 192, 113, "Token selection", 8, "MS Sans Serif",
                  {{kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 79, 93, 50, 14, IDOK, 0x80, "", "&OK"},
                   {kChild | WS_TABSTOP, 0, 135, 93, 50, 14, IDCANCEL, 0x80, "", "&Cancel"},
                   {kChild | LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, WS_EX_CLIENTEDGE, 7, 23, 178, 66,
                    kList, 0, WC_LISTVIEWA, "List1"}}};
  auto bytes = u32test::BuildTemplate(spec, true);
  ASSERT_TRUE(WinSubRegisterResource(kModule, RT_DIALOG, MAKEINTRESOURCEA(kListDialogId), bytes.data(),
                                     (DWORD)bytes.size()));
  Start(ListDialogProc, kListDialogId);
  HWND dlg = WinSubUiaWaitForDialog(kListDialogId, kWait);
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList), ok = GetDlgItem(dlg, IDOK);
  ASSERT_EQ(WinSubUiaListGetRowCount(list), 2);
  char cell[16];
  WinSubUiaListGetCellText(list, 1, 0, cell, sizeof cell);
  EXPECT_STREQ(cell, "2.");
  EXPECT_EQ(WinSubUiaListGetSelectedRow(list), 0);
  EXPECT_TRUE(WinSubUiaIsEnabled(ok));

  ASSERT_TRUE(WinSubUiaListClickRow(list, -1));
  EXPECT_EQ(WinSubUiaListGetSelectedRow(list), -1);
  EXPECT_FALSE(WinSubUiaIsEnabled(ok));

  ASSERT_TRUE(WinSubUiaListClickRow(list, 1));
  EXPECT_TRUE(WinSubUiaListIsRowSelected(list, 1));
  EXPECT_FALSE(WinSubUiaListIsRowSelected(list, 0));
  EXPECT_TRUE(WinSubUiaIsEnabled(ok));
  ASSERT_TRUE(WinSubUiaClick(ok));
  EXPECT_EQ(Finish(), 11);
}

}  // namespace
