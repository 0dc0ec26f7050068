// The substitute registry: Windows' rules for names, views, types, buffers
// and rights, and the file store shared by several processes.
#include <windows.h>
#include <winsub_registry_control.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

extern char** environ;

namespace {

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
const BYTE* Data(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

HKEY Create(HKEY hive, const char* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition),
            ERROR_SUCCESS)
      << path;
  return key;
}

void Set(HKEY key, const std::string& name, DWORD type, const std::string& data) {
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, Data(data), static_cast<DWORD>(data.size())), ERROR_SUCCESS)
      << name;
}

// The value's type and bytes, or the error code as the type with empty data.
std::pair<DWORD, std::string> Get(HKEY key, const std::string& name) {
  DWORD type = 0, size = 0;
  LONG st = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (st != ERROR_SUCCESS) return {0xE0000000u | static_cast<DWORD>(st), ""};
  std::string data(size, '\0');
  st = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (st != ERROR_SUCCESS) return {0xE0000000u | static_cast<DWORD>(st), ""};
  data.resize(size);
  return {type, data};
}

// Drops the cached hives so the next call reads the files again.
void Reread() { WinSubRegistrySetStoreDir(WinSubRegistryGetStoreDir()); }

std::string HiveText(HKEY hive) { return csptest::ReadFile(WinSubRegistryHiveFile(hive)); }

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> all = {std::string(CSP_BIN_DIR) + "/registry_child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = extraEnv;
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Runs the helper to its end; its output without the final newline.
std::string RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  Child child = Spawn(args, extraEnv);
  std::string text = ReadToEnd(child.out);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper failed: " << args[0];
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string Hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

TEST(RegistryViews, The32BitViewMapsSoftwareBelowWow6432Node) {
  struct Case {
    HKEY hive;
    const char* opened;   // with KEY_WOW64_32KEY
    const char* native;   // where the key lies in the native view
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", "Software\\WOW6432Node\\TOVRAZuro\\Halvex"},
      {HKEY_LOCAL_MACHINE, "software\\microsoft\\Windows\\CurrentVersion",
       "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion"},
      {HKEY_LOCAL_MACHINE, "Software\\WOW6432Node\\Already", "Software\\WOW6432Node\\Already"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control", "SYSTEM\\CurrentControlSet\\Control"},
      {HKEY_LOCAL_MACHINE, "SoftwareX\\Y", "SoftwareX\\Y"},
      {HKEY_CURRENT_USER, "Software\\TOVRAZuro\\Halvex", "Software\\TOVRAZuro\\Halvex"},
  };
  for (const Case& c : cases) {
    HKEY key = Create(c.hive, c.opened, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    Set(key, "where", REG_SZ, std::string(c.opened) + '\0');
    RegCloseKey(key);
    HKEY native = nullptr;
    ASSERT_EQ(RegOpenKeyExA(c.hive, c.native, 0, KEY_QUERY_VALUE, &native), ERROR_SUCCESS) << c.opened;
    EXPECT_EQ(Get(native, "where").second, std::string(c.opened) + '\0');
    RegCloseKey(native);
    HKEY view = nullptr;
    ASSERT_EQ(RegOpenKeyExA(c.hive, c.opened, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &view), ERROR_SUCCESS);
    EXPECT_EQ(Get(view, "where").second, std::string(c.opened) + '\0');
    RegCloseKey(view);
  }
  // The native view does not see the 32-bit keys, and the 64-bit flag is the native view.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, KEY_QUERY_VALUE, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_QUERY_VALUE | KEY_WOW64_RES, &key),
            ERROR_INVALID_PARAMETER);
  EXPECT_NE(HiveText(HKEY_LOCAL_MACHINE).find("[HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\TOVRAZuro\\Halvex]"),
            std::string::npos);
}

TEST(RegistryNames, KeyAndValueNamesIgnoreCase) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  Set(key, "isCachePin", REG_SZ, std::string("1\0", 2));
  RegCloseKey(key);

  key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\tovrazuro\\HALVEX", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Get(key, "ISCACHEPIN").second, std::string("1\0", 2));
  Set(key, "IsCachePIN", REG_SZ, std::string("0\0", 2));  // the same value, not a second one
  RegCloseKey(key);

  Reread();
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TOVRAZURO\\halvex", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "iscachepin").second, std::string("0\0", 2));
  RegCloseKey(key);
  const std::string text = HiveText(HKEY_LOCAL_MACHINE);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\TOVRAZuro\\Halvex]\n\"isCachePin\"=\"0\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("HALVEX"), std::string::npos);
}

