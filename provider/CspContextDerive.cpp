// Key derivation: a session secret key on the token from the value of a hash
// object. IDEA, DES and RC2 encipher the hash value under a derivation key of
// the installation; 3DES, SSF33 and RC4 take it as it is.
//
// The three derivation keys are machine settings (REG_BINARY) under HKLM
// "Software\TOVRAZuro\Halvex" in the 32-bit view: "DeriveKeyRC2" (16 bytes),
// "DeriveKeyDES" (8 bytes) and "DeriveKeyIDEA" (16 bytes). Installations
// that must derive the same keys hold the same values.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/rc2.h>
#include <string.h>

#include "Container.h"
#include "CspContext.h"
#include "IdeaCipher.h"
#include "MachineSettings.h"
#include "MsgLog.h"
#include "Pkcs11.h"

namespace {

const char kRc2KeyValue[] = "DeriveKeyRC2";
const char kDesKeyValue[] = "DeriveKeyDES";
const char kIdeaKeyValue[] = "DeriveKeyIDEA";


const DWORD kHashLen = 20;
const DWORD kRepeatLen = 256;
const DWORD kSaltedLen = 16;
// A salt must fit the context's salt area.
const DWORD kMinSaltedKeyLen = 16 - 11;

BOOL MissingDerivationKey(const char* valueName) {
  CMsgLog::ReportError("Error:CCspContext::OnDeriveKey no derivation key setting %s", valueName);
  return ReportAndFail((DWORD)NTE_FAIL);
}

// Key types and CKA_ID suffixes of the derivable algorithms.
bool DerivedKeyType(ALG_ID algid, CK_KEY_TYPE* pKeyType, const char** pszSuffix) {
  switch (algid) {
    case CALG_DES:
      *pKeyType = CKK_DES;
      *pszSuffix = "_derive_des";
      return true;
    case CALG_RC2:
      *pKeyType = CKK_RC2;
      *pszSuffix = "_derive_rc2";
      return true;
    case CALG_3DES:
      *pKeyType = CKK_DES3;
      *pszSuffix = "_derive_3des";
      return true;
    case CSP_ALG_IDEA:
      *pKeyType = CKK_IDEA;
      *pszSuffix = "_derive_idea";
      return true;
    case CSP_ALG_SSF33:
      *pKeyType = CKK_SSF33;
      *pszSuffix = "_derive_ssf33";
      return true;
    case CALG_RC4:
      *pKeyType = CKK_RC4;
      *pszSuffix = "_derive_rc4";
      return true;
    default:
      return false;
  }
}

// Working buffers of one derivation, wiped when it ends.
struct CDeriveBuffers {
  BYTE hash[kHashLen];
  BYTE material[kHashLen + 1];
  BYTE repeated[kRepeatLen];
  CDeriveBuffers() { memset(this, 0, sizeof(*this)); }
  ~CDeriveBuffers() { OPENSSL_cleanse(this, sizeof(*this)); }
  CDeriveBuffers(const CDeriveBuffers&) = delete;
  CDeriveBuffers& operator=(const CDeriveBuffers&) = delete;
};

}  // namespace

