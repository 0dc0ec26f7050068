// The provider-side types and entry points of the CryptoAPI's service
// provider interface, which the platform's own headers (wincrypt.h) do not
// declare: what the CryptoAPI hands a provider, and the 23 functions a
// provider module exports by name. Include after <wincrypt.h>.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#ifdef _WIN32
// The module-definition file exports them.
#define CSP_ENTRY extern "C"
#else
#define CSP_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// What the CryptoAPI hands a provider at CPAcquireContext (version 3 layout).
typedef BOOL(WINAPI* CRYPT_VERIFY_IMAGE_A)(LPCSTR szImage, const BYTE* pbSigData);
typedef void(WINAPI* CRYPT_RETURN_HWND)(HWND* phWnd);

typedef struct _VTableProvStruc {
  DWORD Version;
  CRYPT_VERIFY_IMAGE_A FuncVerifyImage;
  CRYPT_RETURN_HWND FuncReturnhWnd;
  DWORD dwProvType;
  BYTE* pbContextInfo;
  DWORD cbContextInfo;
  LPSTR pszProvName;
} VTableProvStruc, *PVTableProvStruc;

static_assert(sizeof(VTableProvStruc) == 56, "VTableProvStruc");

// ------------------------------------------------------------------------
// The service-provider entry points, exported by name by a provider module.
CSP_ENTRY BOOL WINAPI CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags,
                                        PVTableProvStruc pVTable);
CSP_ENTRY BOOL WINAPI CPReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen,
                                      DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                 LPBYTE pbData, LPDWORD pdwDataLen, DWORD cbBufLen);
CSP_ENTRY BOOL WINAPI CPDecrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                 LPBYTE pbData, LPDWORD pdwDataLen);
CSP_ENTRY BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                    HCRYPTHASH* phHash);
CSP_ENTRY BOOL WINAPI CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbData, DWORD cbDataLen,
                                  DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData,
                                      DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData,
                                      LPDWORD pdwDataLen, DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash);
CSP_ENTRY BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription,
                                  DWORD dwFlags, LPBYTE pbSignature, LPDWORD pcbSigLen);
CSP_ENTRY BOOL WINAPI CPVerifySignature(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE* pbSignature,
                                         DWORD cbSigLen, HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
CSP_ENTRY BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey);
CSP_ENTRY BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData,
                                     DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData,
                                     LPDWORD pdwDataLen, DWORD dwFlags);
CSP_ENTRY BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType,
                                   DWORD dwFlags, LPBYTE pbData, LPDWORD pdwDataLen);
CSP_ENTRY BOOL WINAPI CPImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey,
                                   DWORD dwFlags, HCRYPTKEY* phKey);
CSP_ENTRY BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
CSP_ENTRY BOOL WINAPI CPDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                                   HCRYPTKEY* phKey);
CSP_ENTRY BOOL WINAPI CPGenRandom(HCRYPTPROV hProv, DWORD cbLen, LPBYTE pbBuffer);
CSP_ENTRY BOOL WINAPI CPHashSessionKey(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags);

