// The PIN edit: keeps what the user typed in m_realText and lets its window
// hold only one asterisk per character, so the window text never carries
// the PIN.
#pragma once

#include <afxwin.h>

#include <map>

class CSecureEdit : public CEdit {
 public:
  CSecureEdit();
  virtual ~CSecureEdit();

  // Replaces the whole text (null: nothing changes) and shows that many
  // asterisks.
  void SetSecureText(LPCSTR lpszText);

  // The typed text in clear; the PIN dialog reads it for the length test
  // and the login.
  CString m_realText;
  // Asterisks last put into the window; the next change is measured
  // against it.
  int m_shownLength;

 protected:
  afx_msg void OnUpdate();

  DECLARE_MESSAGE_MAP()

 private:
  void ShowMask(int nLength);
};

// The PIN typed through the PIN dialog's keyboard hook, and the dialog's
// table of shifted characters (virtual-key code to the unshifted and the
// shifted character). Static objects of the module, empty at load.
extern CString g_loginUiString;
extern std::map<int, CString> g_loginUiMap;
