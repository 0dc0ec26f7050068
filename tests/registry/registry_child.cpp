// Second process for the registry tests: drives the store from outside the
// test process. Prints "status=<code>" or the data it read on standard output.
//   registry_child set <hive> <key> <name> <text>     REG_SZ with its NUL
//   registry_child get <hive> <key> <name>            prints the data as hex
//   registry_child writemany <hive> <key> <prefix> <count>
//   registry_child crashloop <hive> <key>             writes until killed
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

HKEY Hive(const char* name) {
  if (strcmp(name, "HKLM") == 0) return HKEY_LOCAL_MACHINE;
  if (strcmp(name, "HKCU") == 0) return HKEY_CURRENT_USER;
  return nullptr;
}

int Set(HKEY hive, const char* key, const char* name, const char* text) {
  HKEY k;
  LONG st = RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  if (st == ERROR_SUCCESS) {
    st = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(k);
  }
  printf("status=%ld\n", static_cast<long>(st));
  return 0;
}

int Get(HKEY hive, const char* key, const char* name) {
  HKEY k;
  LONG st = RegOpenKeyExA(hive, key, 0, KEY_QUERY_VALUE, &k);
  if (st == ERROR_SUCCESS) {
    BYTE data[4096];
    DWORD size = sizeof data;
    st = RegQueryValueExA(k, name, nullptr, nullptr, data, &size);
    RegCloseKey(k);
    if (st == ERROR_SUCCESS) {
      for (DWORD i = 0; i < size; ++i) printf("%02x", data[i]);
      printf("\n");
      return 0;
    }
  }
  printf("status=%ld\n", static_cast<long>(st));
  return 0;
}

int WriteMany(HKEY hive, const char* key, const char* prefix, int count) {
  HKEY k;
  LONG st = RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  for (int i = 0; i < count && st == ERROR_SUCCESS; ++i) {
    std::string name = prefix + std::to_string(i);
    DWORD v = static_cast<DWORD>(i);
    st = RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  printf("status=%ld\n", static_cast<long>(st));
  return 0;
}

constexpr size_t kBlobSize = 8192;

// Each round writes "n" = i and an 8 KiB "blob" of the byte i; reports i once
// "n" is stored, so the parent knows what a kill must not lose.
int CrashLoop(HKEY hive, const char* key) {
  HKEY k;
  if (RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) return 1;
  std::string blob(kBlobSize, '\0');
  for (DWORD i = 1;; ++i) {
    if (RegSetValueExA(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i) != ERROR_SUCCESS) return 1;
    printf("%u\n", static_cast<unsigned>(i));
    fflush(stdout);
    blob.assign(kBlobSize, static_cast<char>(i & 0xFF));
    if (RegSetValueExA(k, "blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                       static_cast<DWORD>(blob.size())) != ERROR_SUCCESS)
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || Hive(argv[2]) == nullptr) return 2;
  HKEY hive = Hive(argv[2]);
  std::string cmd = argv[1];
  if (cmd == "set" && argc == 6) return Set(hive, argv[3], argv[4], argv[5]);
  if (cmd == "get" && argc == 5) return Get(hive, argv[3], argv[4]);
  if (cmd == "writemany" && argc == 6) return WriteMany(hive, argv[3], argv[4], atoi(argv[5]));
  if (cmd == "crashloop" && argc == 4) return CrashLoop(hive, argv[3]);
  return 2;
}
