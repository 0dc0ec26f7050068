// The module's 23 service-provider entry points. Each is a thin frame: module
// state, tracer, provider lock, handle lookup, then the context's operation
// of the same name. No exception leaves an entry point.
#include <afxwin.h>
#include <windows.h>
#include <wincrypt.h>

#include <new>

#include "CsLock.h"
#include "CspContext.h"
#include "CspContextMgr.h"
#include "FirstAcquire.h"
#include "MsgLog.h"
#include "SlotMgr.h"

namespace {

const char kTag[] = "CSP";

// Called inside a catch block only.
BOOL FailFromException() {
  DWORD code = (DWORD)NTE_FAIL;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = (DWORD)NTE_NO_MEMORY;
  } catch (...) {
  }
  return ReportAndFail(code);
}

// The thread's last error while an operation runs, until the operation sets
// a code of its own.
const DWORD kNoCodeYet = 0xC5C5C5C5;

// Every FALSE reaches the caller with a code: one that no step of the
// operation gave becomes NTE_FAIL, so the caller never reads a code left
// from an earlier call. A success that set nothing leaves the caller's last
// error as it was.
template <typename Operation>
BOOL RunOperation(Operation operation) {
  DWORD before = GetLastError();
  SetLastError(kNoCodeYet);
  BOOL result = operation();
  if (GetLastError() == kNoCodeYet) {
    if (result)
      SetLastError(before);
    else
      ReportAndFail((DWORD)NTE_FAIL);
  }
  return result;
}

// Holds the provider lock from the lookup until the operation has returned.
template <typename Operation>
BOOL CallOperation(HCRYPTPROV hProv, DWORD notFoundCode, Operation operation) {
  CCsLock lock(&g_csProvider);
  CCspContext* pContext = CCspContextMgr::GetInstance()->Find(hProv);
  if (pContext == NULL) return ReportAndFail(notFoundCode);
  pContext->CheckContainer();
  return RunOperation([&] { return operation(pContext); });
}

// The common frame after the module state: tracer, then the provider lock
// from the lookup until the operation has returned.
template <typename Operation>
BOOL RunFrame(const char* traceName, HCRYPTPROV hProv, DWORD notFoundCode, Operation operation) {
  try {
    CMsgLogFuncInOut trace(kTag, traceName);
    return CallOperation(hProv, notFoundCode, operation);
  } catch (...) {
    return FailFromException();
  }
}

// Removing a context must not disturb the code its operation left.
void RemoveContext(ULONG_PTR hProv) {
  DWORD lastError = GetLastError();
  CCspContextMgr::GetInstance()->Remove(hProv);
  // The context may have held the last reference to a replaced slot object.
  CSlotMgr::CloseRetiredSessions();
  SetLastError(lastError);
}

}  // namespace

extern "C" {

BOOL WINAPI CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  RunFirstAcquireSetUp();
  DWORD hNew = 0;
  try {
    CMsgLogFuncInOut trace(kTag, "CPAcquireContext()");
    CCspContext* pContext = CCspContextMgr::GetInstance()->CreateContext();
    if (pContext == NULL) {
      SetLastError((DWORD)NTE_FAIL);
      return FALSE;
    }
    hNew = pContext->m_hProv;
    if (RunOperation([&] { return pContext->OnAcquireContext(phProv, szContainer, dwFlags, pVTable); })) return TRUE;
    RemoveContext(hNew);
    if (phProv != NULL) *phProv = (HCRYPTPROV)0xFFFFFFFFu;
    return FALSE;
  } catch (...) {
    if (hNew != 0) CCspContextMgr::GetInstance()->Remove(hNew);
    if (phProv != NULL) *phProv = (HCRYPTPROV)0xFFFFFFFFu;
    return FailFromException();
  }
}

BOOL WINAPI CPReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPReleaseContext()", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
    BOOL result;
    try {
      result = p->OnReleaseContext(dwFlags);
    } catch (...) {
      RemoveContext(hProv);
      throw;
    }
    RemoveContext(hProv);
    return result;
  });
}

