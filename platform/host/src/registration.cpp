// The host's calls that Windows has no counterpart for and that need only
// the registry: the entry points' names and the provider's registration.
// Built into the Linux host and, over the real registry, into the Windows
// one.
#include <string>

#include "host_common.h"

using namespace cryptohost;

extern "C" {

CRYPTOHOST_API LPCSTR WINAPI CryptoHostEntryPointName(DWORD dwIndex) {
  return dwIndex < kEntryPointCount ? kEntryPointNames[dwIndex] : nullptr;
}

CRYPTOHOST_API FARPROC WINAPI CryptoHostEntryPoint(const CRYPTOHOST_CP_TABLE* pTable, DWORD dwIndex) {
  return pTable != nullptr && dwIndex < kEntryPointCount ? GetSlot(*pTable, dwIndex) : nullptr;
}

CRYPTOHOST_API BOOL WINAPI CryptoHostRegisterProvider(LPCSTR pszProvName, LPCSTR pszImagePath, DWORD dwProvType) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr || *pszProvName == '\0' || pszImagePath == nullptr)
      return Fail(ERROR_INVALID_PARAMETER);
    std::string path = kProviderKeyPrefix + std::string(pszProvName);
    HKEY hKey = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &hKey, nullptr);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    status = RegSetValueExA(hKey, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(pszImagePath),
                            static_cast<DWORD>(strlen(pszImagePath) + 1));
    if (status == ERROR_SUCCESS)
      status = RegSetValueExA(hKey, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwProvType),
                              sizeof dwProvType);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    return TRUE;
  });
}

CRYPTOHOST_API BOOL WINAPI CryptoHostUnregisterProvider(LPCSTR pszProvName) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr || *pszProvName == '\0') return Fail(ERROR_INVALID_PARAMETER);
    std::string path = kProviderKeyPrefix + std::string(pszProvName);
    LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return Fail(NTE_KEYSET_NOT_DEF);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    return TRUE;
  });
}

}  // extern "C"
