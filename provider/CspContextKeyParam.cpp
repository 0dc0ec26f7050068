// Key parameters: CPSetKeyParam, CPGetKeyParam and CPDestroyKey.
//
// IVs, salts and the RC2 effective length belong to the key type, not to a
// key: every key of a type in the context shares them.
#include <string.h>

#include "Container.h"
#include "CspContext.h"
#include "CspKeyTypes.h"
#include "MsgLog.h"
#include "Pkcs11.h"

namespace {

// Longest salted session key, and the most salt the salt areas keep.
const DWORD kSaltedKeyLength = 16;
const DWORD kMaxSaltLength = 11;

const DWORD kNoKeyType = CSP_NO_KEY_TYPE;

// The size protocol of every getter for a value of cbValue bytes.
BOOL ReturnValue(const void* pvValue, DWORD cbValue, LPBYTE pbData, LPDWORD pdwDataLen) {
  if (pbData == NULL) {
    *pdwDataLen = cbValue;
    return TRUE;
  }
  if (*pdwDataLen < cbValue) {
    *pdwDataLen = cbValue;
    return ReportAndFail(ERROR_MORE_DATA);
  }
  if (cbValue != 0) memcpy(pbData, pvValue, cbValue);
  *pdwDataLen = cbValue;
  return TRUE;
}

BOOL ReturnDword(DWORD value, LPBYTE pbData, LPDWORD pdwDataLen) {
  return ReturnValue(&value, sizeof(value), pbData, pdwDataLen);
}

// Steps 1 and 2 of the size protocol alone, for getters that answer the
// length before they look at the key: TRUE when the caller is answered.
bool AnsweredSizeOnly(DWORD cbValue, LPBYTE pbData, LPDWORD pdwDataLen, BOOL* pResult) {
  if (pbData == NULL) {
    *pdwDataLen = cbValue;
    *pResult = TRUE;
    return true;
  }
  if (*pdwDataLen < cbValue) {
    *pdwDataLen = cbValue;
    *pResult = ReportAndFail(ERROR_MORE_DATA);
    return true;
  }
  return false;
}

DWORD LowHandle(HCRYPTKEY hKey) { return (DWORD)hKey; }

// A session key's value, wiped when it goes out of scope.
struct CKeyValue {
  BYTE bytes[kSaltedKeyLength];
  CKeyValue() { memset(bytes, 0, sizeof(bytes)); }
  ~CKeyValue() { SecureZeroMemory(bytes, sizeof(bytes)); }
};

}  // namespace

DWORD CCspContext::_GetKeyType(DWORD hObject) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_hSession == 0) return kNoKeyType;
  CK_KEY_TYPE keyType = kNoKeyType;
  CK_ATTRIBUTE attribute = {CKA_KEY_TYPE, &keyType, sizeof(keyType)};
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hObject, &attribute, 1) != CKR_OK)
    return kNoKeyType;
  return keyType;
}

DWORD CCspContext::_RecordedSaltLen(DWORD keyType) {
  DWORD length = 0;
  if (keyType == CKK_RC2) length = m_salts->rc2SaltLen;
  if (keyType == CKK_RC4) length = m_salts->rc4SaltLen;
  // Other operations record salts too; never read past the area.
  return length > sizeof(m_salts->rc2Salt) ? (DWORD)sizeof(m_salts->rc2Salt) : length;
}

BOOL CCspContext::OnSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  if (m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  bool bPair = IsKeyPairHandle(hKey);
  if (!bPair && !m_pContainer->HasObject(LowHandle(hKey))) return ReportAndFail(NTE_BAD_KEY);
  DWORD keyType = bPair ? kNoKeyType : _GetKeyType(LowHandle(hKey));

  switch (dwParam) {
    case KP_IV:
      return _SetParamIV(keyType, pbData);
    case KP_SALT:
    case KP_SALT_EX:
      return _SetParamSalt(hKey, dwParam, keyType, pbData);
    case KP_EFFECTIVE_KEYLEN:
      if (keyType != CKK_RC2) return ReportAndFail(NTE_BAD_FLAGS);
      if (pbData == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
      memcpy(&m_rc2EffectiveBits, pbData, sizeof(m_rc2EffectiveBits));
      return TRUE;
    case KP_CERTIFICATE:
      return _SetParamCertificate(hKey, pbData);
    default:
      return ReportAndFail(NTE_BAD_TYPE);
  }
}

BOOL CCspContext::_SetParamIV(DWORD keyType, CONST BYTE* pbData) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->ivLength == 0) return ReportAndFail(NTE_BAD_KEY);
  if (pbData == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  memcpy(reinterpret_cast<BYTE*>(m_ivs) + pInfo->ivOffset, pbData, pInfo->ivLength);
  return TRUE;
}

