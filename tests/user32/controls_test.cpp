// The edit and list view controls, driven by messages on the test's thread
// with a parent window that records the notifications it gets.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Recorder {
  std::vector<std::string> events;
  HWND edit = nullptr;
  bool rewriteOnUpdate = false;
  LRESULT deleteAllAnswer = FALSE;
} rec;

std::string Text(HWND h) {
  char buf[256];
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

LRESULT CALLBACK ParentProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && (HWND)lParam == rec.edit) {
    switch (HIWORD(wParam)) {
      case EN_UPDATE:
        rec.events.push_back("update:" + Text(rec.edit));
        if (rec.rewriteOnUpdate) {
          rec.rewriteOnUpdate = false;
          SetWindowTextA(rec.edit, "**");
          rec.events.push_back("set returned");
        }
        break;
      case EN_CHANGE: rec.events.push_back("change:" + Text(rec.edit)); break;
      case EN_SETFOCUS: rec.events.push_back("setfocus"); break;
      case EN_KILLFOCUS: rec.events.push_back("killfocus"); break;
      case EN_MAXTEXT: rec.events.push_back("maxtext"); break;
      default: break;
    }
    return 0;
  }
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    rec.events.push_back("clicked " + std::to_string(LOWORD(wParam)));
    return 0;
  }
  if (msg == WM_NOTIFY) {
    auto* nm = (const NMLISTVIEW*)lParam;
    char buf[64];
    switch (nm->hdr.code) {
      case LVN_ITEMCHANGED:
        snprintf(buf, sizeof buf, "changed %d %u>%u", nm->iItem, nm->uOldState, nm->uNewState);
        break;
      case LVN_DELETEITEM:
        snprintf(buf, sizeof buf, "delete %d param %ld", nm->iItem, (long)nm->lParam);
        break;
      case LVN_DELETEALLITEMS:
        rec.events.push_back("delete all");
        return rec.deleteAllAnswer;
      default:
        return 0;
    }
    rec.events.push_back(buf);
    return 0;
  }
  return DefWindowProcA(h, msg, wParam, lParam);
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "RecorderParent";
    ASSERT_NE(RegisterClassA(&wc), 0);
    parent_ = CreateWindowExA(0, "RecorderParent", "parent", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(parent_, nullptr);
    rec.edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_PASSWORD | WS_TABSTOP, 10, 10, 100, 20,
                               parent_, (HMENU)1000, nullptr, nullptr);
    ASSERT_NE(rec.edit, nullptr);
    rec.events.clear();
  }
  void TearDown() override { DestroyWindow(parent_); }
  void Char(char c) { SendMessageA(rec.edit, WM_CHAR, (WPARAM)(unsigned char)c, 1); }
  DWORD Sel() { return (DWORD)SendMessageA(rec.edit, EM_GETSEL, 0, 0); }
  HWND List(DWORD style) {
    HWND l = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "List1", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 0,
                             0, 200, 100, parent_, (HMENU)1002, nullptr, nullptr);
    for (int i = 0; i < 3; i++) {
      char text[8];
      snprintf(text, sizeof text, "%d.", i + 1);
      LVITEMA item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = text;
      item.lParam = 10 + i;
      EXPECT_EQ(ListView_InsertItem(l, &item), i);
    }
    rec.events.clear();
    return l;
  }

  HWND parent_ = nullptr;
};

TEST_F(ControlTest, SetTextSendsUpdateThenChangeWithTheNewText) {
  EXPECT_TRUE(SetWindowTextA(rec.edit, "abc"));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"update:abc", "change:abc"}));
  EXPECT_EQ(Sel(), 0u);
}

TEST_F(ControlTest, SetTextFromUpdateReentersBeforeItReturns) {
  rec.rewriteOnUpdate = true;
  Char('x');
  EXPECT_EQ(rec.events,
            (std::vector<std::string>{"update:x", "update:**", "change:**", "set returned", "change:**"}));
  EXPECT_EQ(Text(rec.edit), "**");
}

TEST_F(ControlTest, TypingInsertsAtTheCaretAndBackspaceRemovesBeforeIt) {
  SetWindowTextA(rec.edit, "abcd");
  SendMessageA(rec.edit, EM_SETSEL, 2, 2);
  Char('X');
  EXPECT_EQ(Text(rec.edit), "abXcd");
  EXPECT_EQ(LOWORD(Sel()), 3);
  Char('\b');
  EXPECT_EQ(Text(rec.edit), "abcd");
  EXPECT_EQ(Sel(), (DWORD)MAKELONG(2, 2));
  SendMessageA(rec.edit, EM_SETSEL, 1, 3);  // a selection is replaced by what is typed
  Char('Z');
  EXPECT_EQ(Text(rec.edit), "aZd");
  SendMessageA(rec.edit, EM_SETSEL, 0, -1);
  EXPECT_EQ(Sel(), (DWORD)MAKELONG(0, 3));
  SendMessageA(rec.edit, EM_REPLACESEL, FALSE, (LPARAM) "pq");
  EXPECT_EQ(Text(rec.edit), "pq");
  rec.events.clear();
  SendMessageA(rec.edit, EM_SETSEL, 0, 0);
  Char('\b');  // nothing before the caret: no change, no notification
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(SendMessageA(rec.edit, EM_GETPASSWORDCHAR, 0, 0), '*');
}

