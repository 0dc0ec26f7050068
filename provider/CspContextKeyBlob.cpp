// Key blobs: session keys leave as SIMPLEBLOBs wrapped by the token under a
// container pair's public key, public keys as PUBLICKEYBLOBs; SIMPLEBLOBs,
// PUBLICKEYBLOBs and PRIVATEKEYBLOBs come in. Blobs are CryptoAPI's
// little-endian; the token's numbers are big-endian.
//
// An imported blob is the caller's bytes: every length in it is checked
// against the blob's size before anything behind the fixed header is read.

// The public key's CKA_ID is a SHA-1 made with the one-shot calls, which
// OpenSSL 3 marks as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string.h>

#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "MsgLog.h"
#include "PinText.h"
#include "Pkcs11.h"

namespace {

const DWORD kMagicRsa1 = 0x31415352;  // "RSA1"
const DWORD kMagicRsa2 = 0x32415352;  // "RSA2"

// Offset of the wrapped key behind BLOBHEADER and the wrapping ALG_ID.
const DWORD kSimpleBlobHeaderSize = sizeof(BLOBHEADER) + sizeof(ALG_ID);
const DWORD kRsaBlobHeaderSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);

DWORD GetDword(const BYTE* pb) {
  return (DWORD)pb[0] | ((DWORD)pb[1] << 8) | ((DWORD)pb[2] << 16) | ((DWORD)pb[3] << 24);
}

void PutDword(BYTE* pb, DWORD value) {
  for (int i = 0; i < 4; ++i) pb[i] = (BYTE)(value >> (8 * i));
}

// A public exponent always goes to the token as 4 big-endian bytes.
void PutExponent(BYTE* pb, DWORD pubexp) {
  PutDword(pb, pubexp);
  ReverseBytes(pb, 4);
}

bool KeyTypeOfAlgId(ALG_ID algid, CK_KEY_TYPE* pKeyType) {
  switch (algid) {
    case CALG_DES: *pKeyType = CKK_DES; return true;
    case CALG_RC2: *pKeyType = CKK_RC2; return true;
    case CALG_3DES: *pKeyType = CKK_DES3; return true;
    case CSP_ALG_IDEA: *pKeyType = CKK_IDEA; return true;
    case CALG_AES: *pKeyType = CKK_AES; return true;
    case CSP_ALG_SSF33: *pKeyType = CKK_SSF33; return true;
    case CALG_RC4: *pKeyType = CKK_RC4; return true;
    default: return false;
  }
}

// The key types a SIMPLEBLOB may carry out; AES keys come in only.
bool AlgIdOfKeyType(CK_KEY_TYPE keyType, ALG_ID* pAlgid) {
  switch (keyType) {
    case CKK_DES: *pAlgid = CALG_DES; return true;
    case CKK_RC2: *pAlgid = CALG_RC2; return true;
    case CKK_DES3: *pAlgid = CALG_3DES; return true;
    case CKK_IDEA: *pAlgid = CSP_ALG_IDEA; return true;
    case CKK_SSF33: *pAlgid = CSP_ALG_SSF33; return true;
    case CKK_RC4: *pAlgid = CALG_RC4; return true;
    default: return false;
  }
}

// CKA_VENDOR_CONTAINER as the provider writes it: prefix, name and NUL.
std::string CreationForm(const std::string& name) {
  return std::string(CKA_VENDOR_CONTAINER_PREFIX) + name + std::string(1, '\0');
}

CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* pValue, DWORD length) {
  CK_ATTRIBUTE attribute = {type, const_cast<void*>(pValue), length};
  return attribute;
}

// The RSAPUBKEY fields of a key blob whose size was checked to hold them.
struct RsaBlobFields {
  DWORD magic;
  DWORD bitlen;
  DWORD pubexp;
};

RsaBlobFields ReadRsaFields(const BYTE* pbBlob) {
  RsaBlobFields fields;
  fields.magic = GetDword(pbBlob + sizeof(BLOBHEADER));
  fields.bitlen = GetDword(pbBlob + sizeof(BLOBHEADER) + 4);
  fields.pubexp = GetDword(pbBlob + sizeof(BLOBHEADER) + 8);
  return fields;
}

