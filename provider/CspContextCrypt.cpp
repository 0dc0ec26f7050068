// Bulk encryption and decryption: CPEncrypt and CPDecrypt.
//
// Session keys run on the token in CBC mode (the token pads on encryption,
// the provider strips the padding after decryption) or as RC4 streams; the
// exchange key pair does raw PKCS#1 RSA. One token operation per direction
// and key type stays open across non-final calls.
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "CspKeyTypes.h"
#include "MsgLog.h"
#include "Pkcs11.h"

namespace {

const DWORD kNoKeyType = CSP_NO_KEY_TYPE;

// Room for a mechanism parameter: a 16-byte IV, or the 12 bytes of
// CK_RC2_CBC_PARAMS.
#define CSP_MECHANISM_PARAMETER_SIZE 16
static_assert(sizeof(CK_RC2_CBC_PARAMS) <= CSP_MECHANISM_PARAMETER_SIZE, "RC2 parameter");

CK_OBJECT_HANDLE LowHandle(HCRYPTKEY hKey) { return (CK_OBJECT_HANDLE)hKey; }

// Output of the token that holds plain text or cipher text; wiped when it
// goes out of scope.
class CCipherBuffer {
 public:
  explicit CCipherBuffer(DWORD size) : m_bytes(size, 0) {}
  ~CCipherBuffer() {
    if (!m_bytes.empty()) SecureZeroMemory(m_bytes.data(), m_bytes.size());
  }
  BYTE* Data() { return m_bytes.empty() ? NULL : m_bytes.data(); }

 private:
  std::vector<BYTE> m_bytes;
};

// The mechanism of a block cipher with the type's stored IV (RC2: with the
// effective length), copied into parameter so the operation starts from it.
CK_MECHANISM BlockMechanism(const CSP_KEY_TYPE_INFO* pInfo, CK_MECHANISM_TYPE type, const CSP_IV_BLOCK* pIvs,
                            DWORD rc2EffectiveBits, BYTE parameter[CSP_MECHANISM_PARAMETER_SIZE]) {
  CK_MECHANISM mechanism;
  mechanism.mechanism = type;
  const BYTE* pbIv = reinterpret_cast<const BYTE*>(pIvs) + pInfo->ivOffset;
  if (pInfo->keyType == CKK_RC2) {
    memcpy(parameter, &rc2EffectiveBits, sizeof(DWORD));
    memcpy(parameter + sizeof(DWORD), pbIv, pInfo->ivLength);
    mechanism.ulParameterLen = sizeof(CK_RC2_CBC_PARAMS);
  } else {
    memcpy(parameter, pbIv, pInfo->ivLength);
    mechanism.ulParameterLen = pInfo->ivLength;
  }
  mechanism.pParameter = parameter;
  return mechanism;
}

// Only the last byte is examined; the other padding bytes are not compared
// with it.
BOOL StripPKCSPadding(const BYTE* pbData, DWORD blockLen, DWORD dataLen, DWORD* pOutLen) {
  if (dataLen != 0) {
    BYTE pad = pbData[dataLen - 1];
    if (pad >= 1 && pad <= blockLen && pad <= dataLen) {
      *pOutLen = dataLen - pad;
      return TRUE;
    }
  }
  CMsgLog::ReportError("StripPKCSPadding 1");
  return FALSE;
}

// Ends the session's encryption or decryption operation (final is
// C_EncryptFinal or C_DecryptFinal), dropping its last part. A length query
// or a short buffer leaves an operation running, and a token may refuse the
// session's next Init while one is; a null output buffer is itself a length
// query, so the last part goes to scratch room.
template <typename Final>
CK_RV EndOperation(Final final, CK_SESSION_HANDLE hSession) {
  CK_ULONG length = 0;
  CK_RV rv = final(hSession, NULL, &length);
  if (rv != CKR_OK) return rv;
  // One byte more, so that even an empty last part has a buffer.
  CCipherBuffer scratch(length + 1);
  return final(hSession, scratch.Data(), &length);
}

}  // namespace

DWORD CCspContext::_GetBlockLen(DWORD keyType) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->blockBits == 0) return 1;
  return pInfo->blockBits / 8;
}