BOOL CCspContext::_SetParamSalt(HCRYPTKEY hKey, DWORD dwParam, DWORD keyType, CONST BYTE* pbData) {
  if (m_hSession == 0) return ReportAndFail(NTE_FAIL);

  CKeyValue value;
  DWORD valueLength = sizeof(value.bytes);
  if (!m_pContainer->GetSecretKeyValue(m_hSession, hKey, value.bytes, &valueLength)) {
    CMsgLog::ReportError("Error:CCspContext::_SetParamSalt GetSecretKeyValue");
    return ReportAndFail(NTE_FAIL);
  }
  if (keyType != CKK_RC2 && keyType != CKK_RC4) return ReportAndFail(NTE_BAD_KEY);
  if (pbData == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  // A salt recorded for another key of the type can be longer than this
  // key's value: the key is then taken as unsalted.
  DWORD recorded = _RecordedSaltLen(keyType);
  DWORD baseLength = recorded <= valueLength ? valueLength - recorded : valueLength;

  const BYTE* pbSalt = NULL;
  DWORD saltLength = 0;
  if (dwParam == KP_SALT) {
    if (baseLength > kSaltedKeyLength) {
      CMsgLog::ReportError("Error:SecretKeyValue length is too long %d", (int)baseLength);
      return ReportAndFail(NTE_FAIL);
    }
    saltLength = kSaltedKeyLength - baseLength;
    pbSalt = pbData;
  } else {
    CRYPT_DATA_BLOB blob;
    memcpy(&blob, pbData, sizeof(blob));
    if (blob.cbData != 0 && blob.pbData == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
    if (blob.cbData > kSaltedKeyLength || baseLength + blob.cbData > kSaltedKeyLength) {
      CMsgLog::ReportError("Error:Salt length is too long %d", (int)blob.cbData);
      return ReportAndFail(NTE_FAIL);
    }
    saltLength = blob.cbData;
    pbSalt = blob.pbData;
  }
  // The salt areas hold 11 bytes: a longer salt (a base below 40 bits) is
  // refused before the token value changes.
  if (saltLength > kMaxSaltLength) {
    CMsgLog::ReportError("Error:Salt length is too long %d", (int)saltLength);
    return ReportAndFail(NTE_FAIL);
  }

  CKeyValue newValue;
  memcpy(newValue.bytes, value.bytes, baseLength);
  if (saltLength != 0) memcpy(newValue.bytes + baseLength, pbSalt, saltLength);
  CK_ATTRIBUTE attribute = {CKA_VALUE, newValue.bytes, baseLength + saltLength};
  if (!m_pContainer->SetAttribute(m_hSession, LowHandle(hKey), &attribute, 1)) {
    CMsgLog::ReportError("Error:CCspContext::_SetParamSalt SetAttribute");
    return ReportAndFail(NTE_FAIL);
  }

  BYTE* pbArea = keyType == CKK_RC2 ? m_salts->rc2Salt : m_salts->rc4Salt;
  DWORD* pdwLength = keyType == CKK_RC2 ? &m_salts->rc2SaltLen : &m_salts->rc4SaltLen;
  *pdwLength = saltLength;
  memset(pbArea, 0, kMaxSaltLength);
  if (saltLength != 0) memcpy(pbArea, pbSalt, saltLength);
  return TRUE;
}

BOOL CCspContext::_SetParamCertificate(HCRYPTKEY hKey, CONST BYTE* pbData) {
  if (!_LoginWithUIMgr()) return FALSE;
  DWORD keySpec = 0;
  if (hKey == EXCHANGE_PAIR_HANDLE) keySpec = AT_KEYEXCHANGE;
  if (hKey == SIGNATURE_PAIR_HANDLE) keySpec = AT_SIGNATURE;
  if (keySpec == 0) return ReportAndFail(NTE_BAD_KEY);
  if (pbData == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (m_pContainer->GetRSAPriKeyHandle(keySpec) == 0) m_pContainer->LoadKeys(m_hSession, true);
  return _WriteCert2Token(keySpec, pbData);
}

BOOL CCspContext::OnGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags) {
  if (m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (hKey == EXCHANGE_PAIR_HANDLE) return _GetRSAParam(AT_KEYEXCHANGE, dwParam, pbData, pdwDataLen);
  if (hKey == SIGNATURE_PAIR_HANDLE) return _GetRSAParam(AT_SIGNATURE, dwParam, pbData, pdwDataLen);
  if (!m_pContainer->HasObject(LowHandle(hKey))) return ReportAndFail(NTE_BAD_KEY);

  DWORD keyType = _GetKeyType(LowHandle(hKey));
  switch (dwParam) {
    case KP_IV:
      return _GetParamIV(keyType, pbData, pdwDataLen);
    case KP_SALT:
      return _GetParamSalt(keyType, pbData, pdwDataLen);
    case KP_MODE:
      return _GetParamMode(keyType, pbData, pdwDataLen);
    case KP_ALGID:
      return _GetParamAlgID(keyType, pbData, pdwDataLen);
    case KP_BLOCKLEN:
      return _GetParamBlocLen(keyType, pbData, pdwDataLen);
    case KP_KEYLEN:
      return _GetParamKeyLen(hKey, pbData, pdwDataLen);
    case KP_EFFECTIVE_KEYLEN:
      return _GetParamEffectiveKeyLen(keyType, pbData, pdwDataLen);
    default:
      return ReportAndFail(NTE_BAD_TYPE);
  }
}

BOOL CCspContext::_GetParamIV(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->ivLength == 0) return ReportAndFail(NTE_BAD_ALGID);
  return ReturnValue(reinterpret_cast<BYTE*>(m_ivs) + pInfo->ivOffset, pInfo->ivLength, pbData, pdwDataLen);
}

BOOL CCspContext::_GetParamSalt(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  if (keyType != CKK_RC2 && keyType != CKK_RC4) {
    CMsgLog::ReportError("_GetParamSalt keyType = 0x%08x", (unsigned)keyType);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  const BYTE* pbSalt = keyType == CKK_RC2 ? m_salts->rc2Salt : m_salts->rc4Salt;
  return ReturnValue(pbSalt, _RecordedSaltLen(keyType), pbData, pdwDataLen);
}

BOOL CCspContext::_GetParamMode(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->ivLength == 0) {
    CMsgLog::ReportError("Error:_GetParamMode keyType = 0x%08x", (unsigned)keyType);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  return ReturnDword(CRYPT_MODE_CBC, pbData, pdwDataLen);
}

BOOL CCspContext::_GetParamAlgID(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  BOOL result;
  if (AnsweredSizeOnly(sizeof(DWORD), pbData, pdwDataLen, &result)) return result;
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->algId == 0) {
    CMsgLog::ReportError("_GetParamAlgID keyType = 0x%08x", (unsigned)keyType);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  return ReturnDword(pInfo->algId, pbData, pdwDataLen);
}

BOOL CCspContext::_GetParamBlocLen(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL) {
    CMsgLog::ReportError("_GetParamBlocLen keyType = 0x%08x", (unsigned)keyType);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  return ReturnDword(pInfo->blockBits, pbData, pdwDataLen);
}

BOOL CCspContext::_GetParamKeyLen(HCRYPTKEY hKey, LPBYTE pbData, LPDWORD pdwDataLen) {
  if (m_pContainer == NULL || m_hSession == 0) return ReportAndFail(NTE_FAIL);
  BOOL result;
  if (AnsweredSizeOnly(sizeof(DWORD), pbData, pdwDataLen, &result)) return result;
  *pdwDataLen = sizeof(DWORD);

  DWORD valueLength = 0;
  if (!m_pContainer->GetSecretKeyValue(m_hSession, hKey, NULL, &valueLength)) return FALSE;

  DWORD keyType = _GetKeyType(LowHandle(hKey));
  if (CspFindKeyType(keyType) == NULL) {
    CMsgLog::ReportError("ERROR:_GetParamKeyLen keyType = 0x%08x", (unsigned)keyType);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  DWORD saltLength = _RecordedSaltLen(keyType);
  if (saltLength > valueLength) saltLength = 0;  // a salt of another key: this one is unsalted
  DWORD bits = (valueLength - saltLength) * 8;
  memcpy(pbData, &bits, sizeof(bits));
  return TRUE;
}

BOOL CCspContext::_GetParamEffectiveKeyLen(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen) {
  if (keyType != CKK_RC2) return ReportAndFail(NTE_BAD_ALGID);
  return ReturnDword(m_rc2EffectiveBits, pbData, pdwDataLen);
}

BOOL CCspContext::_GetRSAParam(DWORD keySpec, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen) {
  switch (dwParam) {
    case KP_PERMISSIONS:
      return ReturnDword(CRYPT_ENCRYPT | CRYPT_DECRYPT, pbData, pdwDataLen);
    case KP_ALGID:
      return ReturnDword(CALG_RSA_SIGN, pbData, pdwDataLen);
    case KP_BLOCKLEN:
    case KP_KEYLEN: {
      DWORD modulusLength = 0;
      if (!_GetRSAPublicKey(keySpec, NULL, &modulusLength)) return FALSE;
      return ReturnDword(modulusLength * 8, pbData, pdwDataLen);
    }
    case KP_CERTIFICATE: {
      DWORD certLength = 0;
      if (!m_pContainer->GetCertValue(keySpec, m_hSession, NULL, &certLength)) return ReportAndFail(NTE_FAIL);
      BOOL result;
      if (AnsweredSizeOnly(certLength, pbData, pdwDataLen, &result)) return result;
      DWORD readLength = *pdwDataLen;
      if (!m_pContainer->GetCertValue(keySpec, m_hSession, pbData, &readLength)) return FALSE;
      *pdwDataLen = readLength;
      return TRUE;
    }
    default:
      CMsgLog::ReportError("_GetRSAParam dwParam = 0x%08x", (unsigned)dwParam);
      return ReportAndFail(NTE_BAD_TYPE);
  }
}

BOOL CCspContext::OnDestroyKey(HCRYPTKEY hKey) {
  if (m_pContainer == NULL || m_hSession == 0) return ReportAndFail(NTE_FAIL);
  // The key pairs stay on the token and in the container.
  if (IsKeyPairHandle(hKey)) return TRUE;
  if (!_ResetKeyParams(hKey)) return FALSE;
  // A session object gives its token memory back now rather than when its
  // session closes, which a long-lived context may never do; a token
  // object stays.
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  CK_BBOOL bToken = CK_TRUE;
  CK_ATTRIBUTE tokenAttribute = {CKA_TOKEN, &bToken, sizeof(bToken)};
  if (pFunctionList != NULL &&
      PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, LowHandle(hKey), &tokenAttribute, 1) == CKR_OK &&
      bToken == CK_FALSE)
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(m_hSession, LowHandle(hKey));
  m_pContainer->RemoveObject(LowHandle(hKey));
  m_sessionKeys.erase(LowHandle(hKey));
  return TRUE;
}

BOOL CCspContext::_ResetKeyParams(HCRYPTKEY hKey) {
  if (m_pContainer == NULL || !m_pContainer->HasObject(LowHandle(hKey))) return ReportAndFail(NTE_FAIL);
  DWORD keyType = _GetKeyType(LowHandle(hKey));
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL) return ReportAndFail(NTE_BAD_ALGID);

  if (keyType == CKK_RC2) {
    memset(m_salts->rc2Salt, 0x01, kMaxSaltLength);
    m_salts->rc2SaltLen = 0;
    m_rc2EffectiveBits = 0;
  } else if (keyType == CKK_RC4) {
    memset(m_salts->rc4Salt, 0x01, kMaxSaltLength);
    m_salts->rc4SaltLen = 0;
  }
  if (pInfo->ivSlotLength != 0) memset(reinterpret_cast<BYTE*>(m_ivs) + pInfo->ivOffset, 0, pInfo->ivSlotLength);
  return TRUE;
}
