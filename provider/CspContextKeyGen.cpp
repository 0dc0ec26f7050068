// Key generation and random numbers. The token makes every key inside
// itself; the provider only names the new objects after the container, ties
// them to it and hands out a handle.
#include <string.h>

#include <string>

#include "Container.h"
#include "CspContext.h"
#include "MsgLog.h"
#include "Pkcs11.h"

namespace {

// One symmetric cipher the token can generate a session key for.
struct SessionKeyKind {
  ALG_ID algid;
  CK_KEY_TYPE keyType;
  CK_MECHANISM_TYPE mechanism;
  CK_ULONG fixedLength;  // bytes; 0: the requested bits / 8
  const char* idSuffix;
};

const SessionKeyKind kSessionKeys[] = {
    {CALG_DES, CKK_DES, CKM_DES_KEY_GEN, 8, "_des"},
    {CALG_RC2, CKK_RC2, CKM_RC2_KEY_GEN, 0, "_rc2"},
    {CALG_3DES, CKK_DES3, CKM_DES3_KEY_GEN, 24, "_3des"},
    {CSP_ALG_IDEA, CKK_IDEA, CKM_IDEA_KEY_GEN, 16, "_idea"},
    {CSP_ALG_SSF33, CKK_SSF33, CKM_SSF33_KEY_GEN, 16, "_ssf33"},
    {CALG_RC4, CKK_RC4, CKM_RC4_KEY_GEN, 0, "_rc4"},
};

const SessionKeyKind* FindSessionKeyKind(ALG_ID algid) {
  for (const SessionKeyKind& kind : kSessionKeys) {
    if (kind.algid == algid) return &kind;
  }
  return NULL;
}

// The upper 16 bits of CPGenKey's flags, when set, are the key length.
DWORD RequestedBits(DWORD dwFlags, DWORD defaultBits) {
  DWORD bits = dwFlags >> 16;
  return bits != 0 ? bits : defaultBits;
}

CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* pValue, size_t length) {
  CK_ATTRIBUTE attribute = {type, const_cast<void*>(pValue), static_cast<CK_ULONG>(length)};
  return attribute;
}

}  // namespace

BOOL CCspContext::OnGenKey(ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (GetPkcs11FunctionList() == NULL || GetPkcs11AuxFunctionList() == NULL) return ReportAndFail((DWORD)NTE_FAIL);
  if (phKey == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX || Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN) {
    if (!_GenKeyRSA(Algid, dwFlags)) return FALSE;
    *phKey = (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX) ? EXCHANGE_PAIR_HANDLE : SIGNATURE_PAIR_HANDLE;
    return TRUE;
  }

  if (FindSessionKeyKind(Algid) == NULL) return ReportAndFail((DWORD)NTE_BAD_ALGID);
  if (!_GenerateKey(Algid, RequestedBits(dwFlags, 40), phKey)) return FALSE;
  if (!_AddSessionKey(static_cast<DWORD>(*phKey))) return FALSE;
  // A generated RC4 value holds no salt, with CRYPT_CREATE_SALT or without:
  // recording one would make its key length and salt disagree with the
  // value on the token. KP_SALT gives it one later.
  if (Algid == CALG_RC4) m_salts->rc4SaltLen = 0;
  return TRUE;
}

BOOL CCspContext::OnGenRandom(DWORD cbLen, BYTE* pbBuffer) {
  if (pbBuffer == NULL && cbLen != 0) return ReportAndFail(ERROR_INVALID_PARAMETER);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_hSession == 0) return ReportAndFail((DWORD)NTE_FAIL);
  if (PKCS11_ENTRY(pFunctionList, C_GenerateRandom)(m_hSession, pbBuffer, cbLen) != CKR_OK)
    return ReportAndFail((DWORD)NTE_FAIL);
  return TRUE;
}

