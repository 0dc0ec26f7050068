// The module's entry point on Windows, around the C runtime's: the unload
// runs the module's shut-down (its static objects, OpenSSL's clean-up), whose
// calls change the thread's last error, and the CryptoAPI unloads a provider
// right after a failed acquisition, before the caller reads the failure's
// code. The unload keeps the caller's last error.
#ifdef _WIN32

#include <windows.h>

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE hDll, DWORD dwReason, LPVOID lpReserved);

extern "C" BOOL WINAPI CspModuleEntry(HANDLE hDll, DWORD dwReason, LPVOID lpReserved) {
  DWORD lastError = GetLastError();
  BOOL result = DllMainCRTStartup(hDll, dwReason, lpReserved);
  if (dwReason == DLL_PROCESS_DETACH) SetLastError(lastError);
  return result;
}

#endif
