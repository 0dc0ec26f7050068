// Signing and verification: the hash value is computed in the process, the
// token signs or verifies its PKCS #1 v1.5 DigestInfo under CKM_RSA_PKCS, and
// signatures cross to CryptoAPI reversed into little-endian order.
#include <string.h>

#include <new>

#include "Container.h"
#include "CspContext.h"
#include "MachineSettings.h"
#include "MsgLog.h"
#include "Pkcs11.h"
#include "XHashMan.h"

namespace {

const char kHashIdValue[] = "hashid";

// The token setting's first two characters: a PIN entry for every signature.
const CK_ULONG kTokenSettingSize = 11;
const char kPinEverySignature[] = "22";

const DWORD kSignBufferSize = 256;
const DWORD kVerifyBufferSize = 128;

// DigestInfo prefixes of PKCS #1 v2.1 (RFC 3447, 9.2 note 1); an SSL3
// SHA-MD5 value is signed bare.
struct DigestInfoRow {
  ALG_ID algid;
  BYTE prefixLength;
  BYTE prefix[31];
  BYTE totalLength;
};

const DigestInfoRow kDigestInfo[] = {
    {CALG_MD2, 18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00,
                    0x04, 0x10}, 34},
    {CALG_MD5, 18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00,
                    0x04, 0x10}, 34},
    {CALG_SHA1, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}, 35},
    {CALG_SSL3_SHAMD5, 0, {0}, 36},
    {CALG_SHA_256, 19, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
                        0x05, 0x00, 0x04, 0x20}, 51},
    {CALG_SHA_384, 19, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
                        0x05, 0x00, 0x04, 0x30}, 67},
    {CALG_SHA_512, 19, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
                        0x05, 0x00, 0x04, 0x40}, 83},
};

const DigestInfoRow* FindDigestInfo(ALG_ID algid) {
  for (const DigestInfoRow& row : kDigestInfo) {
    if (row.algid == algid) return &row;
  }
  return NULL;
}

bool IsSha2(ALG_ID algid) { return algid == CALG_SHA_256 || algid == CALG_SHA_384 || algid == CALG_SHA_512; }

// Recorded at every signature for a reader outside the provider. A user
// without write access to the machine's registry simply does not write it.
void WriteHashId() {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MACHINE_SETTINGS_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, &hKey) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(hKey, kHashIdValue, 0, REG_SZ, (const BYTE*)"0", 1);
  RegCloseKey(hKey);
}

CK_MECHANISM RsaPkcsMechanism() {
  CK_MECHANISM mechanism;
  memset(&mechanism, 0, sizeof(mechanism));
  mechanism.mechanism = CKM_RSA_PKCS;
  mechanism.pParameter = NULL;
  mechanism.ulParameterLen = 0;
  return mechanism;
}

}  // namespace

BOOL CCspContext::_GetMinSignSize(DWORD dwKeySpec, DWORD* pdwSize) {
  if (m_pContainer == NULL || m_hSession == 0) return ReportAndFail((DWORD)NTE_FAIL);
  if (pdwSize == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  CK_OBJECT_HANDLE hKey;
  switch (dwKeySpec) {
    case AT_KEYEXCHANGE:
    case 3:
    case CALG_RSA_KEYX:
    case AT_SIGNATURE:
    case CALG_RSA_SIGN:
      hKey = m_pContainer->GetRSAPubKeyHandle(dwKeySpec);
      if (hKey == 0) {
        hKey = m_pContainer->GetRSAPriKeyHandle(dwKeySpec);
        if (hKey == 0) {
          bool exchange = dwKeySpec != AT_SIGNATURE && dwKeySpec != CALG_RSA_SIGN;
          return ReportAndFail(exchange ? (DWORD)NTE_BAD_KEYSET : (DWORD)NTE_NO_KEY);
        }
        // Only the private key is there, and it may be read only logged in.
        if (!_LoginWithUIMgr()) return FALSE;
      }
      break;
    default:
      return ReportAndFail((DWORD)NTE_BAD_KEY);
  }

  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  CK_ATTRIBUTE modulus;
  memset(&modulus, 0, sizeof(modulus));
  modulus.type = CKA_MODULUS;
  modulus.pValue = NULL;
  modulus.ulValueLen = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hKey, &modulus, 1);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GetMinSignSize C_GetAttributeValue dwKeySpec = 0x%08x ret = 0x%08x",
                         (unsigned)dwKeySpec, (unsigned)rv);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  *pdwSize = (DWORD)modulus.ulValueLen;
  return TRUE;
}

