// Calls of the CryptoAPI host that Windows has no counterpart for: provider
// registration in the registry (on Windows, the real one), unloading a provider module, and
// the raw service-provider entry points of a loaded provider (for tests that
// must reach the provider with handles the host itself would refuse).
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <provsdk.h>

#ifdef _WIN32
// Linked into the program statically: the CryptoAPI itself is the system's.
#define CRYPTOHOST_API extern "C"
#else
#define CRYPTOHOST_API WINSUB_API
#endif

// Number of service-provider entry points a provider module exports.
#define CRYPTOHOST_ENTRY_POINT_COUNT 23

// The provider's entry points, in the order of the module's export table.
typedef struct _CRYPTOHOST_CP_TABLE {
  BOOL(WINAPI* CPAcquireContext)(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable);
  BOOL(WINAPI* CPReleaseContext)(HCRYPTPROV hProv, DWORD dwFlags);
  BOOL(WINAPI* CPSetProvParam)(HCRYPTPROV hProv, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL(WINAPI* CPGetProvParam)(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
  BOOL(WINAPI* CPEncrypt)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                          DWORD* pdwDataLen, DWORD cbBufLen);
  BOOL(WINAPI* CPDecrypt)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                          DWORD* pdwDataLen);
  BOOL(WINAPI* CPCreateHash)(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
  BOOL(WINAPI* CPHashData)(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen, DWORD dwFlags);
  BOOL(WINAPI* CPSetHashParam)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL(WINAPI* CPGetHashParam)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                               DWORD dwFlags);
  BOOL(WINAPI* CPDestroyHash)(HCRYPTPROV hProv, HCRYPTHASH hHash);
  BOOL(WINAPI* CPSignHash)(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                           BYTE* pbSignature, DWORD* pcbSigLen);
  BOOL(WINAPI* CPVerifySignature)(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD cbSigLen,
                                  HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags);
  BOOL(WINAPI* CPGenKey)(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
  BOOL(WINAPI* CPDestroyKey)(HCRYPTPROV hProv, HCRYPTKEY hKey);
  BOOL(WINAPI* CPSetKeyParam)(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL(WINAPI* CPGetKeyParam)(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                              DWORD dwFlags);
  BOOL(WINAPI* CPExportKey)(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags,
                            BYTE* pbData, DWORD* pdwDataLen);
  BOOL(WINAPI* CPImportKey)(HCRYPTPROV hProv, CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                            HCRYPTKEY* phKey);
  BOOL(WINAPI* CPGetUserKey)(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
  BOOL(WINAPI* CPDeriveKey)(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
  BOOL(WINAPI* CPGenRandom)(HCRYPTPROV hProv, DWORD cbLen, BYTE* pbBuffer);
  BOOL(WINAPI* CPHashSessionKey)(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags);
} CRYPTOHOST_CP_TABLE;

// What the host knows of a loaded provider module.
typedef struct _CRYPTOHOST_PROVIDER_INFO {
  HMODULE hModule;            // the module's load base
  DWORD dwProvType;           // the registered provider type
  CHAR szImagePath[MAX_PATH]; // the registered "Image Path"
  CRYPTOHOST_CP_TABLE Functions;
} CRYPTOHOST_PROVIDER_INFO;

// Name of entry point number dwIndex (0 to 22, export-table order), or NULL.
CRYPTOHOST_API LPCSTR WINAPI CryptoHostEntryPointName(DWORD dwIndex);

// Entry point number dwIndex of a table, in the same order.
CRYPTOHOST_API FARPROC WINAPI CryptoHostEntryPoint(const CRYPTOHOST_CP_TABLE* pTable, DWORD dwIndex);

// Writes HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name> with
// "Image Path" (a Windows path, REG_SZ) and "Type" (REG_DWORD). On failure the
// last error holds the registry's code.
CRYPTOHOST_API BOOL WINAPI CryptoHostRegisterProvider(LPCSTR pszProvName, LPCSTR pszImagePath, DWORD dwProvType);

// Removes the provider's registration (its two values). A provider that is not
// registered fails with NTE_KEYSET_NOT_DEF.
CRYPTOHOST_API BOOL WINAPI CryptoHostUnregisterProvider(LPCSTR pszProvName);

// Finds the registered provider and loads its module as CryptAcquireContextA
// does (or finds it loaded), without acquiring a context; the host keeps that
// reference until CryptoHostUnloadProvider. Fails with the codes
// CryptAcquireContextA gives for the same registration (NTE_KEYSET_NOT_DEF,
// NTE_PROV_TYPE_ENTRY_BAD, NTE_PROV_DLL_NOT_FOUND, NTE_PROVIDER_DLL_FAIL).
CRYPTOHOST_API BOOL WINAPI CryptoHostLoadProvider(LPCSTR pszProvName, CRYPTOHOST_PROVIDER_INFO* pInfo);

// Releases the contexts of the provider's module that the host still holds
// (CPReleaseContext) and frees every reference the host has on it, which
// unloads it unless the module's own threads still hold it. Every provider,
// key and hash handle the host gave out for that module becomes invalid; the
// next acquisition loads the module afresh. A module the host holds no
// reference on fails with ERROR_MOD_NOT_FOUND.
CRYPTOHOST_API BOOL WINAPI CryptoHostUnloadProvider(LPCSTR pszProvName);
