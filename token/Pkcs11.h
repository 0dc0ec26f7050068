// Binding to the token maker's PKCS#11 library "tovrap11.dll", loaded from
// the provider's own folder. The rest of the provider reaches the library
// only through the two accessors below; a null list means the library is
// not available.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "pkcs11.h"

class CPkcs11 {
 public:
  CPkcs11();
  // The library stays loaded and initialised for the life of the process.
  ~CPkcs11();

  bool Initialize();

  // Builds "<folder of modulePath>\tovrap11.dll" into libraryPath (size
  // bytes). False, with libraryPath left empty, for an empty path, a path
  // without a backslash, or a result that does not fit.
  static bool MakeLibraryPath(const char* modulePath, char* libraryPath, size_t size);

  // Unregisters the token-event callback (E_SetEventCallback with null), so
  // the library no longer calls into the provider. Safe to call more than
  // once, and when the callback was never registered.
  static void DetachEventCallback();

  HMODULE m_hModule;
  CK_FUNCTION_LIST* m_pFunctionList;
  BYTE m_initialised;
  AUX_FUNCTION_LIST* m_pAuxFunctionList;

 private:
  CPkcs11(const CPkcs11&) = delete;
  CPkcs11& operator=(const CPkcs11&) = delete;
};

CK_FUNCTION_LIST* GetPkcs11FunctionList();
AUX_FUNCTION_LIST* GetPkcs11AuxFunctionList();

// The maker's lists are packed to one byte, so their function pointers are
// not aligned: an entry is copied out before it is called.
template <typename Fn>
inline Fn Pkcs11LoadEntry(const void* list, size_t offset) {
  Fn fn;
  memcpy(&fn, static_cast<const BYTE*>(list) + offset, sizeof(fn));
  return fn;
}

#define PKCS11_ENTRY(list, member)                                                                  \
  (Pkcs11LoadEntry<decltype(static_cast<std::remove_pointer_t<decltype(list)>*>(nullptr)->member)>( \
      (list), offsetof(std::remove_pointer_t<decltype(list)>, member)))
