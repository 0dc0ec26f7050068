// The enciphered PIN cache that an outside component keeps in the user's
// registry; this side only reads it.
//
// Value data: the cipher text reversed byte for byte, then DES-CBC under the
// PIN-cache key and IV. The plain text holds the PIN length (u32, little
// endian) and the PIN. The key and IV are machine settings (REG_BINARY,
// 8 bytes each) under HKLM "Software\TOVRAZuro\Halvex" in the 32-bit view;
// without them the cache reads as empty.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <stdio.h>
#include <string.h>

#include "CsLock.h"
#include "CspContext.h"
#include "MachineSettings.h"
#include "Slot.h"

namespace {

const char kSecurityKey[] = "Software\\TOVRAZuro\\Halvex\\security";
const char kPinCacheKeyValue[] = "PinCacheKey";
const char kPinCacheIvValue[] = "PinCacheIV";
const char kSerialKeyedModel[] = "Orvik2200TZ";
const DWORD kMaxCacheValue = 1024;
const CK_ULONG kTokenPropertySerialKeyedCache = AUX_TOKEN_PROPERTY_SERIAL_KEYED_CACHE;

// Deciphers data in place. A conforming value is whole DES blocks; a
// trailing partial block is read as a whole one, which stays inside the
// 1024-byte work buffer. False when the settings are missing or malformed.
bool DecipherCacheValue(BYTE* data, DWORD size) {
  DES_cblock key;
  DES_cblock iv;
  bool haveSettings = ReadSecretSetting(kPinCacheKeyValue, key, sizeof(key)) &&
                      ReadSecretSetting(kPinCacheIvValue, iv, sizeof(iv));

  if (haveSettings) {
    DES_key_schedule schedule;
    // The writer's key may have any parity and may be weak.
    DES_set_key_unchecked(&key, &schedule);
    DES_ncbc_encrypt(data, data, static_cast<long>(size), &schedule, &iv, DES_DECRYPT);
    OPENSSL_cleanse(&schedule, sizeof(schedule));
  }
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(iv, sizeof(iv));
  return haveSettings;
}

}  // namespace

void CSlot::MakeSlotValueName(char* name, size_t size) const {
  memset(name, 0, size);
  snprintf(name, size, "%08X_%08X", static_cast<unsigned>(m_slotId),
           static_cast<unsigned>(GetCurrentProcessId()));
}

void CSlot::MakeSerialValueName(char* name, size_t size) const {
  memset(name, 0, size);
  int prefix = snprintf(name, size, "%08X_", static_cast<unsigned>(GetCurrentProcessId()));
  // The serial as the token stores it, blanks included; it ends the name at a NUL.
  if (prefix > 0 && static_cast<size_t>(prefix) + sizeof(m_tokenInfo.serialNumber) < size)
    memcpy(name + prefix, m_tokenInfo.serialNumber, sizeof(m_tokenInfo.serialNumber));
}

bool CSlot::IsSerialKeyedModel() const {
  return _strnicmp(reinterpret_cast<const char*>(m_tokenInfo.model), kSerialKeyedModel,
                   sizeof(kSerialKeyedModel) - 1) == 0;
}

bool CSlot::IsSerialKeyedCacheSet(AUX_FUNCTION_LIST* pAuxList) {
  BYTE value = 0;
  CK_ULONG valueLength = 1;
  CK_ULONG rv = PKCS11_ENTRY(pAuxList, E_GetTokenProperty)(m_slotId, kTokenPropertySerialKeyedCache, NULL, 0,
                                                           &value, &valueLength);
  return rv == 0 && value == 1;
}

BOOL CSlot::ReadSecurityValue(const char* valueName, BYTE* buffer, DWORD* pLength) {
  if (pLength == NULL) return FALSE;
  DWORD bufferSize = (buffer != NULL) ? *pLength : 0;

  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSecurityKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) return FALSE;

  CSecretBuffer work(kMaxCacheValue);
  DWORD size = kMaxCacheValue;
  LONG rc = RegQueryValueExA(hKey, valueName, NULL, NULL, work.Data(), &size);
  RegCloseKey(hKey);
  if (rc != ERROR_SUCCESS || size > kMaxCacheValue) return FALSE;

  // Too short to hold the length field: no cached PIN.
  if (size < 4) return FALSE;

  ReverseBytes(work.Data(), size);
  if (!DecipherCacheValue(work.Data(), size)) return FALSE;

  const BYTE* plain = work.Data();
  DWORD pinLength = static_cast<DWORD>(plain[0]) | (static_cast<DWORD>(plain[1]) << 8) |
                    (static_cast<DWORD>(plain[2]) << 16) | (static_cast<DWORD>(plain[3]) << 24);
  if (pinLength > size - 4) return FALSE;
  if (buffer != NULL && pinLength > bufferSize) return FALSE;

  *pLength = pinLength;
  if (buffer != NULL) memcpy(buffer, plain + 4, pinLength);
  return TRUE;
}

