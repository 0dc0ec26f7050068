// The host's own calls on Windows, where the system's advapi32 is the
// CryptoAPI: a provider's module is loaded as advapi32 would load it, from
// its registration, and the reference stays the caller's until
// CryptoHostUnloadProvider.
#include <stdio.h>

#include <string>

#include "host_common.h"

using namespace cryptohost;

namespace {

DWORD ReadRegistration(LPCSTR name, std::string* image, DWORD* type) {
  HKEY hKey = nullptr;
  std::string path = kProviderKeyPrefix + std::string(name);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return NTE_KEYSET_NOT_DEF;
  char buffer[MAX_PATH] = {};
  DWORD kind = 0, cb = sizeof *type;
  DWORD code = ERROR_SUCCESS;
  if (RegQueryValueExA(hKey, "Type", nullptr, &kind, reinterpret_cast<BYTE*>(type), &cb) != ERROR_SUCCESS ||
      kind != REG_DWORD)
    code = NTE_PROV_TYPE_ENTRY_BAD;
  cb = sizeof buffer - 1;
  if (code == ERROR_SUCCESS &&
      (RegQueryValueExA(hKey, "Image Path", nullptr, &kind, reinterpret_cast<BYTE*>(buffer), &cb) != ERROR_SUCCESS ||
       (kind != REG_SZ && kind != REG_EXPAND_SZ)))
    code = NTE_PROV_TYPE_ENTRY_BAD;
  RegCloseKey(hKey);
  if (code == ERROR_SUCCESS) {
    char expanded[MAX_PATH] = {};
    DWORD n = ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
    *image = n > 0 && n <= sizeof expanded ? expanded : buffer;
  }
  return code;
}

}  // namespace

extern "C" {

CRYPTOHOST_API BOOL WINAPI CryptoHostLoadProvider(LPCSTR pszProvName, CRYPTOHOST_PROVIDER_INFO* pInfo) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr || pInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string image;
    DWORD type = 0;
    if (DWORD code = ReadRegistration(pszProvName, &image, &type)) return Fail(code);
    HMODULE hModule = LoadLibraryA(image.c_str());
    if (hModule == nullptr) return Fail(NTE_PROV_DLL_NOT_FOUND);
    memset(pInfo, 0, sizeof *pInfo);
    for (DWORD i = 0; i < kEntryPointCount; ++i) {
      FARPROC fn = GetProcAddress(hModule, kEntryPointNames[i]);
      if (fn == nullptr) {
        FreeLibrary(hModule);
        return Fail(NTE_PROVIDER_DLL_FAIL);
      }
      SetSlot(pInfo->Functions, i, fn);
    }
    pInfo->hModule = hModule;
    pInfo->dwProvType = type;
    snprintf(pInfo->szImagePath, sizeof pInfo->szImagePath, "%s", image.c_str());
    return TRUE;
  });
}

CRYPTOHOST_API BOOL WINAPI CryptoHostUnloadProvider(LPCSTR pszProvName) {
  return Guarded([&]() -> BOOL {
    if (pszProvName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::string image;
    DWORD type = 0;
    if (DWORD code = ReadRegistration(pszProvName, &image, &type)) return Fail(code);
    HMODULE hModule = GetModuleHandleA(image.c_str());
    if (hModule == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
    FreeLibrary(hModule);
    return TRUE;
  });
}

}  // extern "C"
