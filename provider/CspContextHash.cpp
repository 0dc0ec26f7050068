// The context's hash operations. A hash handle is a serial of the process,
// not the address of its XHashMan, which the allocator may give a new hash:
// it is used only once it has been found in this context's own list, so
// values of other contexts, destroyed handles and arbitrary numbers are
// refused.
#include <algorithm>
#include <atomic>
#include <memory>

#include "CspContext.h"
#include "MsgLog.h"
#include "XHashMan.h"

namespace {

void PutDword(BYTE* pbOut, DWORD value) {
  for (int i = 0; i < 4; ++i) pbOut[i] = (BYTE)(value >> (8 * i));
}

std::atomic<ULONG_PTR> g_lastHashHandle(0);

}  // namespace

XHashMan* CCspContext::_FindHash(HCRYPTHASH hHash) {
  if (m_hashes.empty() || hHash == 0) return NULL;
  auto it = std::find_if(m_hashes.begin(), m_hashes.end(),
                         [hHash](XHashMan* pHash) { return pHash->m_hHash == hHash; });
  return it != m_hashes.end() ? *it : NULL;
}

BOOL CCspContext::OnCreateHash(ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  if (phHash == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  std::unique_ptr<XHashMan> pHash(new XHashMan());
  // The object's own report keeps the reason; the caller sees NTE_FAIL.
  if (!pHash->CreateHash(Algid, hKey) || !pHash->Init()) return ReportAndFail((DWORD)NTE_FAIL);
  // Only a wrap of the serial (a 32-bit handle) can meet 0 or a handle this
  // context still holds; both are passed over.
  HCRYPTHASH hHash;
  do {
    hHash = (HCRYPTHASH)(g_lastHashHandle.fetch_add(1) + 1);
  } while (hHash == 0 || _FindHash(hHash) != NULL);
  pHash->m_hHash = hHash;
  *phHash = hHash;
  CMsgLog::ReportError("CPCreateHash() return handle: 0x%08lX", (unsigned long)(DWORD)*phHash);
  m_hashes.push_back(pHash.get());
  pHash.release();
  return TRUE;
}

BOOL CCspContext::OnHashData(HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen, DWORD dwFlags) {
  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  if (pbData == NULL && cbDataLen != 0) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (!pHash->HashUpdate(pbData, cbDataLen)) {
    CMsgLog::ReportError("Err: CPHashData::HashUpdate() failed!");
    return FALSE;
  }
  return TRUE;
}

BOOL CCspContext::OnGetHashParam(HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  DWORD needed;
  switch (dwParam) {
    case HP_ALGID:
    case HP_HASHSIZE:
      needed = sizeof(DWORD);
      break;
    case HP_HASHVAL:
      needed = pHash->m_size;
      break;
    default:
      return ReportAndFail((DWORD)NTE_BAD_TYPE);
  }
  if (pbData == NULL) {
    *pdwDataLen = needed;
    return TRUE;
  }
  DWORD given = *pdwDataLen;
  *pdwDataLen = needed;
  if (given < needed) return ReportAndFail(ERROR_MORE_DATA);

  switch (dwParam) {
    case HP_ALGID:
      PutDword(pbData, pHash->m_algid);
      return TRUE;
    case HP_HASHSIZE:
      PutDword(pbData, pHash->m_size);
      return TRUE;
    default:
      if (!pHash->HashFinal(pbData, pdwDataLen)) {
        CMsgLog::ReportError("ERR: CCspContext::OnGetHashParam().HashFinal()");
        return FALSE;
      }
      return TRUE;
  }
}

BOOL CCspContext::OnSetHashParam(HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  if (dwParam != HP_HASHVAL) {
    CMsgLog::ReportError("Err: CPSetHashParam() Bad type!");
    return ReportAndFail((DWORD)NTE_BAD_TYPE);
  }
  return pHash->SetHashValue(pbData);
}

BOOL CCspContext::OnDestroyHash(HCRYPTHASH hHash) {
  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  if (!pHash->Close()) return FALSE;
  m_hashes.remove(pHash);
  delete pHash;
  return TRUE;
}
