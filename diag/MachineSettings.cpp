#include "MachineSettings.h"

#include <openssl/crypto.h>

bool ReadSecretSetting(const char* valueName, BYTE* pbValue, DWORD cbValue) {
  HKEY hKey = NULL;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, MACHINE_SETTINGS_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &hKey);
  if (rc == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = cbValue;
    rc = RegQueryValueExA(hKey, valueName, NULL, &type, pbValue, &size);
    RegCloseKey(hKey);
    if (rc == ERROR_SUCCESS && type == REG_BINARY && size == cbValue) return true;
  }
  OPENSSL_cleanse(pbValue, cbValue);
  return false;
}