TEST(RegistryKeys, CreateMakesIntermediateKeysAndDeleteFollowsWindows) {
  HKEY leaf = Create(HKEY_CURRENT_USER, "A\\B\\C");
  for (const char* path : {"A", "A\\B", "a\\b\\c", "A\\B\\C\\"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
    RegCloseKey(key);
  }
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &a), ERROR_SUCCESS);
  HKEY b = nullptr;
  ASSERT_EQ(RegOpenKeyExA(a, "B", 0, KEY_READ, &b), ERROR_SUCCESS);  // relative to an open key
  RegCloseKey(b);
  EXPECT_EQ(RegCreateKeyExA(a, "New", 0, nullptr, 0, KEY_READ, nullptr, &b, nullptr), ERROR_ACCESS_DENIED)
      << "creating needs KEY_CREATE_SUB_KEY on the parent";

  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED) << "a key with sub-keys stays";
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueExA(leaf, "v", 0, REG_DWORD, Data("1234"), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(leaf), ERROR_INVALID_HANDLE);
  RegCloseKey(a);
}

TEST(RegistryValues, TypedValuesComeBackExactlyFromTheFile) {
  std::string big(300, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    const char* line;  // how the file writes it, when it matters
  } cases[] = {
      {"sz", REG_SZ, std::string("C:\\Program Files\0", 17), "\"sz\"=\"C:\\\\Program Files\"\n"},
      {"hashid", REG_SZ, "0", "\"hashid\"=hex(1):30\n"},  // no terminating NUL
      {"inner-nul", REG_SZ, std::string("a\0b\0", 4), "\"inner-nul\"=hex(1):61,00,62,00\n"},
      {"empty-sz", REG_SZ, "", "\"empty-sz\"=hex(1):\n"},
      {"nul-only", REG_SZ, std::string("\0", 1), "\"nul-only\"=\"\"\n"},
      {"odd-text", REG_SZ, std::string("q\"\\\r\n\t\x7f\x80\xff=;[]\0", 14), nullptr},
      {"dword", REG_DWORD, std::string("\x2a\x00\x00\x80", 4), "\"dword\"=dword:8000002a\n"},
      {"short-dword", REG_DWORD, "\x01", "\"short-dword\"=hex(4):01\n"},
      {"binary", REG_BINARY, big, nullptr},
      {"empty-binary", REG_BINARY, "", "\"empty-binary\"=hex:\n"},
      {"expand", REG_EXPAND_SZ, std::string("%TEMP%\0", 7), "\"expand\"=hex(2):25,54,45,4d,50,25,00\n"},
      {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5), nullptr},
      {"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8), nullptr},
      {"none", REG_NONE, "", nullptr},
      {"odd-type", 0x12345, "xyz", "\"odd-type\"=hex(12345):78,79,7a\n"},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Types");
  for (const Case& c : cases) Set(key, c.name, c.type, c.data);
  Reread();
  for (const Case& c : cases) {
    auto [type, data] = Get(key, c.name);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  const std::string text = HiveText(HKEY_CURRENT_USER);
  for (const Case& c : cases) {
    if (c.line != nullptr) {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
    }
  }
  // A value set again with new type and bytes replaces the old one.
  Set(key, "dword", REG_BINARY, "\x05");
  EXPECT_EQ(Get(key, "dword"), std::make_pair(DWORD{REG_BINARY}, std::string("\x05")));
  // The default value, and a value of the hive's root key.
  Set(key, "", REG_SZ, std::string("default\0", 8));
  Set(HKEY_CURRENT_USER, "atRoot", REG_BINARY, "r");
  Reread();
  EXPECT_EQ(Get(key, "").second, std::string("default\0", 8));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "atRoot").second, "r");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_NE(HiveText(HKEY_CURRENT_USER).find("\n@=\"default\"\n"), std::string::npos);
  RegCloseKey(key);
}