// The magic behind the header, judged as soon as the blob holds it; a blob
// too short to hold it has none.
bool HasMagic(const BYTE* pbBlob, DWORD cbBlob, DWORD magic) {
  return cbBlob >= sizeof(BLOBHEADER) + sizeof(DWORD) && GetDword(pbBlob + sizeof(BLOBHEADER)) == magic;
}

// A little-endian field of the blob as a big-endian number.
std::vector<BYTE> BigEndianCopy(const BYTE* pbField, DWORD length) {
  std::vector<BYTE> value(pbField, pbField + length);
  ReverseBytes(value.data(), length);
  return value;
}

}  // namespace

BOOL CCspContext::OnExportKey(HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, LPBYTE pbData,
                              LPDWORD pdwDataLen) {
  if (m_hSession == 0 || m_pContainer == NULL || GetPkcs11FunctionList() == NULL) return ReportAndFail(NTE_FAIL);
  if (pdwDataLen == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);

  if (dwBlobType == SIMPLEBLOB) {
    if (hPubKey == 0) {
      CMsgLog::ReportError("Err:hPubKe not exist, can not encrypt session key!");
      return ReportAndFail(NTE_BAD_KEY);
    }
    if (dwFlags != 0) return ReportAndFail(NTE_BAD_FLAGS);
    return _GetSKBlob(hKey, hPubKey, pbData, pdwDataLen);
  }

  if (dwBlobType != PUBLICKEYBLOB) return ReportAndFail(NTE_BAD_TYPE);
  if (hPubKey != 0) return ReportAndFail(NTE_BAD_KEY);
  if (dwFlags != 0) return ReportAndFail(NTE_BAD_FLAGS);
  DWORD keySpec;
  if (hKey == EXCHANGE_PAIR_HANDLE) {
    keySpec = AT_KEYEXCHANGE;
  } else if (hKey == SIGNATURE_PAIR_HANDLE) {
    keySpec = AT_SIGNATURE;
  } else {
    return ReportAndFail(NTE_BAD_KEY);
  }

  DWORD length = 0;
  if (!m_pContainer->GetRSAPubKeyBlob(m_hSession, keySpec, NULL, &length)) return FALSE;
  if (pbData == NULL) {
    *pdwDataLen = length;
    return TRUE;
  }
  if (*pdwDataLen < length) {
    *pdwDataLen = length;
    return ReportAndFail(ERROR_MORE_DATA);
  }
  DWORD written = *pdwDataLen;
  if (!m_pContainer->GetRSAPubKeyBlob(m_hSession, keySpec, pbData, &written)) return FALSE;
  *pdwDataLen = written;
  return TRUE;
}

