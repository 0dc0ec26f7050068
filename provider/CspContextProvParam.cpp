// Provider parameters: the provider's fixed facts, the two algorithm lists,
// the container enumeration and name, and the PIN requests of
// CPSetProvParam.
#include <string.h>

#include "Container.h"
#include "CspContext.h"
#include "MsgLog.h"
#include "SlotMgr.h"

namespace {

const char kProviderName[] = "TOVRA CSP HALVEX";
const DWORD kProviderVersion = 0x20060404;
const DWORD kImplementationType = CRYPT_IMPL_MIXED | CRYPT_IMPL_REMOVABLE;
const DWORD kKeySpecs = AT_KEYEXCHANGE | AT_SIGNATURE;

const PROV_ENUMALGS kEnumAlgs[] = {
    {CALG_RC2, 40, 4, "RC2"},
    {CALG_RC4, 128, 4, "RC4"},
    {CALG_DES, 56, 4, "DES"},
    {CALG_3DES, 168, 5, "3DES"},
    {CSP_ALG_IDEA, 128, 5, "IDEA"},
    {CSP_ALG_SSF33, 128, 6, "SSF33"},
    {CALG_SHA1, 160, 6, "SHA-1"},
    {CALG_SHA_256, 256, 8, "SHA-256"},
    {CALG_MD2, 128, 4, "MD2"},
    {CALG_MD5, 128, 4, "MD5"},
    {CALG_SSL3_SHAMD5, 288, 12, "SSL3 SHAMD5"},
    {CALG_RSA_SIGN, 1024, 9, "RSA_SIGN"},
    {CALG_RSA_KEYX, 1024, 9, "RSA_KEYX"},
};

// The IDEA long name fills its field, NUL included.
const PROV_ENUMALGS_EX kEnumAlgsEx[] = {
    {CALG_RC2, 40, 8, 1024, 0, 4, "RC2", 24, "RSA Data Security's RC2"},
    {CALG_RC4, 128, 40, 2048, 0, 4, "RC4", 24, "RSA Data Security's RC4"},
    {CALG_DES, 56, 56, 56, 0, 4, "DES", 31, "Data Encryption Standard (DES)"},
    {CALG_3DES, 168, 168, 168, 0, 5, "3DES", 21, "Three Key Triple DES"},
    {CSP_ALG_IDEA, 128, 128, 128, 0, 5, "IDEA", 40, "International Data Encryption Algorithm"},
    {CSP_ALG_SSF33, 128, 128, 128, 0, 6, "SSF33", 6, "SSF33"},
    {CALG_SHA1, 160, 160, 160, 0, 6, "SHA-1", 30, "Secure Hash Algorithm (SHA-1)"},
    {CALG_SHA_256, 256, 256, 256, 0, 8, "SHA-256", 36, "Secure Hash Algorithm 256 (SHA-256)"},
    {CALG_MD2, 128, 128, 128, 0, 4, "MD2", 23, "Message Digest 2 (MD2)"},
    {CALG_MD5, 128, 128, 128, 0, 4, "MD5", 23, "Message Digest 5 (MD5)"},
    {CALG_SSL3_SHAMD5, 288, 288, 288, 0, 12, "SSL3 SHAMD5", 12, "SSL3 SHAMD5"},
    {CALG_RSA_SIGN, 1024, 512, 2048, 0, 9, "RSA_SIGN", 14, "RSA Signature"},
    {CALG_RSA_KEYX, 1024, 512, 2048, 0, 9, "RSA_KEYX", 17, "RSA Key Exchange"},
};

const DWORD kAlgCount = sizeof(kEnumAlgs) / sizeof(kEnumAlgs[0]);
static_assert(sizeof(kEnumAlgsEx) / sizeof(kEnumAlgsEx[0]) == kAlgCount, "the two lists hold the same algorithms");
static_assert(sizeof(PROV_ENUMALGS) == 32 && sizeof(PROV_ENUMALGS_EX) == 88, "CryptoAPI layouts");

// The size protocol of every answer. True when the answer was copied out;
// *pbResult is the call's result either way.
bool PutAnswer(const void* pvAnswer, DWORD cbAnswer, LPBYTE pbData, LPDWORD pdwDataLen, BOOL* pbResult) {
  if (pbData == NULL) {
    *pdwDataLen = cbAnswer;
    *pbResult = TRUE;
    return false;
  }
  DWORD given = *pdwDataLen;
  *pdwDataLen = cbAnswer;
  if (given < cbAnswer) {
    *pbResult = ReportAndFail(ERROR_MORE_DATA);
    return false;
  }
  memcpy(pbData, pvAnswer, cbAnswer);
  *pbResult = TRUE;
  return true;
}

// A PIN the token refused, as the smart-card code a caller can tell the
// user about.
DWORD PinRefusalCode(CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return (DWORD)SCARD_W_WRONG_CHV;
    case CKR_PIN_LOCKED:
      return (DWORD)SCARD_W_CHV_BLOCKED;
    default:
      return (DWORD)NTE_FAIL;
  }
}

BOOL PutDwordAnswer(DWORD value, LPBYTE pbData, LPDWORD pdwDataLen) {
  BYTE answer[4];
  for (int i = 0; i < 4; ++i) answer[i] = (BYTE)(value >> (8 * i));
  BOOL result;
  PutAnswer(answer, sizeof(answer), pbData, pdwDataLen, &result);
  return result;
}

