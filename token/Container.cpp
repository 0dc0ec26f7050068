#include "Container.h"

// The key records keep the token's CKA_ID digests with the one-shot SHA-1
// calls, which OpenSSL 3 marks as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "CsLock.h"
#include "CspContext.h"
#include "LoginCodes.h"
#include "LoginUI.h"
#include "MsgLog.h"
#include "Pkcs11.h"
#include "SlotMgr.h"

namespace {

const char kNewKeySetLabel[] = "NEWKEYSET";

std::atomic<ULONGLONG> s_nextSerial{0};

void DigestOf(const std::vector<BYTE>& bytes, BYTE digest[CONTAINER_ID_DIGEST_SIZE]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, bytes.data(), bytes.size());
  SHA1_Final(digest, &ctx);
}

// Reads one attribute of variable length: its length, then its bytes.
CK_RV ReadAttribute(CK_FUNCTION_LIST* pFunctionList, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                    CK_ATTRIBUTE_TYPE type, std::vector<BYTE>& value) {
  CK_ATTRIBUTE attribute = {type, NULL, 0};
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &attribute, 1);
  if (rv != CKR_OK) return rv;
  value.assign(attribute.ulValueLen, 0);
  attribute.pValue = value.empty() ? NULL : value.data();
  rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &attribute, 1);
  if (rv == CKR_OK) value.resize(attribute.ulValueLen);
  return rv;
}

// The certificate's RSA modulus, big-endian, as many bytes as the key has.
bool CertificateModulus(const std::vector<BYTE>& der, std::vector<BYTE>& modulus) {
  const unsigned char* p = der.data();
  X509* pCert = d2i_X509(NULL, &p, static_cast<long>(der.size()));
  if (pCert == NULL) return false;
  bool ok = false;
  EVP_PKEY* pKey = X509_get_pubkey(pCert);
  if (pKey != NULL && EVP_PKEY_get_base_id(pKey) == EVP_PKEY_RSA) {
    int size = EVP_PKEY_size(pKey);
    BIGNUM* n = NULL;
    if (size > 0 && EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_N, &n)) {
      modulus.assign(static_cast<size_t>(size), 0);
      ok = BN_bn2binpad(n, modulus.data(), size) == size;
    }
    BN_free(n);
  }
  EVP_PKEY_free(pKey);
  X509_free(pCert);
  return ok;
}

// The number without its leading zero bytes.
std::vector<BYTE> Significant(const std::vector<BYTE>& number) {
  size_t first = 0;
  while (first < number.size() && number[first] == 0) ++first;
  return std::vector<BYTE>(number.begin() + first, number.end());
}

}  // namespace

CContainer::CContainer(CK_SLOT_ID slotId, const std::string& name)
    : m_slotId(slotId), m_name(name), m_serial(++s_nextSerial), m_bPublicLoaded(false), m_bPrivateLoaded(false) {
  memset(&m_signatureKeys, 0, sizeof(m_signatureKeys));
  memset(&m_exchangeKeys, 0, sizeof(m_exchangeKeys));
}

CContainer::~CContainer() {}

std::string CContainer::GetName() { return m_name; }

CObjectHandleSet CContainer::GetObjectHandles() { return m_objects; }

CKeyRecord* CContainer::GetKeyRecord(DWORD keySpec) {
  switch (keySpec) {
    case AT_KEYEXCHANGE:
    case 3:
    case CALG_RSA_KEYX:
      return &m_exchangeKeys;
    case AT_SIGNATURE:
    case CALG_RSA_SIGN:
      return &m_signatureKeys;
    default:
      return NULL;
  }
}

CK_OBJECT_HANDLE CContainer::GetRSAPriKeyHandle(DWORD keySpec) {
  CKeyRecord* pRecord = GetKeyRecord(keySpec);
  return pRecord != NULL ? pRecord->hPriKey : 0;
}

CK_OBJECT_HANDLE CContainer::GetRSAPubKeyHandle(DWORD keySpec) {
  CKeyRecord* pRecord = GetKeyRecord(keySpec);
  return pRecord != NULL ? pRecord->hPubKey : 0;
}

