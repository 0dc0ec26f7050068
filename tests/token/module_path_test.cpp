// The module path of the code's own file, the loader's library path built
// from it, and code-page conversion.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "ModulePath.h"
#include "Pkcs11.h"
#include "token_test_util.h"
#include "winsub_control.h"

namespace {

TEST(ModulePathTest, FindsItsOwnFileAsADrivePath) {
  std::string path;
  ASSERT_TRUE(GetModulePathFromAddress(reinterpret_cast<const void*>(&GetModulePathFromAddress), path));
  EXPECT_EQ(path, tokentest::ToWindowsPath(tokentest::OwnExecutable()));
}

TEST(ModulePathTest, FindsTheProviderModuleFromAnAddressInIt) {
  const std::string provider = std::string(CSP_BIN_DIR) + "/orvxcsp.dll";
  void* module = dlopen(provider.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  void* entryPoint = dlsym(module, "CPAcquireContext");
  ASSERT_NE(entryPoint, nullptr);
  std::string path;
  ASSERT_TRUE(GetModulePathFromAddress(entryPoint, path));
  EXPECT_EQ(path, tokentest::ToWindowsPath(provider));
}

// A path longer than the 260-byte buffer comes back cut to 259 characters
// and ended, the rest of the buffer never overrun.
TEST(ModulePathTest, LongPathIsCutWithinTheBuffer) {
  char cwd[PATH_MAX] = {0};
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string folder = cwd;
  while (folder.size() < 300) {
    folder += "/folder_with_a_long_name_0123456789";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  const std::string copy = folder + "/orvxcsp.dll";
  std::ifstream in(std::string(CSP_BIN_DIR) + "/orvxcsp.dll", std::ios::binary);
  std::ofstream out(copy, std::ios::binary);
  out << in.rdbuf();
  out.close();
  ASSERT_TRUE(out);

  void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  std::string path;
  ASSERT_TRUE(GetModulePathFromAddress(dlsym(module, "CPAcquireContext"), path));
  EXPECT_EQ(path, tokentest::ToWindowsPath(copy).substr(0, MAX_PATH - 1));
}

TEST(ModulePathTest, AddressInNoModuleFails) {
  std::unique_ptr<int[]> heap(new int[64]);
  std::string path = "left over";
  EXPECT_FALSE(GetModulePathFromAddress(heap.get(), path));
  EXPECT_TRUE(path.empty());
  path = "left over";
  EXPECT_FALSE(GetModulePathFromAddress(nullptr, path));
  EXPECT_TRUE(path.empty());
}

TEST(ModulePathTest, FailsWhenTheSystemCannotNameTheFile) {
  for (bool virtualQueryFails : {true, false}) {
    WinSubSetModuleQueryFails(virtualQueryFails, !virtualQueryFails);
    std::string path = "left over";
    EXPECT_FALSE(GetModulePathFromAddress(reinterpret_cast<const void*>(&GetModulePathFromAddress), path));
    EXPECT_TRUE(path.empty());
  }
  WinSubSetModuleQueryFails(FALSE, FALSE);
}

TEST(LibraryPathTest, FolderOfTheModulePlusTheLibraryName) {
  struct {
    const char* modulePath;
    const char* libraryPath;  // null: refused
  } cases[] = {
      {"Z:\\opt\\csp\\orvxcsp.dll", "Z:\\opt\\csp\\tovrap11.dll"},
      {"Z:\\orvxcsp.dll", "Z:\\tovrap11.dll"},
      {"\\x", "\\tovrap11.dll"},
      {"Z:/opt/csp/orvxcsp.dll", nullptr},
      {"orvxcsp.dll", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char buffer[MAX_PATH];
    memset(buffer, 'q', sizeof(buffer));
    bool ok = CPkcs11::MakeLibraryPath(c.modulePath, buffer, sizeof(buffer));
    EXPECT_EQ(ok, c.libraryPath != nullptr) << (c.modulePath ? c.modulePath : "(null)");
    EXPECT_STREQ(buffer, c.libraryPath ? c.libraryPath : "");
  }
}

TEST(LibraryPathTest, ResultThatDoesNotFitIsRefusedWithinTheBuffer) {
  const size_t kSize = 40;
  const std::string name = "\\tovrap11.dll";  // what the folder gets
  for (size_t folderLength : {kSize - name.size() - 2, kSize - name.size() - 1, kSize - name.size(), kSize + 10}) {
    std::string modulePath = std::string(folderLength, 'f') + "\\m.dll";
    std::unique_ptr<char[]> guarded(new char[kSize + 8]);
    memset(guarded.get(), 'q', kSize + 8);
    bool fits = folderLength + name.size() + 1 <= kSize;
    EXPECT_EQ(CPkcs11::MakeLibraryPath(modulePath.c_str(), guarded.get(), kSize), fits) << folderLength;
    EXPECT_EQ(std::string(guarded.get()), fits ? std::string(folderLength, 'f') + name : std::string());
    for (size_t i = kSize; i < kSize + 8; ++i) EXPECT_EQ(guarded[i], 'q') << "written past the buffer";
  }
}

TEST(ConvertCodePageTest, Cases) {
  struct {
    std::string text;
    UINT from, to;
    std::string expected;
  } cases[] = {
      {"", CP_ACP, CP_ACP, ""},
      {std::string("a\0b", 3), CP_ACP, CP_ACP, std::string("a\0b", 3)},
      {"plain text", CP_ACP, CP_ACP, "plain text"},
      {"", CP_ACP, CP_UTF8, ""},
      {std::string("ab\0cd", 5), CP_ACP, CP_UTF8, "ab"},
      {"plain text", CP_ACP, CP_UTF8, "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertCodePage(c.text, c.from, c.to), c.expected);
}

}  // namespace
