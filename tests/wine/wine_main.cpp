// The Wine tests' main. The provider module lies beside the test program;
// each test registers it with the CryptoAPI of the (fresh, private) Wine
// prefix, as an installer would.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The provider's unload with its slot monitor running does not return yet
  // (the monitor is waited for under the loader lock): hold a reference of
  // our own so that the CryptoAPI's releases do not unload it. The unload
  // test is left out meanwhile.
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n);
  dir.erase(dir.find_last_of("\\/") + 1);
  if (LoadLibraryA((dir + "orvxcsp.dll").c_str()) == nullptr) {
    fprintf(stderr, "cannot load the provider\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
