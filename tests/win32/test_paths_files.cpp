#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <share.h>
#include <shlwapi.h>
#include <windows.h>
#include <winsub_control.h>

#include "test_env.h"

namespace {

TEST(PathMapping, WindowsToLinux) {
  const struct {
    const char* windows;
    const char* linux;
  } cases[] = {
      {"Z:\\home\\a\\b.txt", "/home/a/b.txt"},
      {"z:\\home\\a", "/home/a"},
      {"Z:\\", "/"},
      {"Z:", "/"},
      {"Z:\\tmp\\\\tovra-orvikvx.log", "/tmp/tovra-orvikvx.log"},  // doubled separator reads as one
      {"Z:\\\\a\\\\\\b\\", "/a/b/"},
      {".\\conf\\msglog.cfg", "./conf/msglog.cfg"},  // relative: only the separators change
      {"lang\\tovra_csp", "lang/tovra_csp"},
      {"\\rooted\\x", "/rooted/x"},
      {"/already/linux", "/already/linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(winsub::LinuxPath(c.windows), c.linux) << c.windows;
}

TEST(PathMapping, LinuxToWindows) {
  const struct {
    const char* linux;
    const char* windows;
  } cases[] = {
      {"/home/a/b.txt", "Z:\\home\\a\\b.txt"},
      {"/", "Z:\\"},
      {"//srv//x/", "Z:\\srv\\x\\"},
      {"rel/x", "rel\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(winsub::WindowsPath(c.linux), c.windows) << c.linux;
  EXPECT_EQ(winsub::LinuxPath(winsub::WindowsPath("/home/a/b.txt")), "/home/a/b.txt");
  char small[4];
  EXPECT_EQ(WinSubWindowsPathFromLinux("/home/a", small, sizeof(small)), 9u);  // too small: length only
}

std::string TestFile(const char* name) { return csptest::TestRoot() + "/" + name; }

TEST(TextMode, WritingTurnsLfIntoCrLf) {
  std::string path = TestFile("out.log");
  FILE* f = _fsopen(winsub::WindowsPath(path).c_str(), "a", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  fprintf(f, "line one\nline two\n");
  fflush(f);
  EXPECT_EQ(csptest::ReadFile(path), "line one\r\nline two\r\n");  // on disk after the flush
  fclose(f);
  f = _fsopen(winsub::WindowsPath(path).c_str(), "a", _SH_DENYNO);  // appending keeps what is there
  ASSERT_NE(f, nullptr);
  fputs("three\n", f);
  fclose(f);
  EXPECT_EQ(csptest::ReadFile(path), "line one\r\nline two\r\nthree\r\n");
}

TEST(TextMode, ReadingDropsTheCrBeforeLfOnly) {
  std::string path = TestFile("in.txt");
  std::string raw = "a=1\r\nb=2\rc\r\r\nlast\r";
  std::string big(10000, 'x');  // crosses the stream's buffer with CR LF at the seam
  for (size_t i = 4095; i < big.size(); i += 4096) big[i] = '\r', big[i + 1] = '\n';
  csptest::WriteFile(path, raw + big);
  FILE* f = _fsopen(winsub::WindowsPath(path).c_str(), "r", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  std::string read;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) read.append(buffer, n);
  fclose(f);
  std::string expectedBig;
  for (size_t i = 0; i < big.size(); ++i) {
    if (big[i] == '\r' && i + 1 < big.size() && big[i + 1] == '\n') continue;
    expectedBig += big[i];
  }
  EXPECT_EQ(read, "a=1\nb=2\rc\r\nlast\r" + expectedBig);
}

TEST(TextMode, BinaryModeIsUntouched) {
  std::string path = TestFile("bin.dat");
  FILE* f = _fsopen(path.c_str(), "wb", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  fputs("x\ny\r\n", f);
  fclose(f);
  EXPECT_EQ(csptest::ReadFile(path), "x\ny\r\n");
  f = _fsopen(path.c_str(), "rb", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  char buffer[16] = {0};
  EXPECT_EQ(fread(buffer, 1, sizeof(buffer), f), 5u);
  fclose(f);
}

TEST(TextMode, FgetsReadsLines) {
  std::string path = TestFile("cfg.txt");
  csptest::WriteFile(path, "LOG_LEVEL=3\r\nTAG=CSP\r\n");
  FILE* f = _fsopen(winsub::WindowsPath(path).c_str(), "rt", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  char line[64];
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "LOG_LEVEL=3\n");
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "TAG=CSP\n");
  EXPECT_EQ(fgets(line, sizeof(line), f), nullptr);
  fclose(f);
}

TEST(TextMode, MissingFileAndBadModeFail) {
  EXPECT_EQ(_fsopen("Z:\\no\\such\\file", "r", _SH_DENYNO), nullptr);
  EXPECT_EQ(_fsopen(TestFile("x").c_str(), "q", _SH_DENYNO), nullptr);
}

TEST(Files, PathFileExists) {
  std::string path = TestFile("exists.txt");
  csptest::WriteFile(path, "x");
  EXPECT_TRUE(PathFileExistsA(winsub::WindowsPath(path).c_str()));
  EXPECT_TRUE(PathFileExistsA(winsub::WindowsPath(csptest::TestRoot()).c_str()));
  SetLastError(0);
  EXPECT_FALSE(PathFileExistsA(winsub::WindowsPath(path + ".gone").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(TempPath, PrivateTmpdirAsZPathWithBackslash) {
  std::string tmp = csptest::TestRoot() + "/tmp";  // the test main made it, mode 0700
  setenv("TMPDIR", tmp.c_str(), 1);
  char buffer[MAX_PATH];
  DWORD n = GetTempPathA(sizeof(buffer), buffer);
  std::string expected = winsub::WindowsPath(tmp) + "\\";
  ASSERT_EQ(n, expected.size());
  EXPECT_STREQ(buffer, expected.c_str());

  // Too small: the size needed with the NUL, buffer untouched.
  char small[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(GetTempPathA(sizeof(small), small), expected.size() + 1);
  EXPECT_EQ(small[0], '?');
  EXPECT_EQ(GetTempPathA((DWORD)expected.size(), buffer), expected.size() + 1);
  EXPECT_EQ(GetTempPathA(0, nullptr), expected.size() + 1);
}

TEST(TempPath, SharedFoldersAreNotUsed) {
  std::string shared = csptest::TestRoot() + "/shared";
  mkdir(shared.c_str(), 0777);
  chmod(shared.c_str(), 01777);  // like /tmp itself
  setenv("TMPDIR", shared.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  char buffer[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof(buffer), buffer), 0u);
  std::string linux = winsub::LinuxPath(buffer);
  EXPECT_EQ(linux, "/tmp/winsub-" + std::to_string(geteuid()) + "/");
  struct stat st;
  ASSERT_EQ(lstat(linux.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(DebugOutput, SilentUnlessCapturedAndKeepsLastError) {
  OutputDebugStringA("before capture");
  WinSubDebugOutputCapture(TRUE);
  SetLastError(1234);
  OutputDebugStringA("OnSignHash");
  OutputDebugStringA("not  CRYPT_NOHASHOID");
  EXPECT_EQ(GetLastError(), 1234u);
  WinSubDebugOutputCapture(FALSE);
  OutputDebugStringA("after capture");
  EXPECT_EQ(winsub::CapturedDebugOutput(), (std::vector<std::string>{"OnSignHash", "not  CRYPT_NOHASHOID"}));
}

TEST(DebugOutput, CopiedToStandardErrorWhenAsked) {
  setenv("WINSUB_DEBUG_OUTPUT", "stderr", 1);  // read at first use
  testing::internal::CaptureStderr();
  OutputDebugStringA("kovad GetUserDefaultLangID: 1028");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kovad GetUserDefaultLangID: 1028");
}

}  // namespace