BOOL CCspContext::OnDeriveKey(ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (phKey == NULL) return ReportAndFail(ERROR_INVALID_PARAMETER);
  if (m_pContainer == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  CDeriveBuffers b;
  DWORD len = kHashLen;
  if (!OnGetHashParam(hBaseData, HP_HASHVAL, b.hash, &len, 0)) return FALSE;
  memcpy(b.material, b.hash, len);
  b.material[kHashLen] = 0x66;
  CMsgLog::ReportError("CCspContext::OnDeriveKey() got hash value:");
  for (DWORD i = 0; i < kRepeatLen; ++i) b.repeated[i] = b.hash[i % kHashLen];

  const BYTE* pbValue = NULL;
  DWORD cbValue = 0;
  DWORD cbKey = 0;
  bool bSalted = false;
  if (Algid == CALG_RC2 || Algid == CALG_RC4) {
    DWORD bits = dwFlags >> 16;
    if (bits == 0) bits = (Algid == CALG_RC2) ? 128 : 16;
    cbKey = bits / 8;
    bSalted = (dwFlags & CRYPT_CREATE_SALT) != 0;
    // A salted key is 16 bytes with its salt; unsalted, the material ends
    // with the repeated hash value.
    bool bFits = bSalted ? (cbKey >= kMinSaltedKeyLen && cbKey <= kSaltedLen) : (cbKey >= 1 && cbKey <= kRepeatLen);
    if (!bFits) {
      CMsgLog::ReportError("Error:CCspContext::OnDeriveKey key length %u bits", (unsigned)bits);
      return ReportAndFail((DWORD)NTE_BAD_FLAGS);
    }
  }

  switch (Algid) {
    case CSP_ALG_IDEA: {
      BYTE key[IDEA_KEY_LENGTH];
      if (!ReadSecretSetting(kIdeaKeyValue, key, sizeof(key))) return MissingDerivationKey(kIdeaKeyValue);
      IDEA_KEY_SCHEDULE schedule;
      idea_set_encrypt_key(key, &schedule);
      int ok = idea_ecb_encrypt(b.hash, b.repeated, &schedule);
      OPENSSL_cleanse(&schedule, sizeof(schedule));
      OPENSSL_cleanse(key, sizeof(key));
      if (!ok) return ReportAndFail((DWORD)NTE_FAIL);
      pbValue = b.repeated;
      cbValue = 16;
      break;
    }
    case CALG_DES: {
      DES_cblock key;
      if (!ReadSecretSetting(kDesKeyValue, key, sizeof(key))) return MissingDerivationKey(kDesKeyValue);
      DES_key_schedule schedule;
      // The setting is text: its parity bits are whatever the letters give.
      DES_set_key_unchecked(&key, &schedule);
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(b.hash), reinterpret_cast<DES_cblock*>(b.repeated), &schedule,
                      DES_ENCRYPT);
      OPENSSL_cleanse(&schedule, sizeof(schedule));
      OPENSSL_cleanse(key, sizeof(key));
      pbValue = b.repeated;
      cbValue = 8;
      break;
    }
    case CALG_RC2: {
      BYTE key[16];
      if (!ReadSecretSetting(kRc2KeyValue, key, sizeof(key))) return MissingDerivationKey(kRc2KeyValue);
      RC2_KEY schedule;
      RC2_set_key(&schedule, sizeof(key), key, 128);
      BYTE iv[8] = {0};
      RC2_cbc_encrypt(b.hash, b.repeated, 16, &schedule, iv, RC2_ENCRYPT);
      OPENSSL_cleanse(&schedule, sizeof(schedule));
      OPENSSL_cleanse(key, sizeof(key));
      OPENSSL_cleanse(iv, sizeof(iv));
      pbValue = b.repeated;
      cbValue = bSalted ? kSaltedLen : cbKey;
      break;
    }
    case CALG_3DES:
      pbValue = b.material;
      cbValue = sizeof(b.material);
      break;
    case CSP_ALG_SSF33:
      pbValue = b.hash;
      cbValue = 16;
      break;
    case CALG_RC4:
      CMsgLog::ReportError("CCspContext::OnDeriveKey() RC4 KeyValue:");
      pbValue = b.repeated;
      cbValue = bSalted ? kSaltedLen : cbKey;
      break;
    default:
      return ReportAndFail((DWORD)NTE_BAD_ALGID);
  }

  if (!_DeriveKey(Algid, cbValue, pbValue, phKey)) return FALSE;

  if (Algid == CALG_RC2 || Algid == CALG_RC4) {
    BYTE* pbSalt = (Algid == CALG_RC2) ? m_salts->rc2Salt : m_salts->rc4Salt;
    DWORD* pcbSalt = (Algid == CALG_RC2) ? &m_salts->rc2SaltLen : &m_salts->rc4SaltLen;
    if (bSalted) {
      memset(pbSalt, 0, sizeof(m_salts->rc2Salt));
      memcpy(pbSalt, b.repeated + cbKey, kSaltedLen - cbKey);
      *pcbSalt = kSaltedLen - cbKey;
    } else {
      *pcbSalt = 0;
    }
  }

  return _AddSessionKey((DWORD)*phKey);
}

BOOL CCspContext::_DeriveKey(ALG_ID algid, DWORD cbValue, const BYTE* pbValue, HCRYPTKEY* phKey) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  CK_KEY_TYPE keyType = 0;
  const char* szSuffix = NULL;
  if (!DerivedKeyType(algid, &keyType, &szSuffix)) return ReportAndFail((DWORD)NTE_BAD_ALGID);
  std::string id = m_pContainer->GetName() + szSuffix;

  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL bFalse = CK_FALSE;
  CK_BBOOL bTrue = CK_TRUE;
  CK_ULONG valueLen = cbValue;
  CK_ATTRIBUTE keyTemplate[] = {
      {CKA_CLASS, &keyClass, sizeof(keyClass)},
      {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
      {CKA_TOKEN, &bFalse, sizeof(bFalse)},
      {CKA_PRIVATE, &bFalse, sizeof(bFalse)},
      {CKA_SENSITIVE, &bFalse, sizeof(bFalse)},
      {CKA_ENCRYPT, &bTrue, sizeof(bTrue)},
      {CKA_DECRYPT, &bTrue, sizeof(bTrue)},
      {CKA_ID, &id[0], static_cast<CK_ULONG>(id.size())},
      {CKA_VALUE, const_cast<BYTE*>(pbValue), cbValue},
      {CKA_VALUE_LEN, &valueLen, sizeof(valueLen)},
  };
  CK_OBJECT_HANDLE hKey = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_CreateObject)(m_hSession, keyTemplate, 10, &hKey);
  if (rv != CKR_OK) {
    CMsgLog::ReportError("Error:CCspContext::_DeriveKey ret = 0x%08x", static_cast<unsigned>(rv));
    return ReportAndFail((DWORD)NTE_FAIL);
  }
  *phKey = (HCRYPTKEY)hKey;
  return TRUE;
}
