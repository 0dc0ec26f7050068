#include "LoginUiFixture.h"

namespace logintest {

LRESULT CProbeLoginUI::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TEST_SNAPSHOT) {
    Snapshot* pSnapshot = reinterpret_cast<Snapshot*>(lParam);
    pSnapshot->realText.assign(m_edit.m_realText, m_edit.m_realText.GetLength());
    pSnapshot->hookText.assign(g_loginUiString, g_loginUiString.GetLength());
    pSnapshot->caret = g_loginUiCaret;
    pSnapshot->hooked = g_loginUiHook != nullptr;
    pSnapshot->active = g_loginUiDialog == this;
    return 1;
  }
  if (message == WM_TEST_CLEAR) {
    g_loginUiString.Empty();
    g_loginUiCaret = 0;
    m_edit.SetSecureText("");
    return 1;
  }
  return CLoginUI::WindowProc(message, wParam, lParam);
}

void LoginUiTest::SetUp() {
  TokenTest::SetUp();
  AddSlot(kSlot, "Reader 1", true, kLabel, kPin);
  InitSlots();
}

void LoginUiTest::TearDown() {
  if (!m_thread.joinable()) return;
  HWND hBox = WinSubUiaWaitForMessageBox(m_hDlg, 0);
  if (hBox != nullptr) WinSubUiaAnswerMessageBox(hBox, IDOK);
  WinSubUiaClose(m_hDlg);
  m_thread.join();
}

HWND LoginUiTest::Open(DWORD slotId) {
  m_getResult = 0xFFFFFFFFu;
  m_thread = std::thread([this, slotId] {
    CCsLock lock(&g_csProvider);
    CProbeLoginUI dialog(slotId);
    m_modal = dialog.DoModal();
    m_getResult = dialog.GetResult();
  });
  m_hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, kWaitMs);
  EXPECT_NE(m_hDlg, nullptr);
  if (m_hDlg != nullptr) {
    EXPECT_TRUE(Idle());
  }
  return m_hDlg;
}

INT_PTR LoginUiTest::Finish() {
  if (!WinSubUiaWaitForWindowGone(m_hDlg, kWaitMs)) {
    ADD_FAILURE() << "the dialog is still open";
    WinSubUiaClose(m_hDlg);
  }
  m_thread.join();
  m_hDlg = nullptr;
  return m_modal;
}

Snapshot LoginUiTest::State() {
  Snapshot snapshot;
  ::SendMessageA(m_hDlg, CProbeLoginUI::WM_TEST_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&snapshot));
  return snapshot;
}

void LoginUiTest::ClearEntry() {
  ::SendMessageA(m_hDlg, CProbeLoginUI::WM_TEST_CLEAR, 0, 0);
}

std::string LoginUiTest::Text(HWND hWnd) {
  char text[512] = {0};
  WinSubUiaGetText(hWnd, text, sizeof(text));
  return text;
}

bool LoginUiTest::ReadMessageBox(std::string* pText, std::string* pTitle, UINT* pType) {
  HWND hBox = WinSubUiaWaitForMessageBox(m_hDlg, kWaitMs);
  if (hBox == nullptr) return false;
  char text[512] = {0};
  WinSubUiaGetMessageBoxText(hBox, text, sizeof(text));
  *pText = text;
  *pTitle = Text(hBox);
  *pType = WinSubUiaGetMessageBoxType(hBox);
  return WinSubUiaAnswerMessageBox(hBox, IDOK) && WinSubUiaWaitForWindowGone(hBox, kWaitMs) && Idle();
}

}  // namespace logintest