BOOL CCspContext::OnSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                             LPBYTE pbSignature, LPDWORD pcbSigLen) {
  OutputDebugStringA("OnSignHash");
  WriteHashId();
  BOOL bCachePin = _IsPinCacheOn(TRUE);

  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (m_hSession == 0 || m_pContainer == NULL || pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  BYTE buffer[kSignBufferSize];
  memset(buffer, 0, sizeof(buffer));

  const DigestInfoRow* pRow = FindDigestInfo(pHash->m_algid);
  if (pRow == NULL) {
    CMsgLog::ReportError("Err: CPSignHash(): Unknown Alg.");
    return ReportAndFail((DWORD)NTE_BAD_ALGID);
  }
  if (pRow->algid == CALG_MD5) OutputDebugStringA("OnSignHash:CALG_MD5");
  if (pRow->algid == CALG_SHA1) OutputDebugStringA("OnSignHash:CALG_SHA1");
  if (pRow->algid == CALG_SHA_256) OutputDebugStringA("OnSignHash:CALG_SHA_256");

  if (pcbSigLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  DWORD size = 0;
  if (!_GetMinSignSize(dwKeySpec, &size)) {
    CMsgLog::ReportError("Err: CPSignHash::GetMinSignSize() failed");
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  if (pbSignature == NULL) {
    *pcbSigLen = size;
    return TRUE;
  }
  if (*pcbSigLen < size) {
    *pcbSigLen = size;
    return ReportAndFail(ERROR_MORE_DATA);
  }

  AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
  if (pAuxList == NULL) return ReportAndFail((DWORD)NTE_FAIL);
  char setting[kTokenSettingSize];
  memset(setting, 0, sizeof(setting));
  CK_ULONG settingLength = kTokenSettingSize;
  CK_RV settingResult = PKCS11_ENTRY(pAuxList, E_GetTokenSetting)((CK_SLOT_ID)m_slotId, setting, &settingLength);
  BOOL bLoggedIn;
  if (settingResult == 0 && memcmp(setting, kPinEverySignature, 2) == 0)
    bLoggedIn = _ReLoginWithUI();
  else
    bLoggedIn = _LoginWithUIMgr();
  if (!bLoggedIn) return FALSE;

  if (m_pContainer->GetRSAPriKeyHandle(dwKeySpec) == 0) m_pContainer->LoadKeys(m_hSession, true);

  DWORD hashLength = (DWORD)(pRow->totalLength - pRow->prefixLength);
  memcpy(buffer, pRow->prefix, pRow->prefixLength);
  DWORD finalLength = hashLength;
  if (!pHash->HashFinal(buffer + pRow->prefixLength, &finalLength)) {
    CMsgLog::ReportError("Err: CPSignHash::HashFinal() failed!");
    return FALSE;
  }

  CK_MECHANISM mechanism = RsaPkcsMechanism();
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_SignInit)(m_hSession, &mechanism, m_pContainer->GetRSAPriKeyHandle(dwKeySpec));
  if (rv != CKR_OK) {
    CMsgLog::ReportError("CPSignHash::C_SignInit() failed!(0x%08X)", (unsigned)rv);
    return ReportAndFail((DWORD)NTE_FAIL);
  }

  CK_ULONG signatureLength = *pcbSigLen;
  if (dwFlags == CRYPT_NOHASHOID) {
    OutputDebugStringA("CRYPT_NOHASHOID");
    rv = PKCS11_ENTRY(pFunctionList, C_Sign)(m_hSession, buffer + pRow->prefixLength, hashLength, pbSignature,
                                             &signatureLength);
    *pcbSigLen = (DWORD)signatureLength;
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Err: CPSignHash::C_Sign() failed!");
      return ReportAndFail((DWORD)NTE_FAIL);
    }
  } else {
    OutputDebugStringA("not  CRYPT_NOHASHOID");
    rv = PKCS11_ENTRY(pFunctionList, C_Sign)(m_hSession, buffer, pRow->totalLength, pbSignature, &signatureLength);
    *pcbSigLen = (DWORD)signatureLength;
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Err: CPSignHash::C_Sign() failed!(0x%08X)", (unsigned)rv);
      return ReportAndFail((DWORD)NTE_FAIL);
    }
  }
  ReverseBytes(pbSignature, *pcbSigLen);

  if (IsSha2(pRow->algid) || !bCachePin) {
    OutputDebugStringA("333 clear pin state");
    PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
    PKCS11_ENTRY(pFunctionList, C_CloseSession)(m_hSession);
    m_hSession = 0;
  } else {
    OutputDebugStringA("333 not clear pin state");
  }
  return TRUE;
}