CK_OBJECT_HANDLE CContainer::GetCertHandle(DWORD keySpec) {
  CKeyRecord* pRecord = GetKeyRecord(keySpec);
  return pRecord != NULL ? pRecord->hCert : 0;
}

void CContainer::SetCertHandle(DWORD keySpec, CK_OBJECT_HANDLE hCert) {
  CKeyRecord* pRecord = GetKeyRecord(keySpec);
  if (pRecord != NULL) pRecord->hCert = hCert;
}

void CContainer::ResetLoaded() {
  m_bPublicLoaded = false;
  m_bPrivateLoaded = false;
}

BOOL CContainer::AddObject(CK_OBJECT_HANDLE hObject) {
  if (!m_objects.insert(hObject).second) return ReportAndFail(NTE_FAIL);
  return TRUE;
}

void CContainer::RemoveObject(CK_OBJECT_HANDLE hObject) { m_objects.erase(hObject); }

bool CContainer::HasObject(CK_OBJECT_HANDLE hObject) { return m_objects.count(hObject) != 0; }

CK_ATTRIBUTE CContainer::NameFormAttribute() {
  // c_str() carries the NUL that the name form ends with.
  CK_ATTRIBUTE attribute = {CKA_VENDOR_CONTAINER, const_cast<char*>(m_name.c_str()),
                            static_cast<CK_ULONG>(m_name.size() + 1)};
  return attribute;
}

bool CContainer::LoadFound(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool bCertificates,
                           bool* pSearchStarted) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  *pSearchStarted = PKCS11_ENTRY(pFunctionList, C_FindObjectsInit)(hSession, pTemplate, count) == CKR_OK;
  if (!*pSearchStarted) return false;

  bool clean = false;
  for (;;) {
    CK_OBJECT_HANDLE hObject = 0;
    CK_ULONG found = 0;
    if (PKCS11_ENTRY(pFunctionList, C_FindObjects)(hSession, &hObject, 1, &found) != CKR_OK) break;
    if (found != 1) {
      clean = true;
      break;
    }
    CK_RV rv = bCertificates ? MatchCertObject(hSession, hObject) : ClassifyKeyObject(hSession, hObject);
    if (rv != CKR_OK) break;
  }
  PKCS11_ENTRY(pFunctionList, C_FindObjectsFinal)(hSession);
  return clean;
}

bool CContainer::LoadKeys(CK_SESSION_HANDLE hSession, bool bPrivate) {
  bool& loaded = bPrivate ? m_bPrivateLoaded : m_bPublicLoaded;
  if (loaded) return true;

  if (bPrivate) {
    m_exchangeKeys.hPriKey = 0;
    m_signatureKeys.hPriKey = 0;
  } else {
    // A key made from a certificate is made again below; the old one would
    // stay in the slot's session until it closes.
    DropMadePubKey(hSession, &m_exchangeKeys, true);
    DropMadePubKey(hSession, &m_signatureKeys, true);
    m_exchangeKeys.hPubKey = 0;
    m_signatureKeys.hPubKey = 0;
    m_exchangeKeys.hCert = 0;
    m_signatureKeys.hCert = 0;
  }

  if (GetPkcs11FunctionList() == NULL) return false;

  CK_BBOOL bTrue = CK_TRUE;
  CK_BBOOL bPrivateValue = bPrivate ? CK_TRUE : CK_FALSE;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;

  CK_ATTRIBUTE keyTemplate[] = {
      {CKA_TOKEN, &bTrue, sizeof(bTrue)},
      {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
      NameFormAttribute(),
      {CKA_PRIVATE, &bPrivateValue, sizeof(bPrivateValue)},
  };
  bool started = false;
  bool keysClean = LoadFound(hSession, keyTemplate, 4, false, &started);
  if (!started) return false;

  CK_ATTRIBUTE certTemplate[] = {
      {CKA_CLASS, &certClass, sizeof(certClass)},
      {CKA_TOKEN, &bTrue, sizeof(bTrue)},
      NameFormAttribute(),
      {CKA_PRIVATE, &bPrivateValue, sizeof(bPrivateValue)},
  };
  bool certsClean = LoadFound(hSession, certTemplate, 4, true, &started);
  if (!started) return false;

  CreatePubKeyFromCert(hSession, AT_KEYEXCHANGE);
  CreatePubKeyFromCert(hSession, AT_SIGNATURE);

  // A pass cut short by either search runs again on the next call.
  if (keysClean && certsClean) loaded = true;
  return true;
}

CK_RV CContainer::ClassifyKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return CKR_GENERAL_ERROR;

  CK_OBJECT_CLASS objectClass = 0;
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &objectClass, sizeof(objectClass)},
      {CKA_ID, NULL, 0},
  };
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, attributes, 2);
  if (rv != CKR_OK) return rv;
  std::vector<BYTE> id(attributes[1].ulValueLen, 0);
  attributes[1].pValue = id.empty() ? NULL : id.data();
  rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, attributes, 2);
  if (rv != CKR_OK) return rv;
  id.resize(attributes[1].ulValueLen);

  if (objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY) {
    bool bPublic = objectClass == CKO_PUBLIC_KEY;
    CK_BBOOL usage = CK_TRUE;
    CK_ATTRIBUTE usageAttribute = {static_cast<CK_ATTRIBUTE_TYPE>(bPublic ? CKA_ENCRYPT : CKA_DECRYPT), &usage,
                                   sizeof(usage)};
    rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &usageAttribute, 1);
    if (rv != CKR_OK) return rv;
    CKeyRecord& record = usage ? m_exchangeKeys : m_signatureKeys;
    if (bPublic) {
      record.hPubKey = hObject;
    } else {
      record.hPriKey = hObject;
    }
    DigestOf(id, record.idDigest);
  }

  m_objects.insert(hObject);
  return CKR_OK;
}

