// Modal dialogs of MFC on the window manager, driven from another thread
// through UI automation: message maps, reflected notifications, timers,
// registered messages and the list view.
#include <afxcmn.h>
#include <afxwin.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "resource.h"

namespace {

const DWORD kWaitMs = 10000;

class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(event);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> events;
    events.swap(m_events);
    return events;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_events;
};

EventLog g_log;
UINT g_msgQuery;   // handled through the message map
UINT g_msgCancel;  // handled in WindowProc

std::string TextOf(const CWnd& wnd) {
  CString text;
  wnd.GetWindowText(text);
  return std::string(text);
}

// Masks what is typed, as the PIN edit does: its own reflected EN_UPDATE
// replaces the text, which raises EN_UPDATE again before SetWindowText
// returns.
class CMaskEdit : public CEdit {
 protected:
  afx_msg void OnUpdate() {
    std::string text = TextOf(*this);
    g_log.Add("edit EN_UPDATE " + text);
    if (text.find_first_not_of('*') != std::string::npos) SetWindowText(std::string(text.size(), '*').c_str());
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMaskEdit, CEdit)
  ON_CONTROL_REFLECT(EN_UPDATE, &CMaskEdit::OnUpdate)
END_MESSAGE_MAP()

class CTestPinDialog : public CDialog {
 public:
  CTestPinDialog() : CDialog(IDD_LOGIN_DIALOG) {}

  CMaskEdit m_edit;
  std::atomic<int> m_timerTicks{0};
  bool m_bBoundAtInit = false;
  bool m_bUnknownItemIsNull = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EDIT_PIN, m_edit);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_bBoundAtInit = m_edit.m_hWnd != nullptr && m_edit.m_hWnd == ::GetDlgItem(m_hWnd, IDC_EDIT_PIN) &&
                     CWnd::FromHandlePermanent(m_edit.m_hWnd) == &m_edit;
    m_bUnknownItemIsNull = GetDlgItem(4711) == nullptr;
    SetTimer(1, 20);
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != 0 && message == g_msgCancel) OnCancel();
    return CDialog::WindowProc(message, wParam, lParam);
  }
  afx_msg void OnChangePin() { g_log.Add("dialog EN_CHANGE " + TextOf(m_edit)); }
  afx_msg void OnUpdatePin() { g_log.Add("dialog EN_UPDATE"); }
  afx_msg void OnSetfocusPin() { g_log.Add("dialog EN_SETFOCUS"); }
  afx_msg void OnKillfocusPin() { g_log.Add("dialog EN_KILLFOCUS"); }
  afx_msg void OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == 1) ++m_timerTicks;
    CDialog::OnTimer(nIDEvent);
  }
  afx_msg LRESULT OnQuery(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam) + 1; }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestPinDialog, CDialog)
  ON_EN_CHANGE(IDC_EDIT_PIN, &CTestPinDialog::OnChangePin)
  ON_EN_UPDATE(IDC_EDIT_PIN, &CTestPinDialog::OnUpdatePin)
  ON_EN_SETFOCUS(IDC_EDIT_PIN, &CTestPinDialog::OnSetfocusPin)
  ON_EN_KILLFOCUS(IDC_EDIT_PIN, &CTestPinDialog::OnKillfocusPin)
  ON_WM_TIMER()
  ON_REGISTERED_MESSAGE(g_msgQuery, &CTestPinDialog::OnQuery)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_msgQuery = ::RegisterWindowMessageA("mfc-test-query");
    g_msgCancel = ::RegisterWindowMessageA("mfc-test-cancel");
    ASSERT_NE(g_msgQuery, 0u);
    ASSERT_NE(g_msgCancel, 0u);
    g_log.Take();
  }
  // Runs the dialog modally on a thread of its own, which holds a lock for
  // the whole dialog as the provider's callers do.
  void Start(CDialog& dlg) {
    m_thread = std::thread([this, &dlg] {
      std::lock_guard<std::mutex> lock(m_dialogThreadLock);
      m_result = dlg.DoModal();
    });
  }
  INT_PTR Finish() {
    m_thread.join();
    return m_result;
  }
  void TearDown() override {
    if (m_thread.joinable()) {
      HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 0);
      if (hDlg == nullptr) hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, 0);
      if (hDlg != nullptr) WinSubUiaClose(hDlg);
      m_thread.join();
    }
  }

  std::thread m_thread;
  std::mutex m_dialogThreadLock;
  INT_PTR m_result = -2;
};

bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(DialogTest, MessageMapsReflectionTimerAndRegisteredMessage) {
  CTestPinDialog dlg;
  Start(dlg);
  HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  ASSERT_NE(hDlg, nullptr);
  HWND hEdit = ::GetDlgItem(hDlg, IDC_EDIT_PIN);
  ASSERT_NE(hEdit, nullptr);
  ASSERT_TRUE(WinSubUiaFocus(hEdit));
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  std::vector<std::string> events = g_log.Take();
  EXPECT_NE(std::find(events.begin(), events.end(), "dialog EN_SETFOCUS"), events.end());

  // The reflected EN_UPDATE reaches the edit's own map, and re-enters from
  // its SetWindowText; the dialog gets only EN_CHANGE, once per change.
  ASSERT_TRUE(WinSubUiaTypeText("a"));
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  EXPECT_EQ(g_log.Take(), (std::vector<std::string>{"edit EN_UPDATE a", "edit EN_UPDATE *", "dialog EN_CHANGE *",
                                                    "dialog EN_CHANGE *"}));
  char text[16] = {0};
  WinSubUiaGetText(hEdit, text, sizeof(text));
  EXPECT_STREQ(text, "*");

  // The timer fires through the modal loop.
  EXPECT_TRUE(WaitFor([&] { return dlg.m_timerTicks.load() >= 3; }));

  // A registered message from another thread, through the message map.
  EXPECT_EQ(::SendMessageA(hDlg, g_msgQuery, 41, 0), 42);
  // Message 0 matches no registered-message entry.
  EXPECT_EQ(::SendMessageA(hDlg, WM_NULL, 41, 0), 0);

  ASSERT_TRUE(WinSubUiaFocus(::GetDlgItem(hDlg, IDCANCEL)));
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  events = g_log.Take();
  EXPECT_NE(std::find(events.begin(), events.end(), "dialog EN_KILLFOCUS"), events.end());

  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_TRUE(dlg.m_bBoundAtInit);
  EXPECT_TRUE(dlg.m_bUnknownItemIsNull);
  // Messages to the ended dialog's window fail as for any destroyed window.
  EXPECT_FALSE(::IsWindow(hDlg));
  EXPECT_EQ(::SendMessageA(hDlg, g_msgQuery, 41, 0), 0);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
  for (const std::string& e : g_log.Take()) EXPECT_NE(e, "dialog EN_UPDATE");
}

TEST_F(DialogTest, BroadcastFromAThirdThreadCancelsThroughWindowProc) {
  CTestPinDialog dlg;
  Start(dlg);
  HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  ASSERT_NE(hDlg, nullptr);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ::SendMessageA(HWND_BROADCAST, g_msgCancel, 0, 0);
    sent = true;
  });
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(Finish(), IDCANCEL);
}

TEST_F(DialogTest, CloseBoxAndEscapeEndWithCancel) {
  {
    CTestPinDialog dlg;
    Start(dlg);
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(WinSubUiaClose(hDlg));
    EXPECT_EQ(Finish(), IDCANCEL);
  }
  {
    CTestPinDialog dlg;
    Start(dlg);
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
    ASSERT_NE(hDlg, nullptr);
    ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
    EXPECT_EQ(Finish(), IDCANCEL);
  }
}

TEST_F(DialogTest, UnknownTemplateFails) {
  CDialog dlg(4242u);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

class CTestSelectDialog : public CDialog {
 public:
  CTestSelectDialog() : CDialog(IDD_SELECT_SLOT) {}

  CListCtrl m_list;
  DWORD_PTR m_selectedData = 0;
  std::vector<int> m_selectedAtOk;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_LIST_SLOTS, m_list);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_list.InsertColumn(0, "No", LVCFMT_LEFT, 35, 0);
    m_list.InsertColumn(1, "USBKEY Name", LVCFMT_LEFT, 100, 1);
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_TRACKSELECT | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    m_list.DeleteAllItems();
    const char* labels[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
      CString row;
      row.Format("%d.", i + 1);
      m_list.InsertItem(i, row);
      m_list.SetItemText(i, 1, labels[i]);
      m_list.SetItemData(i, 100 + i);
    }
    m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    m_list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
    return TRUE;
  }
  void OnOK() override {
    POSITION pos = m_list.GetFirstSelectedItemPosition();
    while (pos != nullptr) m_selectedAtOk.push_back(m_list.GetNextSelectedItem(pos));
    CDialog::OnOK();
  }
  afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult) {
    int nSelected = static_cast<int>(m_list.GetSelectedCount());
    int nItem = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (nItem >= 0) m_selectedData = m_list.GetItemData(nItem);
    GetDlgItem(IDOK)->EnableWindow(nItem >= 0);
    g_log.Add("LVN_ITEMCHANGED selected " + std::to_string(nSelected));
    *pResult = 0;
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestSelectDialog, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST_SLOTS, &CTestSelectDialog::OnItemChanged)
END_MESSAGE_MAP()

TEST_F(DialogTest, ListViewNotificationsFollowTheSelection) {
  CTestSelectDialog dlg;
  Start(dlg);
  HWND hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, kWaitMs);
  ASSERT_NE(hDlg, nullptr);
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  HWND hOk = ::GetDlgItem(hDlg, IDOK);
  ASSERT_EQ(WinSubUiaListGetRowCount(hList), 3);
  char cell[32] = {0};
  WinSubUiaListGetCellText(hList, 1, 0, cell, sizeof(cell));
  EXPECT_STREQ(cell, "2.");
  WinSubUiaListGetCellText(hList, 1, 1, cell, sizeof(cell));
  EXPECT_STREQ(cell, "beta");
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), 0);
  std::vector<std::string> events = g_log.Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "LVN_ITEMCHANGED selected 1");

  ASSERT_TRUE(WinSubUiaListClickRow(hList, -1));
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), -1);
  EXPECT_FALSE(WinSubUiaIsEnabled(hOk));
  EXPECT_EQ(g_log.Take().back(), "LVN_ITEMCHANGED selected 0");

  ASSERT_TRUE(WinSubUiaListClickRow(hList, 2));
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), 2);
  EXPECT_TRUE(WinSubUiaIsEnabled(hOk));
  EXPECT_EQ(g_log.Take().back(), "LVN_ITEMCHANGED selected 1");

  ASSERT_TRUE(WinSubUiaClick(hOk));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(dlg.m_selectedData, 102u);
  EXPECT_EQ(dlg.m_selectedAtOk, std::vector<int>{2});
}

}  // namespace