BOOL CCspContext::OnVerifySignature(HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD cbSigLen, HCRYPTKEY hPubKey,
                                    LPCWSTR szDescription, DWORD dwFlags) {
  XHashMan* pHash = _FindHash(hHash);
  if (pHash == NULL) return ReportAndFail((DWORD)NTE_BAD_UID);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (m_hSession == 0 || m_pContainer == NULL || pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  BYTE buffer[kVerifyBufferSize];
  memset(buffer, 0, sizeof(buffer));
  const DigestInfoRow* pRow = FindDigestInfo(pHash->m_algid);
  if (pRow == NULL) {
    CMsgLog::ReportError("Err: CPVerifySignature() Invalid ALG type.");
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  memcpy(buffer, pRow->prefix, pRow->prefixLength);
  DWORD finalLength = (DWORD)(pRow->totalLength - pRow->prefixLength);
  if (!pHash->HashFinal(buffer + pRow->prefixLength, &finalLength)) {
    CMsgLog::ReportError("Err: CPVerifySignature::HashFinal() failed!");
    return FALSE;
  }

  CK_OBJECT_HANDLE hKey;
  if (hPubKey == EXCHANGE_PAIR_HANDLE) {
    hKey = m_pContainer->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  } else if (hPubKey == SIGNATURE_PAIR_HANDLE) {
    hKey = m_pContainer->GetRSAPubKeyHandle(AT_SIGNATURE);
  } else if (hPubKey == 0) {
    CMsgLog::ReportError("To verify signature with a NULL key handle!");
    return ReportAndFail((DWORD)NTE_BAD_KEY);
  } else {
    // A public key imported as a session object.
    hKey = (CK_OBJECT_HANDLE)(hPubKey & 0xFFFFFFFF);
  }

  if (pbSignature == NULL && cbSigLen != 0) return ReportAndFail(ERROR_INVALID_PARAMETER);
  CK_MECHANISM mechanism = RsaPkcsMechanism();
  if (PKCS11_ENTRY(pFunctionList, C_VerifyInit)(m_hSession, &mechanism, hKey) != CKR_OK) {
    CMsgLog::ReportError("Err: CPVerifysignature::C_VerifyInit() failed!");
    return ReportAndFail((DWORD)NTE_BAD_SIGNATURE);
  }

  BYTE* pbReversed = new (std::nothrow) BYTE[cbSigLen > 0 ? cbSigLen : 1];
  if (pbReversed == NULL) return ReportAndFail((DWORD)NTE_NO_MEMORY);
  if (cbSigLen > 0) memcpy(pbReversed, pbSignature, cbSigLen);
  ReverseBytes(pbReversed, cbSigLen);

  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_Verify)(m_hSession, buffer, pRow->totalLength, pbReversed, cbSigLen);
  delete[] pbReversed;
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Err: CPVerifySignature::C_Verify() failed! ulDigestLen:%d,dwSigLen:%d,",
                         (int)pRow->totalLength, (int)cbSigLen);
    return ReportAndFail((DWORD)NTE_BAD_SIGNATURE);
  }
  return TRUE;
}