CK_RV CContainer::MatchCertObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return CKR_GENERAL_ERROR;

  std::vector<BYTE> id;
  CK_RV rv = ReadAttribute(pFunctionList, hSession, hObject, CKA_ID, id);
  if (rv != CKR_OK) return rv;

  // The CKA_ID names the pair; a certificate left behind by a replaced pair
  // carries it too, and is not the new pair's.
  BYTE digest[CONTAINER_ID_DIGEST_SIZE];
  DigestOf(id, digest);
  for (CKeyRecord* pRecord : {&m_exchangeKeys, &m_signatureKeys}) {
    if (memcmp(digest, pRecord->idDigest, sizeof(digest)) != 0) continue;
    if (pRecord->hPubKey == 0 || CertifiesKey(hSession, hObject, pRecord->hPubKey)) pRecord->hCert = hObject;
    break;
  }

  m_objects.insert(hObject);
  return CKR_OK;
}

bool CContainer::CertifiesKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert, CK_OBJECT_HANDLE hPubKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;
  std::vector<BYTE> value, certModulus, keyModulus;
  if (ReadAttribute(pFunctionList, hSession, hCert, CKA_VALUE, value) != CKR_OK ||
      !CertificateModulus(value, certModulus) ||
      ReadAttribute(pFunctionList, hSession, hPubKey, CKA_MODULUS, keyModulus) != CKR_OK)
    return false;
  return Significant(certModulus) == Significant(keyModulus);
}

