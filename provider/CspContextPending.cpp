// Operations of the context that are not implemented yet. Each fails with
// E_NOTIMPL after the standard report, so the entry points' frame can be
// exercised end to end; each goes away when its operation is written.
#include <string.h>

#include "CspContext.h"
#include "MsgLog.h"

namespace {

BOOL NotImplemented() {
  CMsgLog::ReportError("CSP return 0x%08X", (DWORD)E_NOTIMPL);
  SetLastError((DWORD)E_NOTIMPL);
  return FALSE;
}

}  // namespace

BOOL CCspContext::OnEncrypt(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, LPBYTE, LPDWORD, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnDecrypt(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, LPBYTE, LPDWORD) { return NotImplemented(); }
BOOL CCspContext::OnSetKeyParam(HCRYPTKEY, DWORD, CONST BYTE*, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnGetKeyParam(HCRYPTKEY, DWORD, LPBYTE, LPDWORD, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnDestroyKey(HCRYPTKEY) { return NotImplemented(); }
