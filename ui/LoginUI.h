// The PIN dialog: asks for the user PIN of one token and logs the token in
// with it. While the PIN edit has the focus a low-level keyboard hook takes
// the keys before any window sees them (every Windows but 9x); otherwise the
// edit masks what is typed into it.
#pragma once

#include <afxwin.h>

#include <string>

#include "SecureEdit.h"

class CLoginUI : public CDialog {
 public:
  CLoginUI(DWORD slotId, CWnd* pParent);
  virtual ~CLoginUI();

  // Nonzero exactly when the last verification logged the token in.
  DWORD GetResult();

  static LRESULT CALLBACK LowLevelKeyboardProc(int nCode, WPARAM wParam, LPARAM lParam);

  CSecureEdit m_edit;
  DWORD m_slotId;
  DWORD m_result;
  int m_maxPinLength;
  int m_minPinLength;
  BYTE m_bEnterPressed;

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  afx_msg void OnSetfocusPin();
  afx_msg void OnKillfocusPin();
  afx_msg void OnChangePin();
  afx_msg void OnTimer(UINT_PTR nIDEvent);

  DECLARE_MESSAGE_MAP()

 private:
  DWORD VerifyPin();
  void RefreshPinDisplay();
  bool IsPinLengthValid();
  void TriggerOK();
  void CancelAndHide();
  void InitKeyMap();
  void AddKeyMapping(int vk, LPCSTR chars);

  void ResetEntry();
  void RemoveHook();
  // The end of the dialog on every path: nothing of the typed PIN stays in
  // the process-wide state.
  void EndEntry();
  LRESULT OnHookedKey(WPARAM message, DWORD vk);
  void InsertAtCaret(char ch);
  void ShowGreeting(const std::string& label);
};

// The hook's state, process-wide because a hook procedure has no object;
// one PIN dialog at a time (its callers hold the provider lock).
extern CLoginUI* g_loginUiDialog;
extern BYTE g_loginUiNoHook;
extern HHOOK g_loginUiHook;
extern int g_loginUiCaret;
extern BYTE g_loginUiUpper;
extern BYTE g_loginUiShifted;
extern BYTE g_loginUiCapsDown;
extern BYTE g_loginUiShiftDown;
// g_loginUiString and g_loginUiMap (static objects of the module) are
// declared with the PIN edit.