bool CContainer::CreatePubKeyFromCert(CK_SESSION_HANDLE hSession, DWORD keySpec) {
  CKeyRecord* pRecord = NULL;
  if (keySpec == AT_KEYEXCHANGE || keySpec == CALG_RSA_KEYX) {
    pRecord = &m_exchangeKeys;
  } else if (keySpec == AT_SIGNATURE || keySpec == CALG_RSA_SIGN) {
    pRecord = &m_signatureKeys;
  } else {
    return true;
  }
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pRecord->hCert == 0) return true;
  if (pRecord->hPubKey != 0) {
    if (!pRecord->bPubKeyMade || pFunctionList == NULL) return true;
    CK_OBJECT_CLASS objectClass = 0;
    CK_ATTRIBUTE classAttribute = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, pRecord->hPubKey, &classAttribute, 1) == CKR_OK)
      return true;
    DropMadePubKey(hSession, pRecord, false);
  }
  if (pFunctionList == NULL) return false;

  std::vector<BYTE> value, id, label, modulus;
  if (ReadAttribute(pFunctionList, hSession, pRecord->hCert, CKA_VALUE, value) != CKR_OK ||
      ReadAttribute(pFunctionList, hSession, pRecord->hCert, CKA_ID, id) != CKR_OK ||
      ReadAttribute(pFunctionList, hSession, pRecord->hCert, CKA_LABEL, label) != CKR_OK)
    return false;
  if (!CertificateModulus(value, modulus)) return false;

  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE searchTemplate[] = {
      {CKA_CLASS, &publicClass, sizeof(publicClass)},
      {CKA_ID, NULL, 0},
      {CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size())},
  };
  if (PKCS11_ENTRY(pFunctionList, C_FindObjectsInit)(hSession, searchTemplate, 3) != CKR_OK) return false;
  CK_OBJECT_HANDLE hFound = 0;
  CK_ULONG found = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_FindObjects)(hSession, &hFound, 1, &found);
  PKCS11_ENTRY(pFunctionList, C_FindObjectsFinal)(hSession);
  if (rv != CKR_OK) return false;

  CK_ATTRIBUTE idAttribute = {CKA_ID, id.empty() ? NULL : id.data(), static_cast<CK_ULONG>(id.size())};
  if (found == 1) {
    PKCS11_ENTRY(pFunctionList, C_SetAttributeValue)(hSession, hFound, &idAttribute, 1);
    pRecord->hPubKey = hFound;
    pRecord->bPubKeyMade = false;
    return true;
  }

  CK_BBOOL bFalse = CK_FALSE;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_ULONG modulusBits = static_cast<CK_ULONG>(modulus.size() * 8);
  CK_ATTRIBUTE keyTemplate[] = {
      {CKA_CLASS, &publicClass, sizeof(publicClass)},
      {CKA_TOKEN, &bFalse, sizeof(bFalse)},
      {CKA_PRIVATE, &bFalse, sizeof(bFalse)},
      {CKA_LABEL, label.empty() ? NULL : label.data(), static_cast<CK_ULONG>(label.size())},
      idAttribute,
      {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
      {CKA_LOCAL, &bFalse, sizeof(bFalse)},
      {CKA_MODULUS, modulus.data(), static_cast<CK_ULONG>(modulus.size())},
      {CKA_MODULUS_BITS, &modulusBits, sizeof(modulusBits)},
      NameFormAttribute(),
  };
  // Not in the calling context's session: every context shares the record,
  // and the key would end with that context.
  CK_OBJECT_HANDLE hCreated = 0;
  if (PKCS11_ENTRY(pFunctionList, C_CreateObject)(SlotSession(hSession), keyTemplate, 10, &hCreated) != CKR_OK)
    return false;
  m_objects.insert(hCreated);
  pRecord->hPubKey = hCreated;
  pRecord->bPubKeyMade = true;
  return true;
}

CK_SESSION_HANDLE CContainer::SlotSession(CK_SESSION_HANDLE hSession) {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(static_cast<DWORD>(m_slotId));
  return (pSlot && pSlot->m_hSession != 0) ? pSlot->m_hSession : hSession;
}

void CContainer::DropMadePubKey(CK_SESSION_HANDLE hSession, CKeyRecord* pRecord, bool bDestroy) {
  if (!pRecord->bPubKeyMade) return;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (bDestroy && pFunctionList != NULL && pRecord->hPubKey != 0)
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(hSession, pRecord->hPubKey);
  m_objects.erase(pRecord->hPubKey);
  pRecord->hPubKey = 0;
  pRecord->bPubKeyMade = false;
}