void CCspContext::_SetOpFlag(DWORD keyType, BOOL bEncrypt, BYTE value) {
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL) return;
  m_opInitialised[(bEncrypt ? CSP_OP_ENCRYPT_BASE : CSP_OP_DECRYPT_BASE) + pInfo->opIndex] = value;
}

BOOL CCspContext::_VerifyEncryptDecryptParam(BOOL bEncrypt, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData,
                                             DWORD dwLength) {
  if (!Final && dwLength == 0) {
    m_encryptKeyType = kNoKeyType;
    return TRUE;
  }
  if (pbData != NULL && IsBadWritePtr(pbData, dwLength)) {
    CMsgLog::ReportError("Error:CPEncrypt::_VerifyEncryptDecryptParam pbData invalid!");
    return ReportAndFail(ERROR_INVALID_PARAMETER);
  }
  if (m_pContainer == NULL || (bEncrypt ? m_hSessionEn : m_hSessionDe) == 0) return ReportAndFail(NTE_FAIL);
  return TRUE;
}

BOOL CCspContext::OnEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                            LPDWORD pdwDataLen, DWORD cbBufLen) {
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (!_VerifyEncryptDecryptParam(TRUE, hKey, Final, pbData, cbBufLen)) return FALSE;
  if (m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  if (GetPkcs11FunctionList() == NULL) return ReportAndFail(NTE_FAIL);
  if (hKey == EXCHANGE_PAIR_HANDLE) return _EncryptDecryptRSA(TRUE, pbData, pdwDataLen, cbBufLen);
  if (!m_pContainer->HasObject(LowHandle(hKey))) return ReportAndFail(NTE_BAD_KEY);

  if (m_encryptKeyType == kNoKeyType) m_encryptKeyType = _GetKeyType(LowHandle(hKey));
  if (m_encryptKeyType == kNoKeyType) return ReportAndFail(NTE_BAD_KEY);
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(m_encryptKeyType);
  if (pInfo == NULL) {
    // Not kept: no operation of it can be in progress, and the next call
    // may name a key the token can use.
    m_encryptKeyType = kNoKeyType;
    return ReportAndFail(NTE_BAD_ALGID);
  }
  if (m_encryptKeyType == CKK_SSF33 && !_LoginWithUIMgr()) {
    // A later call reads its own key's type again.
    m_encryptKeyType = kNoKeyType;
    return FALSE;
  }

  BOOL result;
  if (m_encryptKeyType == CKK_RC4)
    result = _EncryptRealRC4(hKey, Final, pbData, pdwDataLen, cbBufLen);
  else
    result = _EncryptReal(&m_opInitialised[CSP_OP_ENCRYPT_BASE + pInfo->opIndex], m_encryptKeyType, hKey, Final,
                          pbData, pdwDataLen, cbBufLen);
  if (Final) m_encryptKeyType = kNoKeyType;
  return result;
}

BOOL CCspContext::_EncryptReal(BYTE* pOpFlag, DWORD keyType, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData,
                               LPDWORD pdwDataLen, DWORD dwBufLen) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (m_hSessionEn == 0 || pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->ivLength == 0) return ReportAndFail(NTE_BAD_ALGID);
  DWORD n = *pdwDataLen;

  // A size request: padding always adds to the last whole block. A final
  // call with a buffer and no data is encrypted (one block of padding).
  if (pbData == NULL || (n == 0 && !Final)) {
    DWORD block = _GetBlockLen(keyType);
    if (n / block * block > 0xFFFFFFFFu - block) return ReportAndFail(NTE_BAD_LEN);
    *pdwDataLen = n / block * block + block;
    return TRUE;
  }

  if (*pOpFlag == 0) {
    BYTE parameter[CSP_MECHANISM_PARAMETER_SIZE];
    CK_MECHANISM mechanism =
        BlockMechanism(pInfo, pInfo->encryptMechanism, m_ivs, m_rc2EffectiveBits, parameter);
    if (PKCS11_ENTRY(pFunctionList, C_EncryptInit)(m_hSessionEn, &mechanism, LowHandle(hKey)) != CKR_OK)
      return ReportAndFail(NTE_FAIL);
    *pOpFlag = 1;
  }

  CK_ULONG updateLength = 0;
  if (PKCS11_ENTRY(pFunctionList, C_EncryptUpdate)(m_hSessionEn, pbData, n, NULL, &updateLength) != CKR_OK) {
    *pOpFlag = 0;
    return ReportAndFail(NTE_FAIL);
  }
  std::vector<BYTE> output;
  if (updateLength > 0) {
    if (dwBufLen < updateLength) {
      *pOpFlag = 0;
      EndOperation(PKCS11_ENTRY(pFunctionList, C_EncryptFinal), m_hSessionEn);
      return ReportAndFail(ERROR_MORE_DATA);
    }
    try {
      output.assign(updateLength, 0);
    } catch (const std::bad_alloc&) {
      *pOpFlag = 0;
      return ReportAndFail(NTE_NO_MEMORY);
    }
    if (PKCS11_ENTRY(pFunctionList, C_EncryptUpdate)(m_hSessionEn, pbData, n, output.data(), &updateLength) !=
        CKR_OK) {
      *pOpFlag = 0;
      return ReportAndFail(NTE_FAIL);
    }
  } else if (PKCS11_ENTRY(pFunctionList, C_EncryptUpdate)(m_hSessionEn, pbData, n, pbData, &updateLength) !=
             CKR_OK) {
    *pOpFlag = 0;
    return ReportAndFail(NTE_FAIL);
  }

  if (Final) {
    CK_ULONG lastLength = 0;
    if (PKCS11_ENTRY(pFunctionList, C_EncryptFinal)(m_hSessionEn, NULL, &lastLength) != CKR_OK) {
      *pOpFlag = 0;
      return ReportAndFail(NTE_FAIL);
    }
    if ((ULONGLONG)dwBufLen < (ULONGLONG)updateLength + lastLength) {
      CMsgLog::ReportError("Call C_EncryptFinal(), [dwBufLen(%d) < ulFit(%d) + tmpDLen(%d)]", (int)dwBufLen,
                           (int)updateLength, (int)lastLength);
      *pOpFlag = 0;
      EndOperation(PKCS11_ENTRY(pFunctionList, C_EncryptFinal), m_hSessionEn);
      return ReportAndFail(ERROR_MORE_DATA);
    }
    if (PKCS11_ENTRY(pFunctionList, C_EncryptFinal)(m_hSessionEn, pbData + updateLength, &lastLength) != CKR_OK) {
      *pOpFlag = 0;
      return ReportAndFail(NTE_FAIL);
    }
    *pdwDataLen = updateLength + lastLength;
    *pOpFlag = 0;
  } else {
    *pdwDataLen = updateLength;
  }
  if (!output.empty()) memcpy(pbData, output.data(), updateLength);
  return TRUE;
}

