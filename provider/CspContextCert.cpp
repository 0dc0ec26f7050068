// Certificates on the token: a certificate is written for one of the
// container's key pairs once its public key is known to be that pair's, in
// place of the pair's previous certificate, and every object of the
// container is named after it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "MsgLog.h"
#include "Pkcs11.h"

namespace {

// Reports the text, then fails with code.
BOOL FailAfter(const char* text, DWORD code) {
  CMsgLog::ReportError("%s", text);
  return ReportAndFail(code);
}

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BignumDeleter {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct CertContextDeleter {
  void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};

// The simple display name of the certificate's subject or issuer; empty
// with a count of 1 when it has none.
std::string DisplayName(PCCERT_CONTEXT pContext, DWORD dwFlags, DWORD* pcch) {
  DWORD cch = CertGetNameStringA(pContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, dwFlags, NULL, NULL, 0);
  std::string name;
  if (cch > 1) {
    std::vector<char> buffer(cch, 0);
    cch = CertGetNameStringA(pContext, CERT_NAME_SIMPLE_DISPLAY_TYPE, dwFlags, NULL, buffer.data(), cch);
    name.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  *pcch = cch;
  return name;
}

CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* pValue, size_t length) {
  CK_ATTRIBUTE attribute = {type, const_cast<void*>(pValue), static_cast<CK_ULONG>(length)};
  return attribute;
}

}  // namespace

BOOL CCspContext::_WriteCert2Token(DWORD dwKeySpec, CONST BYTE* pbCert) {
  if (m_hSession == 0 || m_pContainer == NULL || GetPkcs11FunctionList() == NULL) return ReportAndFail((DWORD)NTE_FAIL);
  // The caller gives no length: the certificate's own header says how much
  // is read, so each part of it is probed before it is read.
  if (pbCert == NULL || IsBadReadPtr(pbCert, 2)) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (pbCert[0] != 0x30) return FailAfter("Error:CCspContext::_WriteCert2Token not support cert", (DWORD)NTE_FAIL);

  CMsgLog::ReportError("Info: Run to: Cal cert's size!");
  unsigned long long total;
  BYTE lengthByte = pbCert[1];
  if (lengthByte < 0x80) {
    total = lengthByte + 2ull;
  } else {
    DWORD count = lengthByte & 0x7F;
    if (count > 4) return FailAfter("Err: SizeLen>4  !", (DWORD)NTE_FAIL);
    if (IsBadReadPtr(pbCert + 2, count)) return ReportAndFail(ERROR_INVALID_PARAMETER);
    unsigned long long content = 0;
    for (DWORD i = 0; i < count; ++i) content = (content << 8) | pbCert[2 + i];
    total = content + count + 2;
  }

  CMsgLog::ReportError("Analysis with openssl");
  std::unique_ptr<X509, X509Deleter> pX509;
  if (total <= 0x7FFFFFFFull && !IsBadReadPtr(pbCert, (UINT_PTR)total)) {
    const unsigned char* p = pbCert;
    pX509.reset(d2i_X509(NULL, &p, static_cast<long>(total)));
  }
  if (!pX509) return FailAfter("Error:CCspContext::_WriteCert2Token", (DWORD)NTE_FAIL);
  DWORD cbCert = static_cast<DWORD>(total);

  if (m_pContainer->GetCertHandle(dwKeySpec) != 0) {
    DWORD cbStored = 0;
    if (!m_pContainer->GetCertValue(dwKeySpec, m_hSession, NULL, &cbStored))
      return FailAfter("Error:CCspContext::_WriteCert2Token GetX509CertValue 1", (DWORD)NTE_FAIL);
    if (cbStored == cbCert) {
      std::vector<BYTE> stored(cbStored, 0);
      if (!m_pContainer->GetCertValue(dwKeySpec, m_hSession, stored.data(), &cbStored))
        return FailAfter("Error:CCspContext::_WriteCert2Token GetX509CertValue 2", (DWORD)NTE_FAIL);
      // Already stored: nothing on the token changes, not even the labels.
      if (cbStored == cbCert && memcmp(stored.data(), pbCert, cbCert) == 0) return TRUE;
    }
  }

  return _WriteX509ToToken(dwKeySpec, pX509.get());
}

BOOL CCspContext::_WriteX509ToToken(DWORD dwKeySpec, X509* pCert) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pCert == NULL || m_pContainer == NULL || m_hSession == 0 || pFunctionList == NULL)
    return ReportAndFail((DWORD)NTE_FAIL);

  // Everything is read and checked before the token is touched.
  int length = i2d_X509(pCert, NULL);
  if (length <= 0) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken i2d_X509 1 ret = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  std::vector<BYTE> value(static_cast<size_t>(length), 0);
  unsigned char* p = value.data();
  length = i2d_X509(pCert, &p);
  if (length <= 0) {
    CMsgLog::ReportError("Error:CCspContext _WriteX509ToToken i2d_X509 2 ret = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  value.resize(static_cast<size_t>(length));

  auto* pSubject = X509_get_subject_name(pCert);
  if (pSubject == NULL)
    return FailAfter("Error:CCspContext::_WriteX509ToToken X509_get_subject_name", (DWORD)NTE_FAIL);
  length = i2d_X509_NAME(pSubject, NULL);
  if (length < 4) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken i2d_X509_NAME 1 len = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  std::vector<BYTE> subject(static_cast<size_t>(length), 0);
  p = subject.data();
  length = i2d_X509_NAME(pSubject, &p);
  if (length < 4) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken i2d_X509_NAME 2 len = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  subject.resize(static_cast<size_t>(length));

  auto* pIssuer = X509_get_issuer_name(pCert);
  length = pIssuer != NULL ? i2d_X509_NAME(pIssuer, NULL) : 0;
  if (length < 4) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken i2d_X509_NAME 3 len = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  std::vector<BYTE> issuer(static_cast<size_t>(length), 0);
  p = issuer.data();
  length = i2d_X509_NAME(pIssuer, &p);
  if (length < 4) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken i2d_X509_NAME 4 len = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  issuer.resize(static_cast<size_t>(length));

  const ASN1_INTEGER* pSerial = X509_get_serialNumber(pCert);
  length = pSerial != NULL ? i2d_ASN1_INTEGER(pSerial, NULL) : 0;
  if (length <= 0) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken X509_get_serialNumber ret = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  std::vector<BYTE> serial(static_cast<size_t>(length), 0);
  p = serial.data();
  length = i2d_ASN1_INTEGER(pSerial, &p);
  if (length <= 0) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken X509_get_serialNumber ret = %d", length);
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  serial.resize(static_cast<size_t>(length));

  {
    std::unique_ptr<EVP_PKEY, PKeyDeleter> pKey(X509_get_pubkey(pCert));
    if (!pKey) return FailAfter("Error:CCspContext::_WriteX509ToToken X509_get_pubkey", (DWORD)NTE_FAIL);
    // The certificate's modulus in CryptoAPI's order, as long as the key.
    std::vector<BYTE> modulus;
    BIGNUM* n = NULL;
    int size = EVP_PKEY_size(pKey.get());
    if (EVP_PKEY_get_base_id(pKey.get()) == EVP_PKEY_RSA && size > 0 &&
        EVP_PKEY_get_bn_param(pKey.get(), OSSL_PKEY_PARAM_RSA_N, &n)) {
      std::unique_ptr<BIGNUM, BignumDeleter> owner(n);
      modulus.assign(static_cast<size_t>(size), 0);
      if (BN_bn2lebinpad(n, modulus.data(), size) != size) modulus.clear();
    }
    if (modulus.empty() || !_ComparePublicKey(dwKeySpec, modulus.data(), static_cast<DWORD>(modulus.size())))
      return FailAfter("Error:CCspContext::_WriteX509ToToken _ComparePublicKey Error", (DWORD)NTE_FAIL);
  }

  std::string label;
  {
    std::unique_ptr<const CERT_CONTEXT, CertContextDeleter> pContext(CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, value.data(), static_cast<DWORD>(value.size())));
    if (!pContext) return ReportAndFail((DWORD)NTE_FAIL);
    DWORD cch = 0;
    std::string subjectName = DisplayName(pContext.get(), 0, &cch);
    // The count includes the NUL: a name needs three characters.
    if (cch <= 3) return ReportAndFail((DWORD)NTE_FAIL);
    std::string issuerName = DisplayName(pContext.get(), CERT_NAME_ISSUER_FLAG, &cch);
    label = subjectName + "'s" + issuerName + " ID";
  }

  std::string name = m_pContainer->GetName();
  std::string id = name + (dwKeySpec == AT_KEYEXCHANGE ? "1" : dwKeySpec == AT_SIGNATURE ? "2" : "3");

  CK_OBJECT_HANDLE hOld = m_pContainer->GetCertHandle(dwKeySpec);
  if (hOld != 0) {
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(m_hSession, hOld);
    m_pContainer->RemoveObject(hOld);
    m_pContainer->SetCertHandle(dwKeySpec, 0);
  }
  // A pair that was replaced left its certificate, no longer in the record;
  // the pair keeps one certificate.
  _DestroyCertificates(id);

  _SetObjectsLabel(label.c_str());

  std::string container = std::string(CKA_VENDOR_CONTAINER_PREFIX) + name;
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certType = CKC_X_509;
  CK_BBOOL bTrue = CK_TRUE, bFalse = CK_FALSE;
  CK_ATTRIBUTE certTemplate[] = {
      Attribute(CKA_CLASS, &certClass, 4),
      Attribute(CKA_TOKEN, &bTrue, 1),
      Attribute(CKA_PRIVATE, &bFalse, 1),
      Attribute(CKA_LABEL, label.data(), label.size()),
      Attribute(CKA_CERTIFICATE_TYPE, &certType, 4),
      Attribute(CKA_SUBJECT, subject.data(), subject.size()),
      Attribute(CKA_ISSUER, issuer.data(), issuer.size()),
      Attribute(CKA_SERIAL_NUMBER, serial.data(), serial.size()),
      Attribute(CKA_VALUE, value.data(), value.size()),
      Attribute(CKA_ID, id.data(), id.size()),
      Attribute(CKA_VENDOR_CONTAINER, container.c_str(), container.size() + 1),
  };
  CK_OBJECT_HANDLE hCert = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, certTemplate, 11, &hCert);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_WriteX509ToToken C_CreateObject ret = 0x%08x", static_cast<unsigned>(rv));
    return ReportAndFail(rv == CKR_DEVICE_MEMORY ? (DWORD)SCARD_E_WRITE_TOO_MANY : (DWORD)NTE_FAIL);
  }
  m_pContainer->AddObject(hCert);
  m_pContainer->SetCertHandle(dwKeySpec, hCert);
  return TRUE;
}