BOOL CSlot::LoginWithCachedPin(const char* valueName) {
  CCsLock lock(&g_csProvider);
  DWORD pinLength = 0;
  if (!ReadSecurityValue(valueName, NULL, &pinLength)) return FALSE;

  CSecretBuffer pin(static_cast<size_t>(pinLength) + 1);
  DWORD bufferLength = pinLength;
  if (!ReadSecurityValue(valueName, pin.Data(), &bufferLength)) return FALSE;
  return LoginAsUser(reinterpret_cast<const char*>(pin.Data()), bufferLength);
}

void CSlot::CheckCachedPin(const char* valueName) {
  CCsLock lock(&g_csProvider);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return;

  DWORD pinLength = 0;
  if (!ReadSecurityValue(valueName, NULL, &pinLength)) return;

  CSecretBuffer pin(static_cast<size_t>(pinLength) + 1);
  DWORD bufferLength = pinLength;
  // A value that vanished or grew since the length was read is no value.
  if (!ReadSecurityValue(valueName, pin.Data(), &bufferLength)) return;

  if (m_rememberedPin.Equals(reinterpret_cast<const char*>(pin.Data()), bufferLength)) return;

  PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
  m_loggedIn = 0;
}

bool CSlot::QuerySessionState(CK_FUNCTION_LIST* pFunctionList, CK_ULONG* pState) {
  CK_SESSION_INFO info;
  memset(&info, 0, sizeof(info));
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetSessionInfo)(m_hSession, &info);
  if (rv == CKR_SESSION_HANDLE_INVALID) {
    CK_SESSION_HANDLE hSession = 0;
    if (PKCS11_ENTRY(pFunctionList, C_OpenSession)(m_slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, NULL, NULL,
                                                   &hSession) != CKR_OK) {
      m_hSession = 0;
      return false;
    }
    m_hSession = hSession;
    memset(&info, 0, sizeof(info));
    rv = PKCS11_ENTRY(pFunctionList, C_GetSessionInfo)(m_hSession, &info);
  }
  *pState = (rv == CKR_OK) ? info.state : 0;
  return true;
}

DWORD CSlot::CheckCachedLogin() {
  CCsLock lock(&g_csProvider);
  if (m_loggedIn == 0) return 0;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return 0;

  CK_ULONG state = 0;
  if (!QuerySessionState(pFunctionList, &state)) return 0;

  char name[MAX_PATH];
  if (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) {
    MakeSlotValueName(name, sizeof(name));
    CheckCachedPin(name);
  } else {
    m_loggedIn = 0;
    return 0;
  }

  if (m_loggedIn != 0 && IsSerialKeyedModel()) {
    AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
    if (pAuxList == NULL) {
      PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
      m_loggedIn = 0;
      return 0;
    }
    if (IsSerialKeyedCacheSet(pAuxList)) {
      MakeSerialValueName(name, sizeof(name));
      CheckCachedPin(name);
    }
  }
  return m_loggedIn;
}

BOOL CSlot::LoginFromCache() {
  CCsLock lock(&g_csProvider);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return FALSE;

  CK_ULONG state = 0;
  if (!QuerySessionState(pFunctionList, &state)) return FALSE;

  char name[MAX_PATH];
  if (state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS) {
    MakeSlotValueName(name, sizeof(name));
    if (LoginWithCachedPin(name)) return TRUE;
  }

  if (IsSerialKeyedModel()) {
    AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
    if (pAuxList == NULL) return FALSE;
    if (IsSerialKeyedCacheSet(pAuxList)) {
      MakeSerialValueName(name, sizeof(name));
      if (LoginWithCachedPin(name)) return TRUE;
    }
  }

  return CheckCachedLogin() != 0 ? TRUE : FALSE;
}
