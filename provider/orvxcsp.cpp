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

namespace {

const char kTag[] = "CSP";

BOOL Fail(DWORD code) {
  CMsgLog::ReportError("CSP return 0x%08X", code);
  SetLastError(code);
  return FALSE;
}

// Called inside a catch block only.
BOOL FailFromException() {
  DWORD code = (DWORD)NTE_FAIL;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = (DWORD)NTE_NO_MEMORY;
  } catch (...) {
  }
  return Fail(code);
}

// Holds the provider lock from the lookup until the operation has returned.
template <typename Operation>
BOOL CallOperation(HCRYPTPROV hProv, DWORD notFoundCode, Operation operation) {
  CCsLock lock(&g_csProvider);
  CCspContext* pContext = CCspContextMgr::GetInstance()->Find(hProv);
  if (pContext == NULL) return Fail(notFoundCode);
  return operation(pContext);
}

// Removing a context must not disturb the code its operation left.
void RemoveContext(ULONG_PTR hProv) {
  DWORD lastError = GetLastError();
  CCspContextMgr::GetInstance()->Remove(hProv);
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
    if (pContext->OnAcquireContext(phProv, szContainer, dwFlags, pVTable)) return TRUE;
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
  try {
    CMsgLogFuncInOut trace(kTag, "CPReleaseContext()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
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
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPSetProvParam(HCRYPTPROV hProv, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPSetProvParam()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnSetProvParam(dwParam, pbData, dwFlags); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGetProvParam()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnGetProvParam(dwParam, pbData, pdwDataLen, dwFlags); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                      LPDWORD pdwDataLen, DWORD cbBufLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPEncrypt");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnEncrypt(hKey, hHash, Final, dwFlags, pbData, pdwDataLen, cbBufLen);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPDecrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                      LPDWORD pdwDataLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPDecrypt");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnDecrypt(hKey, hHash, Final, dwFlags, pbData, pdwDataLen);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPCreateHash");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnCreateHash(Algid, hKey, dwFlags, phHash); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPHashData");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnHashData(hHash, pbData, cbDataLen, dwFlags); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPSetHashParam");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnSetHashParam(hHash, dwParam, pbData, dwFlags); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen,
                           DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGetHashParam");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnGetHashParam(hHash, dwParam, pbData, pdwDataLen, dwFlags);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPDestroyHash");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnDestroyHash(hHash); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                       LPBYTE pbSignature, LPDWORD pcbSigLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPSignHash");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnSignHash(hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pcbSigLen);
    });
  } catch (...) {
    return FailFromException();
  }
}

// The exchange key pair's pseudo handle reaches the operation like any other
// public key handle: the operation verifies with that pair's public key.
BOOL WINAPI CPVerifySignature(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD cbSigLen,
                              HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPVerifySignature");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnVerifySignature(hHash, pbSignature, cbSigLen, hPubKey, szDescription, dwFlags);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGenKey()");
    // Only the low 16 bits are flags; the high 16 bits are the key length.
    if ((dwFlags & (CRYPT_CREATE_SALT | CRYPT_NO_SALT)) == (CRYPT_CREATE_SALT | CRYPT_NO_SALT) ||
        (dwFlags & CRYPT_PREGEN) != 0 || (dwFlags & 0xFFE8) != 0) {
      return Fail((DWORD)NTE_BAD_FLAGS);
    }
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnGenKey(Algid, dwFlags, phKey); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPDestroyKey()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnDestroyKey(hKey); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPSetKeyParam");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnSetKeyParam(hKey, dwParam, pbData, dwFlags); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen,
                          DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGetKeyParam()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnGetKeyParam(hKey, dwParam, pbData, pdwDataLen, dwFlags);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags,
                        LPBYTE pbData, LPDWORD pdwDataLen) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPExportKey()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) {
      return p->OnExportKey(hKey, hPubKey, dwBlobType, dwFlags, pbData, pdwDataLen);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPImportKey(HCRYPTPROV hProv, CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                        HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPImportKey()");
    return CallOperation(hProv, (DWORD)NTE_FAIL, [&](CCspContext* p) {
      return p->OnImportKey(pbData, cbDataLen, hPubKey, dwFlags, phKey);
    });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGetUserKey()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnGetUserKey(dwKeySpec, phUserKey); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPDeriveKey()");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID,
                         [&](CCspContext* p) { return p->OnDeriveKey(Algid, hBaseData, dwFlags, phKey); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPGenRandom(HCRYPTPROV hProv, DWORD cbLen, BYTE* pbBuffer) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  try {
    CMsgLogFuncInOut trace(kTag, "CPGenRandom");
    return CallOperation(hProv, (DWORD)NTE_BAD_UID, [&](CCspContext* p) { return p->OnGenRandom(cbLen, pbBuffer); });
  } catch (...) {
    return FailFromException();
  }
}

BOOL WINAPI CPHashSessionKey(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  CMsgLogFuncInOut trace(kTag, "CPHashSessionKey");
  return TRUE;
}

}  // extern "C"