BOOL CContainer::GetUserKey(CK_SESSION_HANDLE hSession, DWORD keySpec, HCRYPTKEY* phKey) {
  if (phKey == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  *phKey = 0;

  LoadKeys(hSession, false);
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(static_cast<DWORD>(m_slotId));
  if (pSlot && pSlot->CheckCachedLogin()) LoadKeys(hSession, true);
  // A key made from the certificate whose session has ended is made again.
  CreatePubKeyFromCert(hSession, keySpec);

  if ((keySpec == AT_KEYEXCHANGE || keySpec == CALG_RSA_KEYX) &&
      (m_exchangeKeys.hPubKey != 0 || m_exchangeKeys.hPriKey != 0)) {
    *phKey = EXCHANGE_PAIR_HANDLE;
    return TRUE;
  }
  if ((keySpec == AT_SIGNATURE || keySpec == CALG_RSA_SIGN) &&
      (m_signatureKeys.hPubKey != 0 || m_signatureKeys.hPriKey != 0)) {
    *phKey = SIGNATURE_PAIR_HANDLE;
    return TRUE;
  }
  return ReportAndFail(NTE_NO_KEY);
}

BOOL CContainer::GetRSAPubKeyBlob(CK_SESSION_HANDLE hSession, DWORD keySpec, BYTE* pbBlob, DWORD* pcbBlob) {
  if (pcbBlob == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  DWORD room = *pcbBlob;
  *pcbBlob = 0;

  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || hSession == 0) return ReportAndFail(NTE_FAIL);

  CK_OBJECT_HANDLE hPubKey = GetRSAPubKeyHandle(keySpec);
  if (hPubKey == 0) {
    CMsgLog::ReportError("hRSAPubKey does not exist!");
    return ReportAndFail(NTE_BAD_KEY);
  }

  CK_ATTRIBUTE attributes[] = {
      {CKA_MODULUS, NULL, 0},
      {CKA_PUBLIC_EXPONENT, NULL, 0},
  };
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hPubKey, attributes, 2) != CKR_OK) {
    CMsgLog::ReportError("GetRSAPubKeyBlob-GetAttributeValue_1st failed!");
    return ReportAndFail(NTE_FAIL);
  }
  DWORD modulusLength = attributes[0].ulValueLen;
  DWORD exponentLength = attributes[1].ulValueLen;
  DWORD blobModulusLength = modulusLength != 0 ? modulusLength : 128;
  DWORD blobLength = sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY) + blobModulusLength;

  if (pbBlob == NULL) {
    *pcbBlob = blobLength;
    return TRUE;
  }

  // The modulus buffer covers the blob's modulus field even when the token
  // reported no modulus.
  std::vector<BYTE> modulus(blobModulusLength, 0);
  std::vector<BYTE> exponent(exponentLength, 0);
  attributes[0].pValue = modulus.data();
  attributes[1].pValue = exponent.empty() ? NULL : exponent.data();
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hPubKey, attributes, 2) != CKR_OK ||
      attributes[0].ulValueLen != modulusLength || attributes[1].ulValueLen != exponentLength) {
    CMsgLog::ReportError("GetRSAPubKeyBlob-GetAttributeValue_2nd failed!");
    return ReportAndFail(NTE_FAIL);
  }

  // The blob's exponent field holds 32 bits: leading zero bytes are dropped,
  // anything longer is refused rather than cut.
  size_t firstSignificant = 0;
  while (firstSignificant < exponent.size() && exponent[firstSignificant] == 0) ++firstSignificant;
  if (exponent.size() - firstSignificant > sizeof(DWORD)) return ReportAndFail(NTE_BAD_KEY);
  if (room < blobLength) {
    *pcbBlob = blobLength;
    return ReportAndFail(ERROR_MORE_DATA);
  }

  ReverseBytes(exponent.data(), static_cast<DWORD>(exponent.size()));
  DWORD pubexp = 0;
  memcpy(&pubexp, exponent.data(), exponent.size() - firstSignificant);
  ReverseBytes(modulus.data(), modulusLength);

  PUBLICKEYSTRUC header;
  header.bType = PUBLICKEYBLOB;
  header.bVersion = CUR_BLOB_VERSION;
  header.reserved = 0;
  header.aiKeyAlg = CALG_RSA_KEYX;
  RSAPUBKEY rsa;
  rsa.magic = 0x31415352;  // "RSA1"
  rsa.bitlen = modulusLength * 8;
  rsa.pubexp = pubexp;
  memcpy(pbBlob, &header, sizeof(header));
  memcpy(pbBlob + sizeof(header), &rsa, sizeof(rsa));
  memcpy(pbBlob + sizeof(header) + sizeof(rsa), modulus.data(), blobModulusLength);
  *pcbBlob = blobLength;
  return TRUE;
}