TEST(RegistryValues, NamesWithAnyByteSurviveTheFile) {
  std::string allHigh;
  for (int c = 0x80; c <= 0xFF; ++c) allHigh.push_back(static_cast<char>(c));
  // A PIN-cache name: "%08X_" and sixteen raw serial bytes.
  const std::string pinName = std::string("00001A2B_") + "\x80\xff\x01\n\r\"\\=]@ ;\x7f\xfe\xa0\x90";
  const std::vector<std::string> names = {
      "with blank", " leading and trailing ", "quote\"inside", "back\\slash\\", "a=b", "\"=\"",
      "@", "[key]", "; not a comment", "%41%", "tab\there", allHigh, pinName, "ISCACHEPIN\xc4",
  };
  const std::vector<std::string> keys = {"Sub Key", "k]e[y", "%25", "\xc4\xe9\x80\xff", "a=b \"q\"", ";x"};
  for (const std::string& k : keys) {
    HKEY key = Create(HKEY_CURRENT_USER, ("Software\\" + k).c_str());
    for (const std::string& n : names) Set(key, n, REG_BINARY, k + "|" + n);
    RegCloseKey(key);
  }
  Reread();
  for (const std::string& k : keys) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + k).c_str(), 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS)
        << Hex(k);
    for (const std::string& n : names) EXPECT_EQ(Get(key, n).second, k + "|" + n) << Hex(k) << " " << Hex(n);
    EXPECT_EQ(Get(key, "").first, 0xE0000000u | ERROR_FILE_NOT_FOUND) << "\"@\" is not the default value";
    RegCloseKey(key);
  }
  // The file stays plain text: printable ASCII and line ends only.
  const std::string text = HiveText(HKEY_CURRENT_USER);
  for (unsigned char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);
}