BOOL CCspContext::_GenKeyRSA(DWORD Algid, DWORD dwFlags) {
  if (m_hSession == 0) return ReportAndFail((DWORD)NTE_FAIL);
  if (!_LoginWithUIMgr()) {
    CMsgLog::ReportError("Error:CCspContext::_GenKeyRSA _LoginWithUIMgr");
    return FALSE;
  }
  DWORD hPublic = 0, hPrivate = 0;
  if (!_GenerateRSAKeyPair(Algid, RequestedBits(dwFlags, 1024), &hPublic, &hPrivate)) {
    CMsgLog::ReportError("Error:CCspContext::_GenKeyRSA _GenerateRSAKeyPair");
    return FALSE;
  }
  // From here on the new objects stay on the token whatever happens.
  if (!m_pContainer->AddObject(hPublic)) {
    CMsgLog::ReportError("Error:CCspContext::_GenKeyRSA _AddObject 1");
    return FALSE;
  }
  if (!m_pContainer->AddObject(hPrivate)) {
    CMsgLog::ReportError("Error:CCspContext::_GenKeyRSA _AddObject 2");
    return FALSE;
  }
  m_pContainer->SetKeyPair(m_hSession, Algid, hPublic, hPrivate);
  if (!m_pContainer->ClearDataFlagGenByNewKeySet(m_hSession)) {
    CMsgLog::ReportError("Error:CCspContext::_GenKeyRSA ClearDataFlagGenByNewKeySet");
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  return TRUE;
}

BOOL CCspContext::_GenerateRSAKeyPair(DWORD Algid, DWORD bits, DWORD* phPublic, DWORD* phPrivate) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_hSession == 0 || m_pContainer == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  DWORD keySpec = Algid;
  if (Algid == CALG_RSA_KEYX) keySpec = AT_KEYEXCHANGE;
  if (Algid == CALG_RSA_SIGN) keySpec = AT_SIGNATURE;

  std::string name = m_pContainer->GetName();
  if (name.empty()) return ReportAndFail((DWORD)NTE_FAIL);

  // The token files the creation form under the name that follows the
  // prefix; the string's own NUL ends the value.
  std::string container = std::string(CKA_VENDOR_CONTAINER_PREFIX) + name;
  std::string id = name + (keySpec == AT_KEYEXCHANGE ? "1" : "2");
  const char label[] = "nolabel";
  CK_BBOOL bTrue = CK_TRUE;
  CK_BBOOL bExchange = keySpec == AT_KEYEXCHANGE ? CK_TRUE : CK_FALSE;
  CK_BBOOL bSignature = keySpec == AT_KEYEXCHANGE ? CK_FALSE : CK_TRUE;
  CK_ULONG modulusBits = bits;
  const BYTE publicExponent[4] = {0x00, 0x01, 0x00, 0x01};

  CK_ATTRIBUTE publicTemplate[] = {
      Attribute(CKA_TOKEN, &bTrue, 1),
      Attribute(CKA_LABEL, label, 7),
      Attribute(CKA_ENCRYPT, &bExchange, 1),
      Attribute(CKA_VERIFY, &bSignature, 1),
      Attribute(CKA_VERIFY_RECOVER, &bSignature, 1),
      Attribute(CKA_WRAP, &bTrue, 1),
      Attribute(CKA_MODULUS_BITS, &modulusBits, 4),
      Attribute(CKA_ID, id.data(), id.size()),
      Attribute(CKA_VENDOR_CONTAINER, container.c_str(), container.size() + 1),
      Attribute(CKA_PUBLIC_EXPONENT, publicExponent, 4),
  };
  CK_ATTRIBUTE privateTemplate[] = {
      Attribute(CKA_TOKEN, &bTrue, 1),
      Attribute(CKA_PRIVATE, &bTrue, 1),
      Attribute(CKA_LABEL, label, 7),
      Attribute(CKA_SENSITIVE, &bTrue, 1),
      Attribute(CKA_DECRYPT, &bExchange, 1),
      Attribute(CKA_SIGN, &bSignature, 1),
      Attribute(CKA_SIGN_RECOVER, &bSignature, 1),
      Attribute(CKA_UNWRAP, &bTrue, 1),
      Attribute(CKA_ID, id.data(), id.size()),
      Attribute(CKA_VENDOR_CONTAINER, container.c_str(), container.size() + 1),
  };
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, NULL, 0};

  CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GenerateKeyPair)(m_hSession, &mechanism, publicTemplate, 10,
                                                            privateTemplate, 10, &hPublic, &hPrivate);
  if (rv == CKR_OK) {
    *phPublic = hPublic;
    *phPrivate = hPrivate;
    return TRUE;
  }
  CMsgLog::ReportError("Error:CCspContext::_GenerateRSAKeyPair ret = 0x%08x", static_cast<unsigned>(rv));
  *phPublic = 0;
  *phPrivate = 0;
  return ReportAndFail((DWORD)NTE_FAIL);
}

BOOL CCspContext::_GenerateKey(DWORD Algid, DWORD bits, HCRYPTKEY* phKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_pContainer == NULL) return ReportAndFail((DWORD)NTE_FAIL);
  const SessionKeyKind* pKind = FindSessionKeyKind(Algid);
  if (pKind == NULL) return ReportAndFail((DWORD)NTE_BAD_ALGID);

  CK_ULONG valueLength = pKind->fixedLength != 0 ? pKind->fixedLength : bits / 8;
  std::string id = m_pContainer->GetName() + pKind->idSuffix;
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_KEY_TYPE keyType = pKind->keyType;
  CK_BBOOL bTrue = CK_TRUE, bFalse = CK_FALSE;
  CK_ATTRIBUTE keyTemplate[] = {
      Attribute(CKA_CLASS, &keyClass, 4),
      Attribute(CKA_KEY_TYPE, &keyType, 4),
      Attribute(CKA_TOKEN, &bFalse, 1),
      Attribute(CKA_PRIVATE, &bFalse, 1),
      Attribute(CKA_SENSITIVE, &bFalse, 1),
      Attribute(CKA_ENCRYPT, &bTrue, 1),
      Attribute(CKA_DECRYPT, &bTrue, 1),
      Attribute(CKA_ID, id.data(), id.size()),
      Attribute(CKA_VALUE_LEN, &valueLength, 4),
  };
  // The maker's library reads the key length from the parameter length,
  // although there is no parameter.
  CK_MECHANISM mechanism = {pKind->mechanism, NULL, valueLength};

  CK_OBJECT_HANDLE hKey = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GenerateKey)(m_hSession, &mechanism, keyTemplate, 9, &hKey);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GenerateKey ret = 0x%08x", static_cast<unsigned>(rv));
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  *phKey = static_cast<HCRYPTKEY>(static_cast<DWORD>(hKey));
  return TRUE;
}
