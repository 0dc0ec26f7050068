// The login policy before an operation that makes the token use a private
// or secret key: the slot's own login, then the PIN cached for the slot and
// process, then the PIN dialog. A silent context and a context without a
// container never see the dialog.
#include <stdlib.h>

#include <memory>

#include "CspContext.h"
#include "LoginCodes.h"
#include "LoginUI.h"
#include "MachineSettings.h"
#include "MsgLog.h"
#include "SlotMgr.h"

namespace {

const char kPinCacheValue[] = "isCachePin";
const DWORD kPinCacheTextSize = 260;

// The context's token is not there to log in to: its slot left the slot
// table, or the token was taken out.
BOOL FailNoToken() { return ReportAndFail((DWORD)SCARD_E_NO_SMARTCARD); }

BOOL FailNotAuthenticated() {
  CMsgLog::ReportError("return SCARD_W_CARD_NOT_AUTHENTICATED");
  return ReportAndFail((DWORD)SCARD_W_CARD_NOT_AUTHENTICATED);
}

// The dialog's owner: the main window of this thread's MFC thread object.
CWnd* DialogOwner() {
  CWinThread* pThread = AfxGetThread();
  return pThread != NULL ? pThread->GetMainWnd() : NULL;
}

}  // namespace

BOOL CCspContext::_IsPinCacheOn(BOOL bTraced) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MACHINE_SETTINGS_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey) != ERROR_SUCCESS)
    return TRUE;
  // Read as text whatever its type. The byte behind the buffer's size stays
  // 0, so a value that fills it still ends.
  char text[kPinCacheTextSize + 1] = {0};
  DWORD size = kPinCacheTextSize;
  LONG rc = RegQueryValueExA(hKey, kPinCacheValue, NULL, NULL, (BYTE*)text, &size);
  RegCloseKey(hKey);
  if (rc != ERROR_SUCCESS || text[0] == '\0') return TRUE;
  // atoi's rules, but a number beyond int must not wrap to 0 as some C
  // libraries' atoi does: only a value that is 0 turns the cache off.
  if (strtol(text, NULL, 10) != 0) {
    if (bTraced) OutputDebugStringA("333 cache true");
    return TRUE;
  }
  if (bTraced) OutputDebugStringA("333 cache false");
  return FALSE;
}

BOOL CCspContext::_LoginWithUIMgr() {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot) return FailNoToken();
  if (pSlot->CheckCachedLogin() != 0) return TRUE;
  if (m_bHasContainer == 1 && m_bSilent == 0) return _LoginWithUI();
  return FailNotAuthenticated();
}

BOOL CCspContext::_LoginWithUI() {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot || !pSlot->m_tokenPresent) return FailNoToken();
  if (_IsPinCacheOn(FALSE) && pSlot->LoginFromCache()) return TRUE;

  CLoginUI dialog(m_slotId, DialogOwner());
  if (dialog.DoModal() == IDCANCEL) {
    OutputDebugStringA("==================user cancle login3");
    return ReportAndFail(CSP_E_LOGIN_CANCELLED);
  }
  // The dialog ends only after a login or a cancel; anything else is a
  // dialog that could not be shown.
  return dialog.GetResult() != 0 ? TRUE : ReportAndFail((DWORD)NTE_FAIL);
}

BOOL CCspContext::_ReLoginWithUI() {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot || !pSlot->m_tokenPresent) return FailNoToken();
  // A fresh PIN entry even when the slot is logged in.
  pSlot->Logout();

  CLoginUI dialog(m_slotId, DialogOwner());
  dialog.DoModal();
  if (dialog.GetResult() != 0) return TRUE;
  return FailNotAuthenticated();
}