TEST(RegistryBuffers, QueriesFollowWindowsBufferRules) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Buffers");
  Set(key, "text", REG_SZ, std::string("abc\0", 4));
  Set(key, "raw", REG_SZ, "abcd");  // stored without a NUL
  Set(key, "dword", REG_DWORD, std::string("\x01\0\0\0", 4));
  constexpr DWORD kGuard = 16;
  struct Case {
    const char* name;
    bool withData;
    DWORD cb;
    LONG status;
    DWORD size;         // *lpcbData afterwards
    std::string bytes;  // what lands in the buffer
  } cases[] = {
      {"text", false, 0, ERROR_SUCCESS, 4, ""},
      {"text", false, 1000, ERROR_SUCCESS, 4, ""},
      {"text", true, 0, ERROR_MORE_DATA, 4, ""},
      {"text", true, 3, ERROR_MORE_DATA, 4, ""},
      {"text", true, 4, ERROR_SUCCESS, 4, std::string("abc\0", 4)},
      {"text", true, 9, ERROR_SUCCESS, 4, std::string("abc\0", 4)},
      {"raw", true, 4, ERROR_SUCCESS, 4, "abcd"},  // exactly full: no NUL added
      {"raw", true, 3, ERROR_MORE_DATA, 4, ""},
      {"raw", true, 5, ERROR_SUCCESS, 4, "abcd"},
      {"dword", true, 3, ERROR_MORE_DATA, 4, ""},
      {"dword", true, 4, ERROR_SUCCESS, 4, std::string("\x01\0\0\0", 4)},
      {"missing", true, 8, ERROR_FILE_NOT_FOUND, 8, ""},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(c.cb + kGuard, 0xCC);
    DWORD cb = c.cb, type = 0xFFFF;
    LONG st = RegQueryValueExA(key, c.name, nullptr, &type, c.withData ? buffer.data() : nullptr, &cb);
    SCOPED_TRACE(std::string(c.name) + " cb=" + std::to_string(c.cb));
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(cb, c.size);
    if (st != ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(type, c.name[0] == 'd' ? DWORD{REG_DWORD} : DWORD{REG_SZ});
    }
    EXPECT_EQ(Bytes(buffer.data(), c.bytes.size()), c.bytes);
    const size_t untouched = st == ERROR_SUCCESS ? c.bytes.size() : c.cb;
    for (size_t i = untouched; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i << " written";
  }

  BYTE byte = 0xCC;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(byte, 0xCC);
  EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD{REG_SZ});
  DWORD reserved = 0, cb = 4;
  EXPECT_EQ(RegQueryValueExA(key, "text", &reserved, nullptr, nullptr, &cb), ERROR_INVALID_PARAMETER);
  HKEY closed = Create(HKEY_CURRENT_USER, "Software\\Buffers", KEY_READ);
  RegCloseKey(closed);
  for (HKEY bad : {static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(uintptr_t{0x12345}), closed}) {
    cb = 4;
    EXPECT_EQ(RegQueryValueExA(bad, "text", nullptr, nullptr, &byte, &cb), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, "text", 0, REG_SZ, Data("x"), 1), ERROR_INVALID_HANDLE);
    HKEY out = reinterpret_cast<HKEY>(uintptr_t{1});
    EXPECT_EQ(RegOpenKeyExA(bad, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST(RegistryAccess, RightsOfTheHandleAndReadOnlyHives) {
  HKEY setup = Create(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  Set(setup, "isCachePin", REG_SZ, std::string("1\0", 2));

  HKEY readOnly = nullptr, writeOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, 0x0201, &readOnly), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                          &writeOnly),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(readOnly, "hashid", 0, REG_SZ, Data("0"), 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, "isCachePin"), ERROR_ACCESS_DENIED);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(writeOnly, "isCachePin", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);

  const std::string before = HiveText(HKEY_LOCAL_MACHINE);
  WinSubRegistrySetReadOnly(HKEY_LOCAL_MACHINE, TRUE);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, 0x0203, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, nullptr, 0, 0x0201, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS)
      << "an existing key opens for reading";
  RegCloseKey(key);
  EXPECT_EQ(RegSetValueExA(writeOnly, "hashid", 0, REG_SZ, Data("0"), 1), ERROR_ACCESS_DENIED)
      << "a handle opened before the hive became read-only";
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_SZ, Data("0"), 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\WOW6432Node\\TOVRAZuro\\Halvex"), ERROR_ACCESS_DENIED);
  // Reading still works; other hives stay writable.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TOVRAZuro\\Halvex", 0, 0x0201, &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "isCachePin").second, std::string("1\0", 2));
  RegCloseKey(key);
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\TOVRAZuro\\Halvex\\security");
  Set(user, "v", REG_BINARY, "x");
  RegCloseKey(user);
  EXPECT_EQ(HiveText(HKEY_LOCAL_MACHINE), before);

  WinSubRegistrySetReadOnly(HKEY_LOCAL_MACHINE, FALSE);
  EXPECT_EQ(RegSetValueExA(writeOnly, "hashid", 0, REG_SZ, Data("0"), 1), ERROR_SUCCESS);
  RegCloseKey(readOnly);
  RegCloseKey(writeOnly);
  RegCloseKey(setup);

  // The same from the environment, in another process.
  EXPECT_EQ(RunChild({"set", "HKLM", "Software\\X", "v", "1"}, {"WINSUB_REGISTRY_READONLY=hkcu,HKLM"}),
            "status=" + std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RunChild({"set", "HKCU", "Software\\X", "v", "1"}, {"WINSUB_REGISTRY_READONLY=hkcu,HKLM"}),
            "status=" + std::to_string(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RunChild({"set", "HKCU", "Software\\X", "v", "1"}, {"WINSUB_REGISTRY_READONLY=HKLM"}), "status=0");
}