BOOL CCspContext::_EncryptRealRC4(HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwBufLen) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_hSessionEn == 0) return ReportAndFail(NTE_FAIL);
  CMsgLog::ReportError("_EncryptRealRC4 m_hSessionEn = 0x%08x", (unsigned)m_hSessionEn);
  // The cipher text is as long as the plain text.
  if (pbData == NULL) return TRUE;
  DWORD n = *pdwDataLen;
  if (n > dwBufLen) return ReportAndFail(ERROR_MORE_DATA);

  BYTE& opFlag = m_opInitialised[CSP_OP_ENCRYPT_BASE + CSP_OP_RC4];
  if (LowHandle(hKey) != m_hRc4EncryptKey) {
    m_hRc4EncryptKey = LowHandle(hKey);
    if (opFlag) _EndRc4Encryption();
    CK_MECHANISM mechanism = {CKM_RC4, NULL, 0};
    CK_RV rv = PKCS11_ENTRY(pFunctionList, C_EncryptInit)(m_hSessionEn, &mechanism, LowHandle(hKey));
    if (rv != CKR_OK) {
      // No stream is open: the next call opens one again.
      m_hRc4EncryptKey = 0;
      CMsgLog::ReportError("Error:CCspContext::_EncryptRealRC4 C_EncryptInit rv = 0x%08x", rv);
      return ReportAndFail(NTE_FAIL);
    }
    opFlag = 1;
  }

  CCipherBuffer output(n);
  CK_ULONG outLength = n;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_EncryptUpdate)(m_hSessionEn, pbData, n, output.Data(), &outLength);
  if (rv != CKR_OK || outLength > n) {
    opFlag = 0;
    m_hRc4EncryptKey = 0;
    CMsgLog::ReportError("Error:CCspContext::_EncryptRealRC4 C_EncryptUpdate rv = 0x%08x", rv);
    return ReportAndFail(NTE_FAIL);
  }
  if (outLength != 0) memcpy(pbData, output.Data(), outLength);
  *pdwDataLen = outLength;

  if (Final && opFlag) {
    m_hRc4EncryptKey = 0;
    _EndRc4Encryption();
  }
  return TRUE;
}