void CCspContext::_DestroyCertificates(const std::string& id) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  std::string name = m_pContainer->GetName();
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_BBOOL bTrue = CK_TRUE;
  CK_ATTRIBUTE search[] = {
      Attribute(CKA_CLASS, &certClass, sizeof(certClass)),
      Attribute(CKA_TOKEN, &bTrue, sizeof(bTrue)),
      Attribute(CKA_ID, id.data(), id.size()),
      Attribute(CKA_VENDOR_CONTAINER, name.c_str(), name.size() + 1),
  };
  if (PKCS11_ENTRY(pFunctionList, C_FindObjectsInit)(m_hSession, search, 4) != CKR_OK) return;
  std::vector<CK_OBJECT_HANDLE> found;
  for (;;) {
    CK_OBJECT_HANDLE hObject = 0;
    CK_ULONG count = 0;
    if (PKCS11_ENTRY(pFunctionList, C_FindObjects)(m_hSession, &hObject, 1, &count) != CKR_OK || count != 1) break;
    found.push_back(hObject);
  }
  PKCS11_ENTRY(pFunctionList, C_FindObjectsFinal)(m_hSession);
  for (CK_OBJECT_HANDLE hObject : found) {
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(m_hSession, hObject);
    m_pContainer->RemoveObject(hObject);
  }
}

