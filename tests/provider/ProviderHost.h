// Loads the provider module through the host, as the CryptoAPI does, and
// gives tests its raw entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "cryptohost.h"
#include "test_env.h"

namespace providertest {

inline const char kProvName[] = "TOVRA CSP HALVEX";

using logtest::CwdConfigPath;
using logtest::WindowsPath;

inline std::string ModulePath() { return std::string(CSP_BIN_DIR) + "/orvxcsp.dll"; }

// Whether the provider module is mapped in the process.
inline bool ModuleLoaded() {
  void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

// Registers the provider without loading it: each acquisition through the
// CryptoAPI loads the module and each release frees it.
inline void RegisterProvider() {
  ASSERT_TRUE(CryptoHostRegisterProvider(kProvName, WindowsPath(ModulePath()).c_str(), PROV_RSA_FULL));
}

// Registers the provider and loads its module, which then stays loaded
// (the host's own reference) until CryptoHostUnloadProvider, whatever the
// contexts do; the entry points of the loaded module land in *table.
inline void LoadProvider(CRYPTOHOST_CP_TABLE* table) {
  RegisterProvider();
  CRYPTOHOST_PROVIDER_INFO info;
  ASSERT_TRUE(CryptoHostLoadProvider(kProvName, &info)) << std::hex << GetLastError();
  *table = info.Functions;
}

// Lines of the log that report a failure code; an acquisition's slot
// enumeration writes its reader names besides.
inline size_t CountReturnReports() {
  size_t count = 0;
  for (const std::string& line : logtest::ReadLogLines()) {
    if (line.find("CSP return 0x") != std::string::npos) ++count;
  }
  return count;
}

inline void SetProgramFilesDir(const std::string& value) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, NULL, 0,
                            KEY_SET_VALUE, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "ProgramFilesDir", 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

// One call of an entry point that takes a provider handle, with harmless
// arguments for everything else.
struct EntryCall {
  const char* name;
  DWORD notFoundCode;
  std::function<BOOL(const CRYPTOHOST_CP_TABLE&, HCRYPTPROV)> call;
};

// Every entry point that looks its handle up, in export order. The hash
// calls after CPCreateHash use the latest hash it made (CPDestroyHash
// destroys it), and the signature calls make a hash of their own, since on a
// found context a hash handle that is not the context's own is refused with
// the same code as an unknown provider handle.
inline std::vector<EntryCall> LookupEntryPoints() {
  static BYTE data[64];
  static DWORD len;
  static HCRYPTKEY key;
  static HCRYPTHASH hash;
  static std::vector<HCRYPTHASH> made;
  const DWORD bad = (DWORD)NTE_BAD_UID;
  len = sizeof(data);
  hash = 7;
  made.clear();
  return {
      {"CPReleaseContext", bad, [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPReleaseContext(h, 0); }},
      {"CPSetProvParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPSetProvParam(h, 1, data, 0); }},
      {"CPGetProvParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGetProvParam(h, 1, data, &len, 0); }},
      {"CPEncrypt", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPEncrypt(h, 5, 0, TRUE, 0, data, &len, 64); }},
      {"CPDecrypt", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPDecrypt(h, 5, 0, TRUE, 0, data, &len); }},
      {"CPCreateHash", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) {
         if (!t.CPCreateHash(h, 0x8004, 0, 0, &hash)) return FALSE;
         made.push_back(hash);
         return TRUE;
       }},
      {"CPHashData", bad, [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPHashData(h, hash, data, 4, 0); }},
      {"CPSetHashParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPSetHashParam(h, hash, 2, data, 0); }},
      {"CPGetHashParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGetHashParam(h, hash, 2, data, &len, 0); }},
      {"CPDestroyHash", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) {
         if (!t.CPDestroyHash(h, hash)) return FALSE;
         made.pop_back();
         hash = made.empty() ? 7 : made.back();
         return TRUE;
       }},
      {"CPSignHash", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) {
         HCRYPTHASH own = 0;
         if (!t.CPCreateHash(h, 0x8004, 0, 0, &own)) return FALSE;
         return t.CPSignHash(h, own, 2, NULL, 0, data, &len);
       }},
      {"CPVerifySignature", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) {
         HCRYPTHASH own = 0;
         if (!t.CPCreateHash(h, 0x8004, 0, 0, &own)) return FALSE;
         return t.CPVerifySignature(h, own, data, 64, 0xFFFF0E1B, NULL, 0);
       }},
      {"CPVerifySignature(exchange pair)", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) {
         HCRYPTHASH own = 0;
         if (!t.CPCreateHash(h, 0x8004, 0, 0, &own)) return FALSE;
         return t.CPVerifySignature(h, own, data, 64, 0xFFFF0F1A, NULL, 0);
       }},
      {"CPGenKey", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGenKey(h, 0x6601, 0x04000001, &key); }},
      {"CPDestroyKey", bad, [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPDestroyKey(h, 5); }},
      {"CPSetKeyParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPSetKeyParam(h, 5, 1, data, 0); }},
      {"CPGetKeyParam", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGetKeyParam(h, 5, 1, data, &len, 0); }},
      {"CPExportKey", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPExportKey(h, 5, 0, 6, 0, data, &len); }},
      {"CPImportKey", (DWORD)NTE_FAIL,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPImportKey(h, data, 12, 0, 0, &key); }},
      {"CPGetUserKey", bad, [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGetUserKey(h, 1, &key); }},
      {"CPDeriveKey", bad,
       [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPDeriveKey(h, 0x6601, 7, 0, &key); }},
      {"CPGenRandom", bad, [](const CRYPTOHOST_CP_TABLE& t, HCRYPTPROV h) { return t.CPGenRandom(h, 8, data); }},
  };
}

}  // namespace providertest