void CCspContext::_EndRc4Encryption() {
  CMsgLog::ReportError("CCspContext::_EncryptRealRC4::C_EncryptFinal()");
  CK_RV rv = EndOperation(PKCS11_ENTRY(GetPkcs11FunctionList(), C_EncryptFinal), m_hSessionEn);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptRealRC4 C_EncryptFinal rv = 0x%08x", rv);
    return;
  }
  // The flag tells whether a stream is open on the token.
  m_opInitialised[CSP_OP_ENCRYPT_BASE + CSP_OP_RC4] = 0;
}

BOOL CCspContext::OnDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData,
                            LPDWORD pdwDataLen) {
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (!_VerifyEncryptDecryptParam(FALSE, hKey, Final, pbData, *pdwDataLen)) return FALSE;
  if (m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  // Only a logged-in user may use the exchange private key.
  if (hKey == EXCHANGE_PAIR_HANDLE) {
    if (!_LoginWithUIMgr()) return FALSE;
    return _EncryptDecryptRSA(FALSE, pbData, pdwDataLen, 0);
  }
  if (!m_pContainer->HasObject(LowHandle(hKey))) return ReportAndFail(NTE_BAD_KEY);

  if (m_decryptKeyType == kNoKeyType) m_decryptKeyType = _GetKeyType(LowHandle(hKey));
  if (m_decryptKeyType == kNoKeyType) return ReportAndFail(NTE_BAD_KEY);
  if (GetPkcs11FunctionList() == NULL) return ReportAndFail(NTE_FAIL);
  if (CspFindKeyType(m_decryptKeyType) == NULL) {
    m_decryptKeyType = kNoKeyType;
    return ReportAndFail(NTE_BAD_KEY);
  }

  BOOL result;
  if (m_decryptKeyType == CKK_RC4)
    result = _DecryptRealRC4(hKey, Final, pbData, pdwDataLen);
  else
    result = _DecryptReal(m_decryptKeyType, hKey, Final, pbData, pdwDataLen);
  // A final call ends the operation, also when it failed: the next call
  // reads its key's type again.
  if (Final) m_decryptKeyType = kNoKeyType;
  return result;
}

BOOL CCspContext::_DecryptReal(DWORD keyType, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  const CSP_KEY_TYPE_INFO* pInfo = CspFindKeyType(keyType);
  if (pInfo == NULL || pInfo->ivLength == 0) return ReportAndFail(NTE_BAD_KEY);
  DWORD n = *pdwDataLen;
  DWORD block = _GetBlockLen(keyType);
  if (!Final && n % block != 0) return ReportAndFail(NTE_BAD_DATA);

  BYTE& opFlag = m_opInitialised[CSP_OP_DECRYPT_BASE + pInfo->opIndex];
  if (opFlag == 0) {
    BYTE parameter[CSP_MECHANISM_PARAMETER_SIZE];
    CK_MECHANISM mechanism =
        BlockMechanism(pInfo, pInfo->decryptMechanism, m_ivs, m_rc2EffectiveBits, parameter);
    if (PKCS11_ENTRY(pFunctionList, C_DecryptInit)(m_hSessionDe, &mechanism, LowHandle(hKey)) != CKR_OK)
      return ReportAndFail(NTE_FAIL);
    opFlag = 1;
  }

  CCipherBuffer output(n);
  CK_ULONG updateLength = n;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_DecryptUpdate)(m_hSessionDe, pbData, n, output.Data(), &updateLength);
  if (rv != CKR_OK || updateLength > n) {
    CMsgLog::ReportError("Error:CCspContext::_DecryptReal C_DecryptUpdate ret = 0x%08x", rv);
    opFlag = 0;
    return ReportAndFail(NTE_FAIL);
  }
  if (updateLength != 0) memcpy(pbData, output.Data(), updateLength);
  // Without padding the token gives out as many bytes as whole blocks go in.
  if (!Final) return TRUE;

  _SetOpFlag(keyType, FALSE, 0);
  CK_ULONG lastLength = 0;
  rv = PKCS11_ENTRY(pFunctionList, C_DecryptFinal)(m_hSessionDe, pbData + updateLength, &lastLength);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_DecryptReal C_DecryptFinal ret = 0x%08x", rv);
    return ReportAndFail(NTE_FAIL);
  }
  if (lastLength != 0 || !StripPKCSPadding(pbData, block, updateLength, pdwDataLen)) {
    CMsgLog::ReportError("Error:CCspContext::_DecryptReal StripPKCSPadding");
    return ReportAndFail(NTE_BAD_DATA);
  }
  m_decryptKeyType = kNoKeyType;
  return TRUE;
}

