#include "SecureEdit.h"

BEGIN_MESSAGE_MAP(CSecureEdit, CEdit)
  ON_CONTROL_REFLECT(EN_UPDATE, &CSecureEdit::OnUpdate)
END_MESSAGE_MAP()

CSecureEdit::CSecureEdit() : m_shownLength(0) {}

CSecureEdit::~CSecureEdit() { m_realText.Empty(); }

void CSecureEdit::ShowMask(int nLength) {
  CString mask('*', nLength);
  SetWindowText(mask);
}

void CSecureEdit::SetSecureText(LPCSTR lpszText) {
  if (lpszText == nullptr) return;
  m_realText = lpszText;
  // Set before the window text, so the notification that the change raises
  // finds nothing to do.
  m_shownLength = m_realText.GetLength();
  ShowMask(m_shownLength);
}

// Runs for every change of the window text, its own SetWindowText calls
// included: those find only the asterisks they expect and change nothing.
void CSecureEdit::OnUpdate() {
  CString text;
  GetWindowText(text);
  int n = text.GetLength();
  int caret = LOWORD(GetSel());
  int delta = n - m_shownLength;

  // The first run of characters that are not asterisks is what was typed or
  // pasted; an asterisk always counts as a mask character.
  int first = -1;
  int last = -1;
  for (int i = 0; i < n; ++i) {
    if (text[i] != '*') {
      first = i;
      break;
    }
  }
  bool typed = first >= 0;
  if (typed) {
    last = n - 1;
    for (int i = first + 1; i < n; ++i) {
      if (text[i] == '*') {
        last = i - 1;
        break;
      }
    }
  }

  if (delta < 0) {
    // The removed characters are the ones that followed the caret.
    m_realText = m_realText.Left(caret) + m_realText.Right(n - caret);
    if (!typed) {
      m_shownLength = m_realText.GetLength();
      ShowMask(m_shownLength);
      SetSel(caret, caret, TRUE);
      SendMessage(EM_SCROLLCARET);
      return;
    }
  }
  if (!typed) return;

  m_realText = m_realText.Left(first) + text.Mid(first, last - first + 1) + m_realText.Right(n - last - 1);
  m_shownLength = n;
  ShowMask(n);
  SetSel(caret, caret, TRUE);
  SendMessage(EM_SCROLLCARET);
}