BOOL CCspContext::_GetSKBlob(HCRYPTKEY hKey, HCRYPTKEY hExpKey, BYTE* pbData, DWORD* pdwDataLen) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_pContainer == NULL || m_hSession == 0) return ReportAndFail(NTE_FAIL);

  // A session key's handle is its object handle in the low 32 bits; only a
  // key this context made, still in the container's table, is its to hand
  // out (another context on the same container shares the table).
  CK_OBJECT_HANDLE hObject = (CK_OBJECT_HANDLE)(DWORD)hKey;
  if (IsKeyPairHandle(hKey) || !m_pContainer->HasObject(hObject) || m_sessionKeys.count((DWORD)hObject) == 0)
    return ReportAndFail(NTE_BAD_KEY);
  CK_KEY_TYPE keyType = 0;
  CK_ATTRIBUTE attributes[] = {
      Attribute(CKA_KEY_TYPE, &keyType, sizeof(keyType)),
      Attribute(CKA_VALUE, NULL, 0),
  };
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hObject, attributes, 2);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GetSKBlob C_GetAttributeValue 1 ret = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  DWORD valueLength = attributes[1].ulValueLen;
  CSecretBuffer value(valueLength);
  attributes[1] = Attribute(CKA_VALUE, value.Data(), valueLength);
  rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hObject, attributes, 2);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GetSKBlob C_GetAttributeValue 2 ret = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  if (attributes[1].ulValueLen < valueLength) valueLength = attributes[1].ulValueLen;

  ALG_ID algid;
  if (!AlgIdOfKeyType(keyType, &algid)) return ReportAndFail(NTE_BAD_KEY);
  // Only the base key of a salted RC2 or RC4 key is wrapped. A context salt
  // that leaves nothing of the value is not this key's.
  DWORD saltLength = 0;
  if (algid == CALG_RC2) saltLength = m_salts->rc2SaltLen;
  if (algid == CALG_RC4) saltLength = m_salts->rc4SaltLen;
  if (saltLength >= valueLength) return ReportAndFail(NTE_BAD_KEY);
  DWORD exportLength = valueLength - saltLength;

  CK_OBJECT_HANDLE hWrapKey;
  if (hExpKey == EXCHANGE_PAIR_HANDLE) {
    hWrapKey = m_pContainer->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  } else if (hExpKey == SIGNATURE_PAIR_HANDLE) {
    hWrapKey = m_pContainer->GetRSAPubKeyHandle(AT_SIGNATURE);
  } else {
    return ReportAndFail(NTE_BAD_KEY);
  }

  if (pbData == NULL) {
    CK_ATTRIBUTE modulus = Attribute(CKA_MODULUS, NULL, 0);
    rv = PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, hWrapKey, &modulus, 1);
    if (rv != CKR_OK) {
      CMsgLog::ReportError("Error:CCspContext::_GetSKBlob C_GetAttributeValue 3 ret = 0x%08lx", (unsigned long)rv);
      return ReportAndFail(NTE_FAIL);
    }
    DWORD m = modulus.ulValueLen;
    // No PKCS#1 block fits a modulus this short.
    if (m <= 11 || m == CK_UNAVAILABLE_INFORMATION) return ReportAndFail(NTE_FAIL);
    *pdwDataLen = ((m - 12 + exportLength) / (m - 11)) * m + kSimpleBlobHeaderSize;
    return TRUE;
  }

  CK_MECHANISM mechanism = {CKM_RSA_PKCS, NULL, 0};
  rv = PKCS11_ENTRY(pFunctionList, C_EncryptInit)(m_hSession, &mechanism, hWrapKey);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GetSKBlob C_EnctyptInit ret = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  CK_ULONG wrappedLength = 0;
  rv = PKCS11_ENTRY(pFunctionList, C_Encrypt)(m_hSession, value.Data(), exportLength, NULL, &wrappedLength);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::__GetSKBlob C_Encrypt 1 ret = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  if (wrappedLength > 0xFFFFFFFFu - kSimpleBlobHeaderSize) return ReportAndFail(NTE_FAIL);

  std::vector<BYTE> wrapped(wrappedLength, 0);
  if (*pdwDataLen < wrappedLength + kSimpleBlobHeaderSize) {
    // The length query left the encryption running: finish it into scratch
    // room, so the session's next C_EncryptInit meets no operation in
    // progress on any token.
    CK_ULONG scratchLength = wrappedLength;
    PKCS11_ENTRY(pFunctionList, C_Encrypt)(m_hSession, value.Data(), exportLength, wrapped.data(), &scratchLength);
    *pdwDataLen = wrappedLength + kSimpleBlobHeaderSize;
    return ReportAndFail(ERROR_MORE_DATA);
  }

  rv = PKCS11_ENTRY(pFunctionList, C_Encrypt)(m_hSession, value.Data(), exportLength, wrapped.data(),
                                              &wrappedLength);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_GetSKBloc C_Encrypt 2 ret = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  ReverseBytes(wrapped.data(), wrappedLength);

  memset(pbData, 0, *pdwDataLen);
  pbData[0] = SIMPLEBLOB;
  pbData[1] = CUR_BLOB_VERSION;
  pbData[2] = 0;
  pbData[3] = 0;
  PutDword(pbData + 4, algid);
  // The blob names the exchange algorithm whichever pair wrapped it.
  PutDword(pbData + 8, CALG_RSA_KEYX);
  memcpy(pbData + kSimpleBlobHeaderSize, wrapped.data(), wrappedLength);
  *pdwDataLen = wrappedLength + kSimpleBlobHeaderSize;
  return TRUE;
}