BOOL CCspContext::_DecryptRealRC4(HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  DWORD n = *pdwDataLen;

  BYTE& opFlag = m_opInitialised[CSP_OP_DECRYPT_BASE + CSP_OP_RC4];
  if (LowHandle(hKey) != m_hRc4DecryptKey) {
    m_hRc4DecryptKey = LowHandle(hKey);
    if (opFlag && EndOperation(PKCS11_ENTRY(pFunctionList, C_DecryptFinal), m_hSessionDe) == CKR_OK) opFlag = 0;
    CK_MECHANISM mechanism = {CKM_RC4, NULL, 0};
    CK_RV rv = PKCS11_ENTRY(pFunctionList, C_DecryptInit)(m_hSessionDe, &mechanism, LowHandle(hKey));
    if (rv != CKR_OK) {
      m_hRc4DecryptKey = 0;
      CMsgLog::ReportError("Error:CCspContext::OnDecrypt C_DecryptInit ret = 0x%08x", rv);
      return ReportAndFail(NTE_FAIL);
    }
    opFlag = 1;
  }

  CCipherBuffer output(n);
  CK_ULONG outLength = n;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_DecryptUpdate)(m_hSessionDe, pbData, n, output.Data(), &outLength);
  if (rv != CKR_OK || outLength > n) {
    CMsgLog::ReportError("Error:CCspContext::OnDecrypt C_DecryptUpdate ret = 0x%08x", rv);
    opFlag = 0;
    m_hRc4DecryptKey = 0;
    return ReportAndFail(NTE_FAIL);
  }
  if (outLength != 0) memcpy(pbData, output.Data(), outLength);
  *pdwDataLen = outLength;

  if (Final && opFlag) {
    m_hRc4DecryptKey = 0;
    if (EndOperation(PKCS11_ENTRY(pFunctionList, C_DecryptFinal), m_hSessionDe) == CKR_OK) opFlag = 0;
  }
  return TRUE;
}