TEST(RegistryProcesses, AValueOneProcessWritesTheOtherReads) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
  Set(key, "fromParent", REG_SZ, std::string("hello\0", 6));
  EXPECT_EQ(RunChild({"get", "HKLM", "SOFTWARE\\shared", "FROMPARENT"}), Hex(std::string("hello\0", 6)));

  // The parent has the hive cached; it must see the child's change.
  EXPECT_EQ(RunChild({"set", "HKLM", "Software\\Shared", "fromChild", "world"}), "status=0");
  EXPECT_EQ(Get(key, "fromChild").second, std::string("world\0", 6));
  EXPECT_EQ(RunChild({"set", "HKLM", "Software\\Shared", "fromParent", "changed"}), "status=0");
  EXPECT_EQ(Get(key, "fromParent").second, std::string("changed\0", 8));
  RegCloseKey(key);
}

TEST(RegistryProcesses, WritersInSeveralProcessesLoseNothing) {
  constexpr int kPerWriter = 150;
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Busy");
  std::vector<Child> children;
  for (const char* prefix : {"a", "b", "c"})
    children.push_back(Spawn({"writemany", "HKCU", "Software\\Busy", prefix, std::to_string(kPerWriter)}));
  // This process writes at the same time.
  for (int i = 0; i < kPerWriter; ++i) {
    DWORD v = static_cast<DWORD>(i);
    ASSERT_EQ(RegSetValueExA(key, ("p" + std::to_string(i)).c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
  }
  for (Child& c : children) {
    EXPECT_EQ(ReadToEnd(c.out), "status=0\n");
    close(c.out);
    waitpid(c.pid, nullptr, 0);
  }
  for (const char* prefix : {"a", "b", "c", "p"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      DWORD v = static_cast<DWORD>(i);
      ASSERT_EQ(Get(key, prefix + std::to_string(i)), std::make_pair(DWORD{REG_DWORD}, Bytes(&v, 4)))
          << prefix << i;
    }
  }
  RegCloseKey(key);
}

TEST(RegistryThreads, WritersAndReadersInOneProcess) {
  constexpr int kThreads = 4, kPerThread = 60;
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, key] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_BINARY, Data(name), static_cast<DWORD>(name.size())),
                  ERROR_SUCCESS);
        HKEY own = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, KEY_QUERY_VALUE, &own), ERROR_SUCCESS);
        EXPECT_EQ(Get(own, name).second, name);
        RegCloseKey(own);
      }
    });
  }
  for (auto& th : threads) th.join();
  Reread();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(Get(key, name).second, name);
    }
  }
  RegCloseKey(key);
}

// What the store holds for a crash-loop writer at `path`: "n" and "blob"
// must each be whole, and once the writer is gone they belong together
// (while it runs, the two queries see different moments).
void ExpectConsistent(const std::string& path, unsigned atLeast, bool writerGone, unsigned* stored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  auto [type, n] = Get(key, "n");
  auto [blobType, blob] = Get(key, "blob");
  RegCloseKey(key);
  ASSERT_EQ(type, DWORD{REG_DWORD});
  memcpy(stored, n.data(), 4);
  EXPECT_GE(*stored, atLeast);
  if (blobType == REG_BINARY) {
    ASSERT_EQ(blob.size(), 8192u);
    const char fill = blob[0];
    EXPECT_EQ(blob, std::string(8192, fill));
    if (writerGone) {
      EXPECT_TRUE(fill == static_cast<char>(*stored & 0xFF) || fill == static_cast<char>((*stored - 1) & 0xFF));
    }
  } else if (writerGone) {
    EXPECT_EQ(*stored, 1u);
  }
}