BOOL PutTextAnswer(const std::string& text, LPBYTE pbData, LPDWORD pdwDataLen) {
  BOOL result;
  PutAnswer(text.c_str(), (DWORD)text.size() + 1, pbData, pdwDataLen, &result);
  return result;
}

}  // namespace

BOOL CCspContext::OnGetProvParam(DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  switch (dwParam) {
    case PP_ENUMALGS:
      return _EnumAlgs(&m_enumAlgsIndex, kEnumAlgs, sizeof(PROV_ENUMALGS), "Info: CPGetProvParam() PP_ENUMALGS end.",
                       pbData, pdwDataLen, dwFlags);
    case PP_ENUMALGS_EX:
      return _EnumAlgs(&m_enumAlgsExIndex, kEnumAlgsEx, sizeof(PROV_ENUMALGS_EX),
                       "Info:CPGetProvParam() PP_ENUMALGS_EX end.", pbData, pdwDataLen, dwFlags);
    case PP_ENUMCONTAINERS:
      return _EnumContainers(pbData, pdwDataLen, dwFlags);
    case PP_IMPTYPE:
      return PutDwordAnswer(kImplementationType, pbData, pdwDataLen);
    case PP_NAME:
      return PutTextAnswer(kProviderName, pbData, pdwDataLen);
    case PP_VERSION:
      return PutDwordAnswer(kProviderVersion, pbData, pdwDataLen);
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER:
      if (!m_bHasContainer) return ReportAndFail((DWORD)NTE_BAD_UID);
      if (m_pContainer == NULL) return ReportAndFail((DWORD)NTE_FAIL);
      return PutTextAnswer(m_pContainer->GetName(), pbData, pdwDataLen);
    case PP_PROVTYPE:
      return PutDwordAnswer(PROV_RSA_FULL, pbData, pdwDataLen);
    case PP_SIG_KEYSIZE_INC:
    case PP_KEYX_KEYSIZE_INC:
      return PutDwordAnswer(0, pbData, pdwDataLen);
    case PP_KEYSPEC:
      return PutDwordAnswer(kKeySpecs, pbData, pdwDataLen);
    default:
      return ReportAndFail((DWORD)NTE_BAD_TYPE);
  }
}

BOOL CCspContext::_EnumAlgs(DWORD* pIndex, const void* pvRows, DWORD cbRow, const char* szEndText, LPBYTE pbData,
                            LPDWORD pdwDataLen, DWORD dwFlags) {
  if ((dwFlags & CRYPT_FIRST) != 0) *pIndex = 0;
  if (*pIndex >= kAlgCount) {
    CMsgLog::ReportError("%s", szEndText);
    return ReportAndFail(ERROR_NO_MORE_ITEMS);
  }
  const BYTE* pbRow = static_cast<const BYTE*>(pvRows) + (size_t)*pIndex * cbRow;
  BOOL result;
  if (PutAnswer(pbRow, cbRow, pbData, pdwDataLen, &result)) ++*pIndex;
  return result;
}

BOOL CCspContext::_EnumContainers(LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  if (dwFlags > (CRYPT_FIRST | CRYPT_NEXT)) return ReportAndFail((DWORD)NTE_BAD_FLAGS);
  if ((dwFlags & CRYPT_FIRST) != 0) {
    CContainerMap snapshot;
    CSlotMgr::GetInstance()->GetAllContainers(snapshot);
    m_enumContainers.swap(snapshot);
    m_enumContainerPos = m_enumContainers.begin();
  }
  // Without a restart since the context was made there is no snapshot, and
  // the enumeration is at its end.
  if (m_enumContainerPos == m_enumContainers.end()) return ReportAndFail(ERROR_NO_MORE_ITEMS);

  BOOL result;
  const std::string& name = m_enumContainerPos->second;
  if (PutAnswer(name.c_str(), (DWORD)name.size() + 1, pbData, pdwDataLen, &result)) ++m_enumContainerPos;
  return result;
}

BOOL CCspContext::OnSetProvParam(DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot) return ReportAndFail((DWORD)NTE_BAD_UID);

  switch (dwParam) {
    case PP_CLIENT_HWND:
      CMsgLog::ReportError("OnSetProvParam PP_CLINT_HWND dwParam = 0x%08x", (unsigned)dwParam);
      return TRUE;
    case PP_ADMIN_PIN:
      return TRUE;
    case PP_KEYEXCHANGE_PIN:
    case PP_SIGNATURE_PIN:
      if (pbData == NULL) return pSlot->LogoutSession() ? TRUE : ReportAndFail((DWORD)NTE_FAIL);
      {
        const char* pin = reinterpret_cast<const char*>(pbData);
        CK_RV rv = CKR_OK;
        if (pSlot->LoginAsUser(pin, (DWORD)strlen(pin), &rv)) return TRUE;
        return ReportAndFail(PinRefusalCode(rv));
      }
    default:
      CMsgLog::ReportError("Error: CPSetProvParam() unknown flag dwParam = 0x%08x", (unsigned)dwParam);
      return ReportAndFail((DWORD)NTE_BAD_TYPE);
  }
}
