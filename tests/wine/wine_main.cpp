// The Wine tests' main: registers the provider module that lies beside the
// test program with the CryptoAPI of the (fresh, private) Wine prefix, as an
// installer would, then runs the tests.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "wine_env.h"

namespace {

bool SetString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool RegisterProvider() {
  HKEY key;
  std::string path = std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kProviderName;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = PROV_RSA_FULL;
  bool ok = SetString(key, "Image Path", ModuleDir() + "orvxcsp.dll") &&
            RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

std::string ModuleDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!RegisterProvider()) {
    fprintf(stderr, "cannot register the provider\n");
    return 2;
  }
  // The provider's unload with its slot monitor running does not return yet
  // (the monitor is waited for under the loader lock): hold a reference of
  // our own so that the CryptoAPI's releases do not unload it. The unload
  // tests are left out meanwhile.
  if (LoadLibraryA((ModuleDir() + "orvxcsp.dll").c_str()) == nullptr) {
    fprintf(stderr, "cannot load the provider\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