BOOL CCspContext::_EncryptDecryptRSA(BOOL bEncrypt, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwBufLen) {
  int encrypt = bEncrypt ? 1 : 0;
  CMsgLog::ReportError("RSA key pair encrypt and decrypt! bEncrypt = %d", encrypt);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  CK_SESSION_HANDLE hSession = bEncrypt ? m_hSessionEn : m_hSessionDe;

  // The container's pair by the search form of its name. The usage is what
  // tells the exchange pair from the signature pair (as the container's key
  // loading does); without it a container holding both finds two keys.
  CK_OBJECT_CLASS objectClass = bEncrypt ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
  CK_BBOOL bTrue = CK_TRUE;
  CK_KEY_TYPE keyType = CKK_RSA;
  std::string name = m_pContainer->GetName();
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &objectClass, sizeof(objectClass)},
      {CKA_TOKEN, &bTrue, sizeof(bTrue)},
      {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
      {CKA_VENDOR_CONTAINER, &name[0], (CK_ULONG)(name.size() + 1)},
      {(CK_ATTRIBUTE_TYPE)(bEncrypt ? CKA_ENCRYPT : CKA_DECRYPT), &bTrue, sizeof(bTrue)},
  };
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_FindObjectsInit)(hSession, search, 5);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_FindObjectInit ret = 0x%08x bEncrypt = %d", rv,
                         encrypt);
    return ReportAndFail(NTE_FAIL);
  }
  CK_OBJECT_HANDLE found[5] = {0};
  CK_ULONG count = 0;
  CK_RV rvFind = PKCS11_ENTRY(pFunctionList, C_FindObjects)(hSession, found, 5, &count);
  CK_RV rvFinal = PKCS11_ENTRY(pFunctionList, C_FindObjectsFinal)(hSession);
  if (rvFind != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_FindObjects ret = 0x%08x bEncrypt = %d", rvFind,
                         encrypt);
    return ReportAndFail(NTE_FAIL);
  }
  if (count != 1) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_FindObjects found objs = %d bEncrypt = %d",
                         (int)count, encrypt);
    // None: the container has no exchange pair; several: which one is meant
    // cannot be told.
    return ReportAndFail(count == 0 ? (DWORD)NTE_NO_KEY : (DWORD)NTE_FAIL);
  }
  if (rvFinal != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_FindObjectsFinal ret = 0x%08x bEncrypt = %d",
                         rvFinal, encrypt);
    return ReportAndFail(NTE_FAIL);
  }
  CK_OBJECT_HANDLE hObject = found[0];
  DWORD n = *pdwDataLen;

  if (pbData == NULL) {
    CK_ATTRIBUTE modulus = {CKA_MODULUS, NULL, 0};
    rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &modulus, 1);
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_GetAttributeValue ret = 0x%08x bEncrypt = %d",
                           rv, encrypt);
      return ReportAndFail(NTE_BAD_KEY);
    }
    ULONGLONG m = modulus.ulValueLen;
    if (m <= 11) return ReportAndFail(NTE_BAD_KEY);
    // One modulus length for every started run of m - 11 input bytes.
    ULONGLONG needed = ((ULONGLONG)n + m - 12) / (m - 11) * m;
    if (needed > 0xFFFFFFFFu) return ReportAndFail(NTE_BAD_LEN);
    *pdwDataLen = (DWORD)needed;
    return TRUE;
  }

  CK_MECHANISM mechanism = {CKM_RSA_PKCS, NULL, 0};
  if (bEncrypt) {
    rv = PKCS11_ENTRY(pFunctionList, C_EncryptInit)(hSession, &mechanism, hObject);
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_EncryptInit ret = 0x%08x bEncrypt = %d", rv,
                           encrypt);
      return ReportAndFail(NTE_FAIL);
    }
    CK_ULONG outLength = dwBufLen;
    rv = PKCS11_ENTRY(pFunctionList, C_Encrypt)(hSession, pbData, n, pbData, &outLength);
    if (rv == CKR_BUFFER_TOO_SMALL) {
      // The token keeps the operation for a call with room: give it scratch
      // room, so the session's next C_EncryptInit meets none.
      CK_ULONG scratchLength = outLength;
      CCipherBuffer scratch(outLength + 1);
      PKCS11_ENTRY(pFunctionList, C_Encrypt)(hSession, pbData, n, scratch.Data(), &scratchLength);
      *pdwDataLen = outLength;
      return ReportAndFail(ERROR_MORE_DATA);
    }
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_Encrypt ret = 0x%08x bEncrypt = %d", rv,
                           encrypt);
      return ReportAndFail(NTE_BAD_KEY);
    }
    *pdwDataLen = outLength;
    CMsgLog::ReportError("WRN: After encrypt by RSA, flip the result.");
    ReverseBytes(pbData, outLength);
    return TRUE;
  }

  ReverseBytes(pbData, n);
  rv = PKCS11_ENTRY(pFunctionList, C_DecryptInit)(hSession, &mechanism, hObject);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_DecryptInit ret = 0x%08x, bEncrypt = %d", rv,
                         encrypt);
    return ReportAndFail(NTE_BAD_KEY);
  }
  CK_ULONG outLength = n;
  rv = PKCS11_ENTRY(pFunctionList, C_Decrypt)(hSession, pbData, n, pbData, &outLength);
  *pdwDataLen = outLength;
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_EncryptDecryptRSA C_Decrypt ret = 0x%08x, bEncrypt = %d", rv,
                         encrypt);
    if (outLength == 0) return ReportAndFail(NTE_NO_MEMORY);
    CMsgLog::ReportError("Err: RSA Decrypt with Prikey failed!");
    return ReportAndFail(NTE_BAD_KEY);
  }
  return TRUE;
}