BOOL CCspContext::OnImportKey(CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                              HCRYPTKEY* phKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);
  if (pbData == NULL || phKey == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (cbDataLen < sizeof(BLOBHEADER)) return ReportAndFail(NTE_BAD_DATA);

  BLOBHEADER header;
  memcpy(&header, pbData, sizeof(header));
  if (header.bVersion != CUR_BLOB_VERSION) {
    CMsgLog::ReportError("Err: CPImportKey() Unsupport version!");
    return ReportAndFail(NTE_BAD_VER);
  }
  if (header.reserved != 0) {
    CMsgLog::ReportError("Err: CPImportKey() reserved not empty.");
    return ReportAndFail(NTE_BAD_VER);
  }

  switch (header.bType) {
    case SIMPLEBLOB:
      break;
    case PUBLICKEYBLOB:
      return _ImportKeyPubBlob(&header, pbData, cbDataLen, phKey);
    case PRIVATEKEYBLOB:
      return ImportRSAPriKey(&header, pbData, cbDataLen, phKey);
    default:
      return ReportAndFail(NTE_BAD_TYPE);
  }

  if (m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  if (cbDataLen < kSimpleBlobHeaderSize) return ReportAndFail(NTE_BAD_DATA);
  if (GetDword(pbData + sizeof(BLOBHEADER)) != CALG_RSA_KEYX) return ReportAndFail(NTE_BAD_ALGID);
  DWORD wrappedLength = cbDataLen - kSimpleBlobHeaderSize;
  // A wrapped key is one exchange modulus long: a blob that cannot unwrap
  // is refused before the PIN is asked for.
  if (wrappedLength == 0 || !_FitsExchangeModulus(wrappedLength)) return ReportAndFail(NTE_BAD_DATA);
  if (!_LoginWithUIMgr()) return FALSE;

  // A container found while the user was already logged in has not had its
  // private keys looked for yet.
  if (m_pContainer->GetRSAPriKeyHandle(AT_KEYEXCHANGE) == 0) m_pContainer->LoadKeys(m_hSession, true);

  std::vector<BYTE> wrapped = BigEndianCopy(pbData + kSimpleBlobHeaderSize, wrappedLength);
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, NULL, 0};
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_DecryptInit)(m_hSession, &mechanism,
                                                         m_pContainer->GetRSAPriKeyHandle(AT_KEYEXCHANGE));
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::OnImportKey SIMPLEBLOB C_DecryptInit rv = 0x%08lx", (unsigned long)rv);
    return ReportAndFail(NTE_FAIL);
  }
  CSecretBuffer value(wrappedLength);
  CK_ULONG valueLength = wrappedLength;
  rv = PKCS11_ENTRY(pFunctionList, C_Decrypt)(m_hSession, wrapped.data(), wrappedLength, value.Data(), &valueLength);
  if (rv != CKR_OK || valueLength > wrappedLength) return ReportAndFail(NTE_FAIL);
  return _ImportKeySimpleBlob(header.aiKeyAlg, value.Data(), valueLength, phKey);
}

bool CCspContext::_FitsExchangeModulus(DWORD length) {
  CK_OBJECT_HANDLE hPublic = m_pContainer->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  CK_ATTRIBUTE modulus = Attribute(CKA_MODULUS, NULL, 0);
  // Without the public half it is left to the token to judge.
  if (hPublic == 0 || m_hSession == 0 ||
      PKCS11_ENTRY(GetPkcs11FunctionList(), C_GetAttributeValue)(m_hSession, hPublic, &modulus, 1) != CKR_OK)
    return true;
  return modulus.ulValueLen == length;
}

