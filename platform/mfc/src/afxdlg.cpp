// Dialogs and the simple controls.
#include <afxwin.h>

#include "afximpl.h"

// Runs modal dialogs from resource templates and wraps button and edit controls as window
// messages. DoModal hands the object's address to the dialog manager, and AfxDlgProc uses it at
// WM_INITDIALOG to bind the object to the new window. From then on commands arrive through the
// message map, where IDOK and IDCANCEL lead to OnOK and OnCancel. Both finish in EndDialog, whose
// argument becomes DoModal's result.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() : m_lpszTemplateName(nullptr), m_nIDHelp(0), m_pParentWnd(nullptr) {}

// MAKEINTRESOURCEA stores the number in the pointer value itself, so the name must go only to
// resource functions and never be read as text. An ID of 0 yields a null name, which DoModal
// rejects.
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_nIDHelp(0), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {}

INT_PTR CDialog::DoModal() {
  // An object already bound to a window cannot be run a second time. -1 is also what
  // DialogBoxIndirectParamA returns on failure, so callers have one value to test.
  if (m_lpszTemplateName == nullptr || m_hWnd != nullptr) return -1;
  HINSTANCE hInst = AfxGetResourceHandle();
  HRSRC hResource = ::FindResourceA(hInst, m_lpszTemplateName, RT_DIALOG);
  if (hResource == nullptr) return -1;
  HGLOBAL hTemplate = ::LoadResource(hInst, hResource);
  LPCDLGTEMPLATEA lpTemplate = hTemplate ? static_cast<LPCDLGTEMPLATEA>(::LockResource(hTemplate)) : nullptr;
  if (lpTemplate == nullptr) return -1;

  // No parent given: the application's main window, if any, owns it.
  CWnd* pOwner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
  HWND hWndOwner = pOwner != nullptr ? pOwner->m_hWnd : nullptr;

  // Blocks in the dialog manager's own message loop until EndDialog is called; the owner window is
  // disabled meanwhile.
  INT_PTR nResult = ::DialogBoxIndirectParamA(hInst, lpTemplate, hWndOwner, &CDialog::AfxDlgProc,
                                              reinterpret_cast<LPARAM>(this));
  // The window is gone by now, so a handle still set is stale. Left in place, it would make the
  // next DoModal on this object return -1.
  if (m_hWnd != nullptr) {
    m_pfnSuper = nullptr;
    Detach();
  }
  AfxDetachDeadWindows();
  return nResult;
}

INT_PTR CALLBACK CDialog::AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is bound yet; FALSE
  // asks for default processing.
  if (message != WM_INITDIALOG) return FALSE;
  // Every later message of the dialog goes through the object's WindowProc;
  // what it leaves unhandled comes back here through the dialog manager and
  // gets the dialog manager's default processing.
  CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
  if (pDlg == nullptr || !pDlg->SubclassWindow(hWnd)) return TRUE;
  // Keeps C++ exceptions from unwinding through the window manager's frames that called this
  // procedure. The dialog then stays open with default focus.
  try {
    return pDlg->OnInitDialog();
  } catch (...) {
    return TRUE;
  }
}

// UpdateData(FALSE) copies the members into the controls. TRUE lets the dialog manager set the
// initial focus; an override that sets focus itself returns FALSE.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed exchange or validation keeps the dialog open. OnCancel skips this step, so the
  // members keep their values.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
  if (m_hWnd != nullptr) ::EndDialog(m_hWnd, nResult);
}

// With lParam 0, wParam is a direction: 0 moves to the next control, nonzero to the previous.
// GotoDlgCtrl passes lParam 1 to mark wParam as a window handle.
void CDialog::NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }

void CDialog::PrevDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0); }

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
  if (pWndCtrl != nullptr && pWndCtrl->m_hWnd != nullptr)
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), 1);
}

void CDialog::SetDefID(UINT nID) { ::SendMessageA(m_hWnd, DM_SETDEFID, nID, 0); }

DWORD CDialog::GetDefID() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, DM_GETDEFID, 0, 0)); }

/////////////////////////////////////////////////////////////////////////////

int CButton::GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }

void CButton::SetCheck(int nCheck) { ::SendMessageA(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }

// Packs the start into the low word and the end into the high word: characters 3 to 7 give
// 0x00070003. Positions above 65535 do not fit; the two-int overload reads full 32-bit values.
DWORD CEdit::GetSel() const { return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETSEL, 0, 0)); }

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  DWORD dwStart = 0;
  DWORD dwEnd = 0;
  ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&dwStart), reinterpret_cast<LPARAM>(&dwEnd));
  nStartChar = static_cast<int>(dwStart);
  nEndChar = static_cast<int>(dwEnd);
}

void CEdit::SetSel(DWORD dwSelection, BOOL bNoScroll) {
  ::SendMessageA(m_hWnd, EM_SETSEL, LOWORD(dwSelection), HIWORD(dwSelection));
  // EM_SETSEL does not scroll by itself, so the caret is brought into view separately.
  if (!bNoScroll) ::SendMessageA(m_hWnd, EM_SCROLLCARET, 0, 0);
}

// A start of 0 with an end of -1 selects all the text; a start of -1 removes the selection.
void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
  ::SendMessageA(m_hWnd, EM_SETSEL, static_cast<WPARAM>(nStartChar), static_cast<LPARAM>(nEndChar));
  if (!bNoScroll) ::SendMessageA(m_hWnd, EM_SCROLLCARET, 0, 0);
}

void CEdit::ReplaceSel(LPCSTR lpszNewText, BOOL bCanUndo) {
  ::SendMessageA(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(bCanUndo), reinterpret_cast<LPARAM>(lpszNewText));
}

void CEdit::LimitText(int nChars) { ::SendMessageA(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0); }

void CEdit::SetLimitText(UINT nMax) { ::SendMessageA(m_hWnd, EM_SETLIMITTEXT, nMax, 0); }

UINT CEdit::GetLimitText() const { return static_cast<UINT>(::SendMessageA(m_hWnd, EM_GETLIMITTEXT, 0, 0)); }

// The step through unsigned char prevents sign extension where char is signed: 0xB7 is sent as
// 0xB7, not as a huge WPARAM. A 0 character shows the text as typed.
void CEdit::SetPasswordChar(char ch) {
  ::SendMessageA(m_hWnd, EM_SETPASSWORDCHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)), 0);
}

char CEdit::GetPasswordChar() const { return static_cast<char>(::SendMessageA(m_hWnd, EM_GETPASSWORDCHAR, 0, 0)); }