BOOL WINAPI CPSetProvParam(HCRYPTPROV hProv, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPSetProvParam()", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnSetProvParam(dwParam, pbData, dwFlags); });
}

BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPGetProvParam()", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnGetProvParam(dwParam, pbData, pdwDataLen, dwFlags); });
}

BOOL WINAPI CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                      LPDWORD pdwDataLen, DWORD cbBufLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPEncrypt", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
    return p->OnEncrypt(hKey, hHash, Final, dwFlags, pbData, pdwDataLen, cbBufLen);
  });
}

BOOL WINAPI CPDecrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                      LPDWORD pdwDataLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPDecrypt", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnDecrypt(hKey, hHash, Final, dwFlags, pbData, pdwDataLen); });
}

BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPCreateHash", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnCreateHash(Algid, hKey, dwFlags, phHash); });
}

BOOL WINAPI CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPHashData", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnHashData(hHash, pbData, cbDataLen, dwFlags); });
}

BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPSetHashParam", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnSetHashParam(hHash, dwParam, pbData, dwFlags); });
}

BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen,
                           DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPGetHashParam", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnGetHashParam(hHash, dwParam, pbData, pdwDataLen, dwFlags); });
}

BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPDestroyHash", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnDestroyHash(hHash); });
}

BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                       LPBYTE pbSignature, LPDWORD pcbSigLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPSignHash", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
    return p->OnSignHash(hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pcbSigLen);
  });
}

// The exchange key pair's pseudo handle reaches the operation like any other
// public key handle: the operation verifies with that pair's public key.
BOOL WINAPI CPVerifySignature(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD cbSigLen,
                              HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPVerifySignature", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
    return p->OnVerifySignature(hHash, pbSignature, cbSigLen, hPubKey, szDescription, dwFlags);
  });
}

BOOL WINAPI CPGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGenKey()");
    // Only the low 16 bits are flags; the high 16 bits are the key length.
    if ((dwFlags & (CRYPT_CREATE_SALT | CRYPT_NO_SALT)) == (CRYPT_CREATE_SALT | CRYPT_NO_SALT) ||
        (dwFlags & CRYPT_PREGEN) != 0 || (dwFlags & 0xFFE8) != 0) {
      return ReportAndFail((DWORD)NTE_BAD_FLAGS);
    }
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnGenKey(Algid, dwFlags, phKey); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPDestroyKey()", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnDestroyKey(hKey); });
}

BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPSetKeyParam", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnSetKeyParam(hKey, dwParam, pbData, dwFlags); });
}

BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen,
                          DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPGetKeyParam()", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnGetKeyParam(hKey, dwParam, pbData, pdwDataLen, dwFlags); });
}

BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags,
                        LPBYTE pbData, LPDWORD pdwDataLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPExportKey()", hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
    return p->OnExportKey(hKey, hPubKey, dwBlobType, dwFlags, pbData, pdwDataLen);
  });
}

BOOL WINAPI CPImportKey(HCRYPTPROV hProv, CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                        HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPImportKey()", hProv, (DWORD)NTE_FAIL,
                  [&](CCspContext* p) { return p->OnImportKey(pbData, cbDataLen, hPubKey, dwFlags, phKey); });
}

BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPGetUserKey()", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnGetUserKey(dwKeySpec, phUserKey); });
}

BOOL WINAPI CPDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPDeriveKey()", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnDeriveKey(Algid, hBaseData, dwFlags, phKey); });
}

BOOL WINAPI CPGenRandom(HCRYPTPROV hProv, DWORD cbLen, BYTE* pbBuffer) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return RunFrame("CPGenRandom", hProv, (DWORD)NTE_BAD_UID,
                  [&](CCspContext* p) { return p->OnGenRandom(cbLen, pbBuffer); });
}

BOOL WINAPI CPHashSessionKey(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  CMsgLogFuncInOut trace(kTag, "CPHashSessionKey");
  return TRUE;
}

}  // extern "C"
