// What the host's two builds share: the entry points' names and table, the
// registration's key, and the host's failure conventions.
#pragma once

#include <string.h>

#include <new>

#include "cryptohost.h"

namespace cryptohost {

inline constexpr char kProviderKeyPrefix[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
inline constexpr DWORD kEntryPointCount = CRYPTOHOST_ENTRY_POINT_COUNT;

inline constexpr const char* kEntryPointNames[kEntryPointCount] = {
    "CPAcquireContext", "CPReleaseContext", "CPSetProvParam", "CPGetProvParam",    "CPEncrypt",
    "CPDecrypt",        "CPCreateHash",     "CPHashData",     "CPSetHashParam",    "CPGetHashParam",
    "CPDestroyHash",    "CPSignHash",       "CPVerifySignature", "CPGenKey",       "CPDestroyKey",
    "CPSetKeyParam",    "CPGetKeyParam",    "CPExportKey",    "CPImportKey",       "CPGetUserKey",
    "CPDeriveKey",      "CPGenRandom",      "CPHashSessionKey",
};

inline BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// No exception leaves the host.
template <class F>
inline BOOL Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(NTE_NO_MEMORY);
  } catch (...) {
    return Fail(NTE_FAIL);
  }
}

inline FARPROC GetSlot(const CRYPTOHOST_CP_TABLE& table, DWORD index) {
  FARPROC fn;
  memcpy(&fn, reinterpret_cast<const char*>(&table) + index * sizeof(FARPROC), sizeof fn);
  return fn;
}

inline void SetSlot(CRYPTOHOST_CP_TABLE& table, DWORD index, FARPROC fn) {
  memcpy(reinterpret_cast<char*>(&table) + index * sizeof(FARPROC), &fn, sizeof fn);
}

}  // namespace cryptohost