TEST_F(ControlTest, TextLimitStopsTypingWithMaxText) {
  SendMessageA(rec.edit, EM_LIMITTEXT, 3, 0);
  for (char c : std::string("abcd")) Char(c);
  EXPECT_EQ(Text(rec.edit), "abc");
  EXPECT_EQ(rec.events.back(), "maxtext");
}

TEST_F(ControlTest, FocusMessagesReportSetAndKillFocus) {
  SetFocus(rec.edit);
  SendDlgItemMessageA(parent_, 1000, WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"setfocus", "killfocus"}));
}

TEST_F(ControlTest, ButtonClicksToggleChecksAndMoveTheFocus) {
  HWND box = CreateWindowExA(0, "Button", "&Remember", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 40,
                             80, 20, parent_, (HMENU)7, nullptr, nullptr);
  HWND push = CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 70, 80, 20, parent_,
                              (HMENU)IDOK, nullptr, nullptr);
  SendMessageA(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(WinSubUiaGetCheck(box), BST_CHECKED);
  EXPECT_EQ(GetFocus(), box);
  SendMessageA(box, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent_, 7), (UINT)BST_UNCHECKED);
  SendMessageA(push, BM_CLICK, 0, 0);  // disabled: nothing
  EXPECT_EQ(rec.events, (std::vector<std::string>{"clicked 7", "clicked 7"}));
  EXPECT_EQ(WinSubUiaGetCheck(rec.edit), -1);
}

TEST_F(ControlTest, ListViewHoldsColumnsTextsAndItemData) {
  HWND l = List(LVS_SINGLESEL);
  char header[] = "USBKEY Name";
  LVCOLUMNA col{};
  col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  col.fmt = LVCFMT_LEFT;
  col.cx = 100;
  col.pszText = header;
  EXPECT_EQ(ListView_InsertColumn(l, 0, &col), 0);
  char label[] = "token A";
  ListView_SetItemText(l, 1, 1, label);
  char buf[32];
  ListView_GetItemText(l, 1, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "token A");
  ListView_GetItemText(l, 2, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "3.");
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = 2;
  ASSERT_TRUE(ListView_GetItem(l, &item));
  EXPECT_EQ(item.lParam, 12);
  EXPECT_EQ(ListView_SetExtendedListViewStyleEx(l, 0, 0x429), 0u);
  EXPECT_EQ(ListView_GetExtendedListViewStyle(l), 0x429u);
  EXPECT_EQ(ListView_GetItemCount(l), 3);
}

TEST_F(ControlTest, StateChangesNotifyAndSingleSelectionMovesTheSelection) {
  HWND l = List(LVS_SINGLESEL);
  ListView_SetItemState(l, 0, LVIS_SELECTED, LVIS_SELECTED);
  ListView_SetItemState(l, 0, LVIS_FOCUSED, LVIS_FOCUSED);
  ListView_SetItemState(l, 0, LVIS_FOCUSED, LVIS_FOCUSED);  // no change, no notification
  ListView_SetItemState(l, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"changed 0 0>2", "changed 0 2>3", "changed 0 3>1",
                                                  "changed 0 1>0", "changed 1 0>3"}));
  EXPECT_EQ(ListView_GetSelectedCount(l), 1u);
  EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 1);
  rec.events.clear();
  ListView_SetItemState(l, -1, 0, LVIS_SELECTED);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"changed 1 3>1"}));
  EXPECT_EQ(ListView_GetSelectedCount(l), 0u);
  EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), -1);
}

TEST_F(ControlTest, MultipleSelectionKeepsOtherRows) {
  HWND l = List(0);
  ListView_SetItemState(l, 0, LVIS_SELECTED, LVIS_SELECTED);
  ListView_SetItemState(l, 2, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(ListView_GetSelectedCount(l), 2u);
  EXPECT_EQ(ListView_GetNextItem(l, 0, LVNI_SELECTED), 2);
}

TEST_F(ControlTest, DeletionNotifiesEveryRow) {
  HWND l = List(LVS_SINGLESEL);
  EXPECT_TRUE(ListView_DeleteItem(l, 0));
  EXPECT_FALSE(ListView_DeleteItem(l, 5));
  EXPECT_TRUE(ListView_DeleteAllItems(l));
  EXPECT_EQ(rec.events,
            (std::vector<std::string>{"delete 0 param 10", "delete all", "delete 0 param 11", "delete 1 param 12"}));
  EXPECT_EQ(ListView_GetItemCount(l), 0);

  // A parent that answers LVN_DELETEALLITEMS with TRUE gets no single rows;
  // a list destroyed with rows reports them.
  HWND l2 = List(LVS_SINGLESEL);
  rec.deleteAllAnswer = TRUE;
  DestroyWindow(l2);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"delete all"}));
  rec.deleteAllAnswer = FALSE;
}

}  // namespace