BOOL CCspContext::_ImportKeySimpleBlob(ALG_ID algid, const BYTE* pbValue, DWORD cbValue, HCRYPTKEY* phKey) {
  if (m_pContainer == NULL || m_hSession == 0) return ReportAndFail(NTE_FAIL);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail(NTE_FAIL);

  CK_KEY_TYPE keyType;
  if (!KeyTypeOfAlgId(algid, &keyType)) {
    CMsgLog::ReportError("Error:_ImportKeySimpleBlob algid = 0x%08lx", (unsigned long)algid);
    return ReportAndFail(NTE_BAD_ALGID);
  }
  // An imported RC2 or RC4 key is all base key.
  if (algid == CALG_RC2) {
    m_salts->rc2SaltLen = 0;
    m_rc2EffectiveBits = cbValue * 8;
  } else if (algid == CALG_RC4) {
    m_salts->rc4SaltLen = 0;
  }

  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL bFalse = CK_FALSE;
  CK_BBOOL bTrue = CK_TRUE;
  std::string name = m_pContainer->GetName();
  CK_ATTRIBUTE keyTemplate[] = {
      Attribute(CKA_CLASS, &keyClass, sizeof(keyClass)),
      Attribute(CKA_KEY_TYPE, &keyType, sizeof(keyType)),
      Attribute(CKA_TOKEN, &bFalse, sizeof(bFalse)),
      Attribute(CKA_ID, name.c_str(), (DWORD)name.size()),
      Attribute(CKA_DECRYPT, &bTrue, sizeof(bTrue)),
      Attribute(CKA_VALUE, pbValue, cbValue),
  };
  CK_OBJECT_HANDLE hObject = 0;
  if (PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, keyTemplate, 6, &hObject) != CKR_OK)
    return ReportAndFail(NTE_FAIL);
  if (!_AddSessionKey(hObject)) return FALSE;
  *phKey = (HCRYPTKEY)hObject;
  return TRUE;
}

BOOL CCspContext::_ImportKeyPubBlob(const BLOBHEADER* pHeader, const BYTE* pbBlob, DWORD cbBlob, HCRYPTKEY* phKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_pContainer == NULL) return ReportAndFail(NTE_FAIL);
  if (pHeader->aiKeyAlg != CALG_RSA_KEYX && pHeader->aiKeyAlg != CALG_RSA_SIGN) return ReportAndFail(NTE_BAD_ALGID);
  if (!HasMagic(pbBlob, cbBlob, kMagicRsa1)) {
    CMsgLog::ReportError("Err:CCspContext::_ImportKeyPubBlob PUBLIC BLOB bad magic!");
    return ReportAndFail(NTE_BAD_DATA);
  }
  if (cbBlob < kRsaBlobHeaderSize) return ReportAndFail(NTE_BAD_DATA);
  RsaBlobFields rsa = ReadRsaFields(pbBlob);
  CMsgLog::ReportError("Info: prsaPubKey->bitlen=%lu, prsaPubKe->pubexp=%lu", (unsigned long)rsa.bitlen,
                       (unsigned long)rsa.pubexp);
  DWORD modulusLength = rsa.bitlen / 8;
  if (modulusLength == 0 || modulusLength > cbBlob - kRsaBlobHeaderSize) return ReportAndFail(NTE_BAD_DATA);

  std::vector<BYTE> modulus = BigEndianCopy(pbBlob + kRsaBlobHeaderSize, modulusLength);
  CMsgLog::ReportError("Info: Create 2nd public key session object to an exchangement!");
  BYTE exponent[4];
  PutExponent(exponent, rsa.pubexp);

  BYTE id[SHA_DIGEST_LENGTH];
  SHA_CTX sha;
  SHA1_Init(&sha);
  SHA1_Update(&sha, modulus.data(), modulus.size());
  SHA1_Final(id, &sha);

  CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_BBOOL bFalse = CK_FALSE;
  CK_ULONG modulusBits = rsa.bitlen;
  static const char kLabel[] = "nolabel";
  std::string container = CreationForm(m_pContainer->GetName());
  CK_ATTRIBUTE keyTemplate[] = {
      Attribute(CKA_CLASS, &keyClass, sizeof(keyClass)),
      Attribute(CKA_TOKEN, &bFalse, sizeof(bFalse)),
      Attribute(CKA_PRIVATE, &bFalse, sizeof(bFalse)),
      Attribute(CKA_LABEL, kLabel, sizeof(kLabel) - 1),
      Attribute(CKA_ID, id, sizeof(id)),
      Attribute(CKA_VENDOR_CONTAINER, container.data(), (DWORD)container.size()),
      Attribute(CKA_KEY_TYPE, &keyType, sizeof(keyType)),
      Attribute(CKA_LOCAL, &bFalse, sizeof(bFalse)),
      Attribute(CKA_MODULUS, modulus.data(), modulusLength),
      Attribute(CKA_MODULUS_BITS, &modulusBits, sizeof(modulusBits)),
      Attribute(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)),
  };
  CK_OBJECT_HANDLE hObject = 0;
  if (PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, keyTemplate, 11, &hObject) != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_ImportKeyPubBlob C_CreateObject() failed.");
    return ReportAndFail(NTE_FAIL);
  }
  *phKey = (HCRYPTKEY)hObject;
  if (!_AddSessionKey(hObject)) {
    CMsgLog::ReportError("Err:CCspContext::_ImportKeyPubBlob AddObject insert pubkey failed!");
    return FALSE;
  }
  return TRUE;
}