void CCspContext::_SetObjectsLabel(LPCSTR szLabel) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (m_pContainer == NULL || m_hSession == 0 || pFunctionList == NULL || szLabel == NULL) return;
  CK_ATTRIBUTE labelAttribute = Attribute(CKA_LABEL, szLabel, strlen(szLabel));
  for (CK_OBJECT_HANDLE hObject : m_pContainer->GetObjectHandles()) {
    CK_RV rv = PKCS11_ENTRY(pFunctionList, C_SetAttributeValue)(m_hSession, hObject, &labelAttribute, 1);
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Error:CCspContext C_SetAttributeValue ret = 0x%08x", static_cast<unsigned>(rv));
      return;
    }
  }
}

BOOL CCspContext::_ComparePublicKey(DWORD dwKeySpec, CONST BYTE* pbModulus, DWORD cbModulus) {
  if (pbModulus == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  DWORD cbToken = 0;
  if (!_GetRSAPublicKey(dwKeySpec, NULL, &cbToken)) return FALSE;
  if (cbToken == cbModulus) {
    std::vector<BYTE> tokenModulus(cbToken, 0);
    if (_GetRSAPublicKey(dwKeySpec, tokenModulus.data(), &cbToken) && cbToken == cbModulus) {
      ReverseBytes(tokenModulus.data(), cbToken);
      CMsgLog::ReportError("the smart card pubkey is:");
      CMsgLog::ReportError("the cert pubkey is:");
      if (memcmp(tokenModulus.data(), pbModulus, cbModulus) == 0) return TRUE;
    }
  }
  return ReportAndFail((DWORD)NTE_FAIL);
}

BOOL CCspContext::_GetRSAPublicKey(DWORD dwKeySpec, BYTE* pbModulus, DWORD* pcbModulus) {
  if (pcbModulus == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (m_pContainer == NULL || m_hSession == 0 || pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  CK_OBJECT_HANDLE hPublic = m_pContainer->GetRSAPubKeyHandle(dwKeySpec);
  if (hPublic == 0) return FailAfter("Error:CCspContext::_GetRSAPublicKey GetRSAPubKeyHandle", (DWORD)NTE_FAIL);

  CK_ATTRIBUTE attribute = {CKA_MODULUS, NULL, 0};
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hPublic, &attribute, 1);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::GetRSAPublicKey C_GetAttributeValue 1 ret = 0x%08x",
                         static_cast<unsigned>(rv));
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  DWORD cbNeeded = attribute.ulValueLen;
  if (pbModulus == NULL) {
    *pcbModulus = cbNeeded;
    return TRUE;
  }
  if (*pcbModulus < cbNeeded) {
    *pcbModulus = cbNeeded;
    return ReportAndFail(ERROR_MORE_DATA);
  }

  attribute.pValue = pbModulus;
  attribute.ulValueLen = cbNeeded;
  rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hPublic, &attribute, 1);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::GetRSAPublicKey C_GetAttributeValue 2 ret = 0x%08x",
                         static_cast<unsigned>(rv));
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  *pcbModulus = cbNeeded;
  return TRUE;
}
