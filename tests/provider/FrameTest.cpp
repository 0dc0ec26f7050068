#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProviderHost.h"

namespace providertest {
namespace {

const DWORD kSentinel = 0x00C0FFEE;

class FrameTest : public testing::Test {
 protected:
  void SetUp() override { LoadProvider(&t); }

  HCRYPTPROV AcquireVerifyContext() {
    HCRYPTPROV h = 0;
    EXPECT_TRUE(t.CPAcquireContext(&h, NULL, CRYPT_VERIFYCONTEXT, NULL)) << std::hex << GetLastError();
    return h;
  }

  CRYPTOHOST_CP_TABLE t;
};

TEST_F(FrameTest, ExportsExactlyTheEntryPoints) {
  std::set<std::string> expected;
  for (DWORD i = 0; i < CRYPTOHOST_ENTRY_POINT_COUNT; ++i) expected.insert(CryptoHostEntryPointName(i));
  ASSERT_EQ(expected.size(), 23u);

  std::set<std::string> exported;
  std::string command = "nm -D --defined-only '" + ModulePath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  while (fgets(line, sizeof(line), pipe) != NULL) {
    char type[8], name[400];
    if (sscanf(line, "%*s %7s %399s", type, name) == 2) exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(exported, expected);

  void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  for (DWORD i = 0; i < CRYPTOHOST_ENTRY_POINT_COUNT; ++i) {
    void* symbol = dlsym(module, CryptoHostEntryPointName(i));
    EXPECT_NE(symbol, nullptr) << CryptoHostEntryPointName(i);
    EXPECT_EQ(symbol, reinterpret_cast<void*>(CryptoHostEntryPoint(&t, i))) << CryptoHostEntryPointName(i);
  }
  dlclose(module);
}

// Log off (no configuration) and on: the code is the same, the last error is
// the code, and with the log on each refusal leaves one report line.
class UnknownHandleTest : public FrameTest, public testing::WithParamInterface<bool> {};

TEST_P(UnknownHandleTest, EveryLookupRefusesHandlesNeverHandedOut) {
  bool logOn = GetParam();
  if (logOn) csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
  const HCRYPTPROV handles[] = {0, 0x7777, (HCRYPTPROV)1 << 32, ((HCRYPTPROV)5 << 32) | 0x3039};
  size_t expectedLines = 0;
  for (const EntryCall& entry : LookupEntryPoints()) {
    for (HCRYPTPROV h : handles) {
      SCOPED_TRACE(testing::Message() << entry.name << " with handle 0x" << std::hex << h);
      SetLastError(kSentinel);
      EXPECT_FALSE(entry.call(t, h));
      EXPECT_EQ(GetLastError(), entry.notFoundCode);
      if (logOn) {
        std::vector<std::string> lines = logtest::ReadLogLines();
        ASSERT_EQ(lines.size(), ++expectedLines);
        char text[32];
        snprintf(text, sizeof(text), "CSP return 0x%08X", entry.notFoundCode);
        EXPECT_THAT(lines.back(), testing::EndsWith(std::string("ERR: >> ") + text));
      }
    }
  }
  if (!logOn) {
    EXPECT_TRUE(logtest::ReadLogLines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Log, UnknownHandleTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// What each operation answers a verification context without a container,
// twice (the second time on the handle with other upper 32 bits): its own
// result and code, never the frame's code for an unknown handle.
TEST_F(FrameTest, FoundHandlesReachTheirOperationUntilReleased) {
  struct Answer {
    BOOL ok;
    DWORD code;  // when not ok
  };
  const Answer kOk = {TRUE, 0};
  const Answer kNoContainer = {FALSE, (DWORD)NTE_FAIL};
  const std::map<std::string, std::vector<Answer>> expected = {
      {"CPGetProvParam", {kOk, kOk}},
      {"CPEncrypt", {kNoContainer, kNoContainer}},
      {"CPDecrypt", {kNoContainer, kNoContainer}},
      {"CPCreateHash", {kOk, kOk}},
      {"CPHashData", {kOk, kOk}},
      // The value is fixed by the first call.
      {"CPSetHashParam", {kOk, {FALSE, (DWORD)NTE_BAD_HASH_STATE}}},
      {"CPGetHashParam", {kOk, kOk}},
      {"CPDestroyHash", {kOk, kOk}},
      {"CPSignHash", {kNoContainer, kNoContainer}},
      {"CPVerifySignature", {kNoContainer, kNoContainer}},
      {"CPVerifySignature(exchange pair)", {kNoContainer, kNoContainer}},
      {"CPGenKey", {kNoContainer, kNoContainer}},
      {"CPDestroyKey", {kNoContainer, kNoContainer}},
      {"CPSetKeyParam", {kNoContainer, kNoContainer}},
      {"CPGetKeyParam", {kNoContainer, kNoContainer}},
      {"CPExportKey", {kNoContainer, kNoContainer}},
      // The blob's first bytes are those the PP_ENUMALGS answers left.
      {"CPImportKey", {{FALSE, (DWORD)NTE_BAD_VER}, {FALSE, (DWORD)NTE_BAD_VER}}},
      {"CPGetUserKey", {kNoContainer, kNoContainer}},
      {"CPDeriveKey", {kNoContainer, kNoContainer}},
      {"CPGenRandom", {kNoContainer, kNoContainer}},
  };
  HCRYPTPROV h = AcquireVerifyContext();
  EXPECT_EQ(h, 1u);
  size_t checked = 0;
  for (const EntryCall& entry : LookupEntryPoints()) {
    if (std::string(entry.name) == "CPReleaseContext") continue;
    // A context whose slot is not in the slot table refuses provider
    // settings with the code of an unknown handle itself.
    if (std::string(entry.name) == "CPSetProvParam") continue;
    auto answers = expected.find(entry.name);
    ASSERT_NE(answers, expected.end()) << entry.name;
    ++checked;
    const HCRYPTPROV aliases[] = {h, h | ((HCRYPTPROV)0xFFFF << 32)};
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << entry.name << " call " << i + 1);
      SetLastError(kSentinel);
      BOOL ok = entry.call(t, aliases[i]);
      EXPECT_EQ(ok, answers->second[i].ok);
      if (!ok) {
        EXPECT_EQ(GetLastError(), answers->second[i].code);
      }
    }
  }
  EXPECT_EQ(checked, expected.size());

  EXPECT_TRUE(t.CPReleaseContext(h, 0));
  for (const EntryCall& entry : LookupEntryPoints()) {
    SCOPED_TRACE(entry.name);
    SetLastError(kSentinel);
    EXPECT_FALSE(entry.call(t, h));
    EXPECT_EQ(GetLastError(), entry.notFoundCode);
  }
}

TEST_F(FrameTest, GenKeyRefusedFlagsWinOverTheHandle) {
  HCRYPTPROV found = AcquireVerifyContext();
  HCRYPTKEY key = 0;
  const DWORD refused[] = {0x14, 0x40, 0x08, 0x8000, 0x20, 0x04000014, 0xFFFF0000 | 0x100};
  for (DWORD flags : refused) {
    for (HCRYPTPROV h : {(HCRYPTPROV)0, (HCRYPTPROV)0x7777, found}) {
      SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags << " handle " << h);
      SetLastError(kSentinel);
      EXPECT_FALSE(t.CPGenKey(h, 0x6601, flags, &key));
      EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_FLAGS);
    }
  }
  const DWORD accepted[] = {0, 0x04000001, 0x1 | 0x2 | 0x4, 0x10, 0xFFFF0000};
  for (DWORD flags : accepted) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
    SetLastError(kSentinel);
    EXPECT_FALSE(t.CPGenKey(0x7777, 0x6601, flags, &key));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  }
}

TEST_F(FrameTest, HashSessionKeyAcceptsAnything) {
  HCRYPTPROV found = AcquireVerifyContext();
  for (HCRYPTPROV h : {(HCRYPTPROV)0, (HCRYPTPROV)0x7777, found, ~(HCRYPTPROV)0}) {
    SetLastError(kSentinel);
    EXPECT_TRUE(t.CPHashSessionKey(h, 0xDEAD, 0xBEEF, 0xFFFFFFFF));
    EXPECT_TRUE(t.CPHashSessionKey(h, 0, 0, 0));
    EXPECT_EQ(GetLastError(), kSentinel);
  }
}

TEST_F(FrameTest, FailedAcquisitionLeavesNoContext) {
  csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=error\n");
  HCRYPTPROV h = 0x1234;
  SetLastError(kSentinel);
  EXPECT_FALSE(t.CPAcquireContext(&h, "a container", 0, NULL));
  DWORD code = GetLastError();
  EXPECT_NE(code, kSentinel);
  EXPECT_EQ(h, (HCRYPTPROV)0xFFFFFFFFu);

  // The failed acquisition had handle 1.
  DWORD len = 0;
  EXPECT_FALSE(t.CPGetProvParam(1, 1, NULL, &len, 0));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
  EXPECT_EQ(AcquireVerifyContext(), 2u);
}

TEST_F(FrameTest, HandlesThroughTheCryptoApi) {
  HCRYPTPROV h1 = 0, h2 = 0;
  ASSERT_TRUE(CryptAcquireContextA(&h1, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(h1, 1u);
  EXPECT_TRUE(CryptReleaseContext(h1, 0));
  ASSERT_TRUE(CryptAcquireContextA(&h2, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT));
  EXPECT_EQ(h2, 2u);
  EXPECT_TRUE(CryptReleaseContext(h2, 0));
}

// A fresh module after an unload: the locks and the table are new, so the
// handles start at 1 again. Contexts acquired through the raw entry points
// are the test's to release: until then the provider's slot monitor keeps
// the module loaded, as a thread of a Windows DLL that holds it would.
TEST_F(FrameTest, UnloadAndReload) {
  HCRYPTPROV h1 = AcquireVerifyContext(), h2 = AcquireVerifyContext();
  EXPECT_EQ(h1, 1u);
  EXPECT_EQ(h2, 2u);
  EXPECT_TRUE(t.CPReleaseContext(h1, 0));
  EXPECT_TRUE(t.CPReleaseContext(h2, 0));
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  EXPECT_FALSE(ModuleLoaded());
  LoadProvider(&t);
  EXPECT_EQ(AcquireVerifyContext(), 1u);
}

// The first acquisition points the log at "vxsrv" under the program-files
// folder; without the value the log stays with the current folder.
TEST_F(FrameTest, LogConfigurationUnderProgramFiles) {
  std::string pf = csptest::TestRoot() + "/pf";
  SetProgramFilesDir(WindowsPath(pf));
  csptest::WriteFile(pf + "/vxsrv/conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n");
  csptest::WriteFile(CwdConfigPath(), "CSP=none\n");
  AcquireVerifyContext();
  EXPECT_FALSE(t.CPDestroyKey(0x7777, 1));
  EXPECT_EQ(CountReturnReports(), 1u);
}

TEST_F(FrameTest, MissingProgramFilesLeavesTheLogUnderTheCurrentFolder) {
  csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  EXPECT_EQ(AcquireVerifyContext(), 1u);
  EXPECT_FALSE(t.CPDestroyKey(0x7777, 1));
  EXPECT_EQ(CountReturnReports(), 1u);
}

TEST_F(FrameTest, ProgramFilesIsReadByTheFirstAcquisitionOnly) {
  AcquireVerifyContext();
  std::string pf = csptest::TestRoot() + "/pf";
  SetProgramFilesDir(WindowsPath(pf));
  csptest::WriteFile(pf + "/vxsrv/conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n");
  AcquireVerifyContext();
  EXPECT_FALSE(t.CPDestroyKey(0x7777, 1));
  EXPECT_TRUE(logtest::ReadLogLines().empty());
}

}  // namespace
}  // namespace providertest