BOOL CContainer::GetSecretKeyValue(CK_SESSION_HANDLE hSession, HCRYPTKEY hKey, BYTE* pbValue, DWORD* pcbValue) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  if (IsKeyPairHandle(hKey)) return ReportAndFail(NTE_BAD_KEY);
  if (pcbValue == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  CK_OBJECT_HANDLE hObject = static_cast<CK_OBJECT_HANDLE>(hKey);
  CK_ATTRIBUTE attribute = {CKA_VALUE, NULL, 0};
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &attribute, 1) != CKR_OK)
    return ReportAndFail(NTE_FAIL);
  DWORD length = attribute.ulValueLen;
  if (pbValue == NULL) {
    *pcbValue = length;
    return TRUE;
  }
  if (*pcbValue < length) {
    *pcbValue = length;
    return ReportAndFail(ERROR_MORE_DATA);
  }

  attribute.pValue = pbValue;
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hObject, &attribute, 1) != CKR_OK) {
    CMsgLog::ReportError("GetSecreteKey-GetAttributeValue_2nd failed!");
    return ReportAndFail(NTE_FAIL);
  }
  *pcbValue = length;
  return TRUE;
}

BOOL CContainer::GetCertValue(DWORD keySpec, CK_SESSION_HANDLE hSession, BYTE* pbCert, DWORD* pcbCert) {
  if (pcbCert == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || hSession == 0) return ReportAndFail(NTE_FAIL);

  CK_OBJECT_HANDLE hCert = GetCertHandle(keySpec);
  if (hCert == 0) return ReportAndFail(NTE_NO_KEY);

  CK_ATTRIBUTE attribute = {CKA_VALUE, pbCert, pbCert != NULL ? *pcbCert : 0};
  if (PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(hSession, hCert, &attribute, 1) != CKR_OK)
    return ReportAndFail(NTE_FAIL);
  *pcbCert = attribute.ulValueLen;
  return TRUE;
}

BOOL CContainer::SetAttribute(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                              CK_ULONG count) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL ||
      PKCS11_ENTRY(pFunctionList, C_SetAttributeValue)(hSession, hObject, pTemplate, count) != CKR_OK)
    return ReportAndFail(NTE_FAIL);
  return TRUE;
}

void CContainer::SetKeyPair(CK_SESSION_HANDLE hSession, DWORD keySpec, CK_OBJECT_HANDLE hPubKey,
                            CK_OBJECT_HANDLE hPriKey) {
  CKeyRecord* pRecord = GetKeyRecord(keySpec);
  if (pRecord == NULL) return;
  if (hPubKey != 0) {
    pRecord->bPubKeyMade = false;
    if (pRecord->hPubKey != hPubKey) {
      if (pRecord->hPubKey != 0) {
        DestroyObject(hSession, pRecord->hPubKey);
        m_objects.erase(pRecord->hPubKey);
      }
      pRecord->hPubKey = hPubKey;
      // The old pair's certificate stays on the token (the next certificate
      // written for the pair replaces it) but is not the new pair's, unless
      // the same key came back.
      if (pRecord->hCert != 0 && !CertifiesKey(hSession, pRecord->hCert, hPubKey)) pRecord->hCert = 0;
    }
  }
  if (hPriKey != 0) {
    if (pRecord->hPriKey != 0 && pRecord->hPriKey != hPriKey) {
      DestroyObject(hSession, pRecord->hPriKey);
      m_objects.erase(pRecord->hPriKey);
    }
    pRecord->hPriKey = hPriKey;
  }
}

BOOL CContainer::DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  if (m_objects.erase(hObject) == 0) return ReportAndFail(NTE_BAD_KEY);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || PKCS11_ENTRY(pFunctionList, C_DestroyObject)(hSession, hObject) != CKR_OK)
    return ReportAndFail(NTE_BAD_KEY);
  return TRUE;
}

BOOL CContainer::DestroyAllObjects(CK_SESSION_HANDLE hSession) {
  const CKeyRecord* records[] = {&m_exchangeKeys, &m_signatureKeys};
  bool anyHandle = false;
  for (const CKeyRecord* pRecord : records) {
    if (pRecord->hPriKey != 0 || pRecord->hPubKey != 0 || pRecord->hCert != 0) anyHandle = true;
  }
  if (!anyHandle) return TRUE;

  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);

  bool failed = false;
  for (CK_OBJECT_HANDLE hObject : m_objects) {
    if (PKCS11_ENTRY(pFunctionList, C_DestroyObject)(hSession, hObject) != CKR_OK) failed = true;
  }
  m_objects.clear();
  if (failed) return ReportAndFail(NTE_FAIL);
  return TRUE;
}