TEST(RegistryCrash, AWriterKilledMidWriteLeavesTheOldOrTheNewStore) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = "Software\\Crash\\" + std::to_string(round);
    Child child = Spawn({"crashloop", "HKCU", path});
    fcntl(child.out, F_SETFL, O_NONBLOCK);
    std::string pending;
    unsigned committed = 0;
    auto drain = [&] {
      char buf[4096];
      ssize_t got;
      while ((got = read(child.out, buf, sizeof buf)) > 0) pending.append(buf, static_cast<size_t>(got));
      for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1))
        committed = static_cast<unsigned>(std::stoul(pending.substr(0, eol)));
    };
    // Read along while it writes; then kill it after a random number of reads.
    const unsigned want = 1 + rng() % 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (committed < want && std::chrono::steady_clock::now() < deadline) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(committed, want) << "the writer stopped early";
    for (unsigned reads = rng() % 40, stored = 0; reads > 0 && !HasFailure(); --reads) {
      ExpectConsistent(path, committed, false, &stored);
      drain();
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    fcntl(child.out, F_SETFL, 0);
    drain();
    close(child.out);

    // Every write it saw succeed is there, and nothing is torn.
    unsigned stored = 0;
    ExpectConsistent(path, committed, true, &stored);
    EXPECT_LE(stored, committed + 1);
    // The lock died with the writer.
    HKEY key = Create(HKEY_CURRENT_USER, path.c_str());
    Set(key, "afterRound", REG_DWORD, Bytes(&round, 4));
    RegCloseKey(key);
    if (HasFailure()) break;
  }
}

class StderrCapture {
 public:
  StderrCapture() : path_(csptest::TestRoot() + "/stderr.txt") {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  std::string Finish() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    return csptest::ReadFile(path_);
  }

 private:
  std::string path_;
  int saved_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RegistryCorrupt, AMalformedFileIsReportedWithItsLineAndNeverRewritten) {
  const std::string good = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"a\"=\"1\"\n";
  struct Case {
    std::string text;
    unsigned line;
  } cases[] = {
      {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n", 1},
      {good + "\"b\"=\"unterminated\n", 5},
      {good + "\"b\"=dword:1234567890\n", 5},
      {good + "\"b\"=hex:01,zz,03\n", 5},
      {good + "\"b\"=hex:01,02,\\\n  03,4\n\"c\"=\"x\"\n", 5},
      {good + "\"b\"=\"bad \\q escape\"\n", 5},
      {good + "\"b\" \"c\"\n", 5},
      {good + "[HKEY_CURRENT_USER\\Software]\n", 5},
      {good + "[HKEY_LOCAL_MACHINE\\Software\n", 5},
      {"REGEDIT4\n\"orphan\"=\"1\"\n", 2},
      {good + "garbage\n", 5},
      {good + "\"b\"=hex(zz):00\n", 5},
  };
  const std::string path = WinSubRegistryHiveFile(HKEY_LOCAL_MACHINE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    csptest::WriteFile(path, c.text);
    Reread();
    StderrCapture capture;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, Data("1"), 1), ERROR_REGISTRY_CORRUPT);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "v", nullptr, nullptr, nullptr, &cb), ERROR_REGISTRY_CORRUPT);
    const std::string report = capture.Finish();
    EXPECT_EQ(Count(report, path + ":" + std::to_string(c.line) + ":"), 1u) << report;
    EXPECT_EQ(Count(report, "\n"), 1u) << report;
    EXPECT_EQ(csptest::ReadFile(path), c.text);
  }
  // Another hive is not affected, and a repaired file works again.
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Fine");
  RegCloseKey(user);
  csptest::WriteFile(path, good + "\r\n; a comment\r\n\"b\"=hex:01,02,\\\r\n  03\r\n");
  Reread();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\x", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "a").second, std::string("1\0", 2));
  EXPECT_EQ(Get(key, "b").second, "\x01\x02\x03");
  RegCloseKey(key);
}

}  // namespace
