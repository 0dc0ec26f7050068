// Operations of the context that are not implemented yet. Each fails with
// E_NOTIMPL after the standard report, so the entry points' frame can be
// exercised end to end; each goes away when its operation is written.
// Acquisition here only hands out verification contexts without a container
// (they need no token); release always succeeds.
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

BOOL CCspContext::OnAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable) {
  if (phProv != NULL) *phProv = m_hProv;
  bool noContainer = szContainer == NULL || szContainer[0] == '\0';
  if ((dwFlags & CRYPT_VERIFYCONTEXT) == 0 || !noContainer) {
    CMsgLog::ReportError("CSP return 0x%08X", (DWORD)NTE_FAIL);
    SetLastError((DWORD)NTE_FAIL);
    return FALSE;
  }
  m_bVerifyOnly = 1;
  m_bSilent = (dwFlags & CRYPT_SILENT) != 0 ? 1 : 0;
  m_bHasContainer = 0;
  return TRUE;
}

BOOL CCspContext::OnReleaseContext(DWORD dwFlags) { return TRUE; }

BOOL CCspContext::OnEncrypt(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, LPBYTE, LPDWORD, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnDecrypt(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, LPBYTE, LPDWORD) { return NotImplemented(); }
BOOL CCspContext::OnSignHash(HCRYPTHASH, DWORD, LPCWSTR, DWORD, LPBYTE, LPDWORD) { return NotImplemented(); }
BOOL CCspContext::OnVerifySignature(HCRYPTHASH, CONST BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
  return NotImplemented();
}
BOOL CCspContext::OnGenKey(ALG_ID, DWORD, HCRYPTKEY*) { return NotImplemented(); }
BOOL CCspContext::OnGenRandom(DWORD, BYTE*) { return NotImplemented(); }
BOOL CCspContext::OnSetKeyParam(HCRYPTKEY, DWORD, CONST BYTE*, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnGetKeyParam(HCRYPTKEY, DWORD, LPBYTE, LPDWORD, DWORD) { return NotImplemented(); }
BOOL CCspContext::OnDestroyKey(HCRYPTKEY) { return NotImplemented(); }