bool CContainer::ClearDataFlagGenByNewKeySet(CK_SESSION_HANDLE hSession) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;

  std::string label = std::string(kNewKeySetLabel) + "_" + m_name;
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL bTrue = CK_TRUE;
  CK_ATTRIBUTE searchTemplate[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &bTrue, sizeof(bTrue)},
      {CKA_LABEL, &label[0], static_cast<CK_ULONG>(label.size())},
  };
  if (PKCS11_ENTRY(pFunctionList, C_FindObjectsInit)(hSession, searchTemplate, 3) != CKR_OK) return false;
  CK_OBJECT_HANDLE hMarker = 0;
  CK_ULONG found = 0;
  if (PKCS11_ENTRY(pFunctionList, C_FindObjects)(hSession, &hMarker, 1, &found) == CKR_OK && found == 1)
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(hSession, hMarker);
  PKCS11_ENTRY(pFunctionList, C_FindObjectsFinal)(hSession);
  return true;
}

void CContainer::DestroyPrivateKeys(CK_SESSION_HANDLE hSession) {
  for (CKeyRecord* pRecord : {&m_exchangeKeys, &m_signatureKeys}) {
    if (pRecord->hPriKey == 0) continue;
    m_objects.erase(pRecord->hPriKey);
    pRecord->hPriKey = 0;
  }
  m_bPrivateLoaded = false;
}

void CContainer::DestroyPublicKeys(CK_SESSION_HANDLE hSession) {
  for (CKeyRecord* pRecord : {&m_exchangeKeys, &m_signatureKeys}) {
    if (pRecord->hPubKey != 0) {
      m_objects.erase(pRecord->hPubKey);
      pRecord->hPubKey = 0;
    }
    pRecord->bPubKeyMade = false;
    pRecord->hCert = 0;
  }
  m_bPublicLoaded = false;
}

void CContainer::DestroyAllKeys(CK_SESSION_HANDLE hSession) {
  DestroyPrivateKeys(hSession);
  DestroyPublicKeys(hSession);
  m_objects.clear();
  memset(m_exchangeKeys.idDigest, 0, sizeof(m_exchangeKeys.idDigest));
  memset(m_signatureKeys.idDigest, 0, sizeof(m_signatureKeys.idDigest));
}

DWORD CContainer::EnsureLogin(bool bSilent) {
  // The PIN dialog serves one caller at a time, which the provider lock
  // guarantees; container deletion reaches here from acquisition too.
  CCsLock lock(&g_csProvider);
  std::shared_ptr<CSlot> pSlot;
  if (m_slotId != 0) pSlot = CSlotMgr::GetInstance()->GetSlot(static_cast<DWORD>(m_slotId));
  if (!pSlot) return CKR_SLOT_ID_INVALID;
  if (GetPkcs11AuxFunctionList() == NULL) return NTE_FAIL;
  if (!pSlot->m_tokenPresent) return CKR_TOKEN_NOT_PRESENT;
  if (pSlot->LoginFromCache()) return 0;
  // A silent caller is never shown the dialog.
  if (bSilent) return SCARD_W_CARD_NOT_AUTHENTICATED;

  CLoginUI dialog(static_cast<DWORD>(m_slotId), NULL);
  if (dialog.DoModal() == IDCANCEL) return CSP_E_LOGIN_CANCELLED;
  return dialog.GetResult() != 0 ? 0 : NTE_FAIL;
}

DWORD CContainer::CreateOnToken(bool bSilent) {
  CCsLock lock(&g_csProvider);
  DWORD result = EnsureLogin(bSilent);
  if (result != 0) return result;
  AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
  if (pAuxList == NULL) return NTE_FAIL;
  return PKCS11_ENTRY(pAuxList, E_CreateContainer)(m_slotId, m_name.c_str()) == 0 ? 0 : NTE_FAIL;
}
