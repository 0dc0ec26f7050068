#include "fake_provider.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeProviderState g_state = {0, {}, 0x1001, 0x2001, 0, 0, 0, "", false, ""};

std::mutex g_mutex;  // the host may call from several threads

template <class... A>
BOOL Record(const char* name, A... args) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.calls++;
  memset(&g_state.last, 0, sizeof g_state.last);
  snprintf(g_state.last.name, sizeof g_state.last.name, "%s", name);
  ULONG_PTR values[] = {(ULONG_PTR)args...};
  static_assert(sizeof...(A) <= 8);
  for (size_t i = 0; i < sizeof...(A); ++i) g_state.last.args[i] = values[i];
  if (g_state.failNext != 0) {
    SetLastError(g_state.failNext);
    g_state.failNext = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL Hand(BOOL ok, ULONG_PTR* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (ok) *out = g_state.nextHandle++;
  return ok;
}

}  // namespace

FAKE_EXPORT FakeProviderState* FakeProviderGetState() { return &g_state; }

FAKE_EXPORT BOOL WINAPI CPAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags,
                                         PVTableProvStruc pVTable) {
  BOOL ok = Record("CPAcquireContext", phProv, szContainer, dwFlags, pVTable);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state.vtVersion = pVTable->Version;
  g_state.vtProvType = pVTable->dwProvType;
  snprintf(g_state.vtProvName, sizeof g_state.vtProvName, "%s", pVTable->pszProvName);
  g_state.vtHasFunctions = pVTable->FuncVerifyImage != nullptr && pVTable->FuncReturnhWnd != nullptr;
  snprintf(g_state.container, sizeof g_state.container, "%s", szContainer ? szContainer : "(null)");
  *phProv = ok ? g_state.nextProv++ : 0xFFFFFFFF;
  return ok;
}
FAKE_EXPORT BOOL WINAPI CPReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return Record("CPReleaseContext", hProv, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPSetProvParam(HCRYPTPROV hProv, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags) {
  return Record("CPSetProvParam", hProv, dwParam, pbData, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                       DWORD dwFlags) {
  return Record("CPGetProvParam", hProv, dwParam, pbData, pdwDataLen, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                  BYTE* pbData, DWORD* pdwDataLen, DWORD cbBufLen) {
  return Record("CPEncrypt", hProv, hKey, hHash, Final, dwFlags, pbData, pdwDataLen, cbBufLen);
}
FAKE_EXPORT BOOL WINAPI CPDecrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags,
                                  BYTE* pbData, DWORD* pdwDataLen) {
  return Record("CPDecrypt", hProv, hKey, hHash, Final, dwFlags, pbData, pdwDataLen);
}
FAKE_EXPORT BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                     HCRYPTHASH* phHash) {
  return Hand(Record("CPCreateHash", hProv, Algid, hKey, dwFlags, phHash), phHash);
}
FAKE_EXPORT BOOL WINAPI CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen,
                                   DWORD dwFlags) {
  return Record("CPHashData", hProv, hHash, pbData, cbDataLen, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData,
                                       DWORD dwFlags) {
  return Record("CPSetHashParam", hProv, hHash, dwParam, pbData, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                       DWORD* pdwDataLen, DWORD dwFlags) {
  return Record("CPGetHashParam", hProv, hHash, dwParam, pbData, pdwDataLen, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash) {
  return Record("CPDestroyHash", hProv, hHash);
}
FAKE_EXPORT BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription,
                                   DWORD dwFlags, BYTE* pbSignature, DWORD* pcbSigLen) {
  return Record("CPSignHash", hProv, hHash, dwKeySpec, szDescription, dwFlags, pbSignature, pcbSigLen);
}
FAKE_EXPORT BOOL WINAPI CPVerifySignature(HCRYPTPROV hProv, HCRYPTHASH hHash, CONST BYTE* pbSignature,
                                          DWORD cbSigLen, HCRYPTKEY hPubKey, LPCWSTR szDescription,
                                          DWORD dwFlags) {
  return Record("CPVerifySignature", hProv, hHash, pbSignature, cbSigLen, hPubKey, szDescription, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  return Hand(Record("CPGenKey", hProv, Algid, dwFlags, phKey), phKey);
}
FAKE_EXPORT BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey) { return Record("CPDestroyKey", hProv, hKey); }
FAKE_EXPORT BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData,
                                      DWORD dwFlags) {
  return Record("CPSetKeyParam", hProv, hKey, dwParam, pbData, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData,
                                      DWORD* pdwDataLen, DWORD dwFlags) {
  return Record("CPGetKeyParam", hProv, hKey, dwParam, pbData, pdwDataLen, dwFlags);
}
FAKE_EXPORT BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType,
                                    DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen) {
  return Record("CPExportKey", hProv, hKey, hPubKey, dwBlobType, dwFlags, pbData, pdwDataLen);
}
FAKE_EXPORT BOOL WINAPI CPImportKey(HCRYPTPROV hProv, CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey,
                                    DWORD dwFlags, HCRYPTKEY* phKey) {
  return Hand(Record("CPImportKey", hProv, pbData, cbDataLen, hPubKey, dwFlags, phKey), phKey);
}
FAKE_EXPORT BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  return Hand(Record("CPGetUserKey", hProv, dwKeySpec, phUserKey), phUserKey);
}
FAKE_EXPORT BOOL WINAPI CPDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                                    HCRYPTKEY* phKey) {
  return Hand(Record("CPDeriveKey", hProv, Algid, hBaseData, dwFlags, phKey), phKey);
}
FAKE_EXPORT BOOL WINAPI CPGenRandom(HCRYPTPROV hProv, DWORD cbLen, BYTE* pbBuffer) {
  return Record("CPGenRandom", hProv, cbLen, pbBuffer);
}
#ifndef FAKE_WITHOUT_HASH_SESSION_KEY
FAKE_EXPORT BOOL WINAPI CPHashSessionKey(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags) {
  return Record("CPHashSessionKey", hProv, hHash, hKey, dwFlags);
}
#endif