BOOL CCspContext::ImportRSAPriKey(const BLOBHEADER* pHeader, const BYTE* pbBlob, DWORD cbBlob, HCRYPTKEY* phKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_pContainer == NULL) return ReportAndFail(NTE_FAIL);

  char suffix;
  if (pHeader->aiKeyAlg == CALG_RSA_KEYX) {
    *phKey = EXCHANGE_PAIR_HANDLE;
    suffix = '1';
  } else if (pHeader->aiKeyAlg == CALG_RSA_SIGN) {
    *phKey = SIGNATURE_PAIR_HANDLE;
    suffix = '2';
  } else {
    CMsgLog::ReportError("Err: CPImportKey() bad PRIVATEKEY BLOB AlgID!.");
    return ReportAndFail(NTE_BAD_ALGID);
  }
  if (!HasMagic(pbBlob, cbBlob, kMagicRsa2)) {
    CMsgLog::ReportError("Err: CPImportKey() PRIVATEKEY BLOB bad magic!");
    return ReportAndFail(NTE_BAD_DATA);
  }
  if (cbBlob < kRsaBlobHeaderSize) return ReportAndFail(NTE_BAD_DATA);
  RsaBlobFields rsa = ReadRsaFields(pbBlob);
  // Modulus and private exponent n bytes each, five half-size fields; the
  // sum is taken in 64 bits, so no bitlen wraps it below the blob's size.
  DWORD n = rsa.bitlen / 8;
  DWORD h = rsa.bitlen / 16;
  unsigned long long needed = (unsigned long long)kRsaBlobHeaderSize + 2ull * n + 5ull * h;
  if (h == 0 || needed > cbBlob) return ReportAndFail(NTE_BAD_DATA);

  // Refused blobs never reach the PIN dialog.
  if (!_LoginWithUIMgr()) return FALSE;

  // The records must hold the pair this import replaces, so that it goes.
  m_pContainer->LoadKeys(m_hSession, false);
  m_pContainer->LoadKeys(m_hSession, true);

  const BYTE* pbField = pbBlob + kRsaBlobHeaderSize;
  std::vector<BYTE> modulus = BigEndianCopy(pbField, n);
  pbField += n;
  // prime1, prime2, exponent1, exponent2, coefficient, privateExponent
  CSecretBuffer privatePart(5 * (size_t)h + n);
  BYTE* pbPart[6];
  for (int i = 0; i < 6; ++i) {
    DWORD length = i < 5 ? h : n;
    pbPart[i] = privatePart.Data() + (size_t)i * h;
    memcpy(pbPart[i], pbField, length);
    ReverseBytes(pbPart[i], length);
    pbField += length;
  }
  BYTE exponent[4];
  PutExponent(exponent, rsa.pubexp);

  std::string id = m_pContainer->GetName() + suffix;
  std::string container = CreationForm(m_pContainer->GetName());
  static const char kLabel[] = "nolabel";
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_BBOOL bTrue = CK_TRUE;
  CK_BBOOL bFalse = CK_FALSE;
  // The container's key loading files a key under the exchange pair by its
  // CKA_ENCRYPT or CKA_DECRYPT: a signature pair carrying them would be taken
  // for the exchange pair at the next load.
  CK_BBOOL bExchange = suffix == '1' ? CK_TRUE : CK_FALSE;

  // The private parts stay on the token: sensitive and never wrapped out.
  CK_ATTRIBUTE privateTemplate[] = {
      Attribute(CKA_CLASS, &privateClass, sizeof(privateClass)),
      Attribute(CKA_TOKEN, &bTrue, sizeof(bTrue)),
      Attribute(CKA_PRIVATE, &bTrue, sizeof(bTrue)),
      Attribute(CKA_LABEL, kLabel, sizeof(kLabel) - 1),
      Attribute(CKA_ID, id.data(), (DWORD)id.size()),
      Attribute(CKA_KEY_TYPE, &keyType, sizeof(keyType)),
      Attribute(CKA_LOCAL, &bFalse, sizeof(bFalse)),
      Attribute(CKA_SIGN, &bTrue, sizeof(bTrue)),
      Attribute(CKA_DECRYPT, &bExchange, sizeof(bExchange)),
      Attribute(CKA_MODULUS, modulus.data(), n),
      Attribute(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)),
      Attribute(CKA_PRIVATE_EXPONENT, pbPart[5], n),
      Attribute(CKA_PRIME_1, pbPart[0], h),
      Attribute(CKA_PRIME_2, pbPart[1], h),
      Attribute(CKA_EXPONENT_1, pbPart[2], h),
      Attribute(CKA_EXPONENT_2, pbPart[3], h),
      Attribute(CKA_COEFFICIENT, pbPart[4], h),
      Attribute(CKA_VENDOR_CONTAINER, container.data(), (DWORD)container.size()),
      Attribute(CKA_SENSITIVE, &bTrue, sizeof(bTrue)),
      Attribute(CKA_EXTRACTABLE, &bFalse, sizeof(bFalse)),
  };
  // The public half carries the container too, so the container's key
  // loading finds it again after a reload.
  CK_ATTRIBUTE publicTemplate[] = {
      Attribute(CKA_CLASS, &publicClass, sizeof(publicClass)),
      Attribute(CKA_TOKEN, &bTrue, sizeof(bTrue)),
      Attribute(CKA_PRIVATE, &bFalse, sizeof(bFalse)),
      Attribute(CKA_LABEL, kLabel, sizeof(kLabel) - 1),
      Attribute(CKA_ID, id.data(), (DWORD)id.size()),
      Attribute(CKA_KEY_TYPE, &keyType, sizeof(keyType)),
      Attribute(CKA_LOCAL, &bFalse, sizeof(bFalse)),
      Attribute(CKA_VERIFY, &bTrue, sizeof(bTrue)),
      Attribute(CKA_ENCRYPT, &bExchange, sizeof(bExchange)),
      Attribute(CKA_MODULUS, modulus.data(), n),
      Attribute(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)),
      Attribute(CKA_VENDOR_CONTAINER, container.data(), (DWORD)container.size()),
  };

  CK_OBJECT_HANDLE hPrivate = 0;
  if (PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, privateTemplate,
                                                  sizeof(privateTemplate) / sizeof(privateTemplate[0]),
                                                  &hPrivate) != CKR_OK) {
    CMsgLog::ReportError("Err: ImportKey::ImportRSAPriKey()-create object failed!");
    return ReportAndFail(NTE_FAIL);
  }
  CK_OBJECT_HANDLE hPublic = 0;
  if (PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, publicTemplate,
                                                  sizeof(publicTemplate) / sizeof(publicTemplate[0]),
                                                  &hPublic) != CKR_OK) {
    CMsgLog::ReportError("Err: ImportKey::ImportRSAPriKey()-create object failed!");
    // A lone private key filed under the container would be taken for the
    // container's key at the next reload, beside the old public key.
    PKCS11_ENTRY(pFunctionList, C_DestroyObject)(m_hSession, hPrivate);
    return ReportAndFail(NTE_FAIL);
  }
  if (!m_pContainer->AddObject(hPublic)) return FALSE;
  if (!m_pContainer->AddObject(hPrivate)) return FALSE;
  m_pContainer->SetKeyPair(m_hSession, pHeader->aiKeyAlg, hPublic, hPrivate);
  return TRUE;
}

BOOL CCspContext::OnGetUserKey(DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  if (m_pContainer == NULL || m_hSession == 0 || dwKeySpec < 1 || dwKeySpec > 3) return ReportAndFail(NTE_FAIL);
  return m_pContainer->GetUserKey(m_hSession, dwKeySpec, phUserKey);
}
