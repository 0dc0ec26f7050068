#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "LogTestUtil.h"
#include "MsgLog.h"
#include "test_env.h"
#include "winsub_control.h"

using logtest::ReadLogLines;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using namespace std::string_literals;

namespace {

const DWORD kSentinel = 0x00C0FFEE;
const char kReportText[] = "CSP return 0x80090001";

std::vector<std::string> DebuggerMessages() {
  std::vector<std::string> messages;
  for (DWORD i = 0; i < WinSubDebugOutputCount(); ++i) {
    char buffer[1024];
    WinSubDebugOutputMessage(i, buffer, sizeof(buffer));
    messages.push_back(buffer);
  }
  return messages;
}

// Makes one report as every report site does and checks that the caller's
// last error survives it.
void Report() {
  SetLastError(kSentinel);
  CMsgLog::ReportError("CSP return 0x%08X", 0x80090001u);
  EXPECT_EQ(GetLastError(), kSentinel);
}

struct ConfigCase {
  const char* name;
  std::string config;
  const char* expectedLine;  // suffix of the one line written, or NULL for none
  DWORD cspLevel;            // configured level of "CSP", 0 when undefined
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

const ConfigCase kConfigCases[] = {
    {"FileAndInfo", "LOG_TO_FILE\nCSP=info\n", kReportText, 0x1},
    {"CrLfLines", "LOG_TO_FILE\r\nCSP=info\r\n", kReportText, 0x1},
    {"KeyAndValueCutAtBlank", "LOG_TO_FILE\nCSP = warning ; comment\n", kReportText, 0x10},
    {"LeadingBlanksCommentsEmpty", "  # LOG_TO_FILE\n;x\n\n \t LOG_TO_FILE\n\tCSP\t=error\n", kReportText, 0x100},
    {"SwitchWithTrailingBlankIsNothing", "LOG_TO_FILE \nCSP=info\n", NULL, 0x1},
    {"SwitchWithValueIsATag", "LOG_TO_FILE=1\nCSP=info\n", NULL, 0x1},
    {"CapitalisedWordTakesDefaultNone", "LOG_TO_FILE\nCSP=Info\n", NULL, 0x1000},
    {"DefaultLevelAnywhere", "LOG_TO_FILE\nCSP=Info\nLOG_DEFAULT_LEVEL=error\n", kReportText, 0x100},
    {"DefaultLevelBefore", "LOG_DEFAULT_LEVEL=warning\nLOG_TO_FILE\nCSP=\n", kReportText, 0x10},
    {"LastNonZeroDefaultWins", "LOG_DEFAULT_LEVEL=info\nLOG_DEFAULT_LEVEL=none\nLOG_DEFAULT_LEVEL=bad\nCSP=x\nLOG_TO_FILE\n",
     NULL, 0x1000},
    {"LaterLineReplacesEarlier", "LOG_TO_FILE\nCSP=info\nCSP=none\n", NULL, 0x1000},
    {"TagsAreCaseSensitive", "LOG_TO_FILE\ncsp=info\n", NULL, 0},
    {"UndefinedTagWarning", "LOG_TO_FILE\nSHOW_UNDEFINED_TAGNAME\nOTHER=info\n", "WRN: Undefined tag: [CSP].", 0},
    {"StdoutAndFunctionCallWriteNothing", "LOG_TO_STDOUT\nLOG_FUNCTION_CALL\nCSP=info\n", NULL, 0x1},
    {"NoOutputSwitch", "CSP=info\n", NULL, 0x1},
    // A NUL is a byte of its line, which still ends at its own LF: the value
    // "info", NUL, "x" is no level word, and the next line's switch holds.
    {"NulByteEndsNoLine", "CSP=info\0x\nLOG_TO_FILE\nLOG_DEFAULT_LEVEL=error\n"s, kReportText, 0x100},
    {"OverLongLines",
     "LOG_TO_FILE\n#" + std::string(9000, 'c') + "\nCSP=info " + std::string(9000, 'x') + "\n" + std::string(5000, 'T') +
         "=info\n",
     kReportText, 0x1},
};

class MsgLogConfigTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(MsgLogConfigTest, ReadsTheConfiguration) {
  const ConfigCase& c = GetParam();
  logtest::WriteConfig(logtest::CwdConfigPath(), c.config);

  Report();

  CMsgLog* log = CMsgLog::GetInstance();
  EXPECT_FALSE(log->m_bConfigToLoad);
  std::vector<std::string> lines = ReadLogLines();
  if (c.expectedLine == NULL) {
    EXPECT_FALSE(logtest::LogFileExists()) << (lines.empty() ? "" : lines[0]);
  } else {
    EXPECT_THAT(lines, ElementsAre(EndsWith(c.expectedLine)));
  }
  auto found = log->m_tagLevels.find("CSP");
  EXPECT_EQ(found == log->m_tagLevels.end() ? 0u : found->second, c.cspLevel);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgLogConfigTest, testing::ValuesIn(kConfigCases),
                         [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST(MsgLogTest, SwitchesOnlyEverTurnOn) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_STDOUT\nLOG_FUNCTION_CALL\nLOG_TO_DBGVIEW\nCSP=info\n");
  Report();
  CMsgLog* log = CMsgLog::GetInstance();
  EXPECT_TRUE(log->m_bLogToStdout);
  EXPECT_TRUE(log->m_bLogFunctionCall);
  EXPECT_TRUE(log->m_bLogToDbgView);
  EXPECT_FALSE(log->m_bLogToFile);
  EXPECT_FALSE(log->m_bShowUndefinedTagName);
}

TEST(MsgLogTest, DebuggerOutputCarriesTheLineAndALineFeed) {
  WinSubDebugOutputCapture(TRUE);
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_DBGVIEW\nLOG_TO_FILE\nCSP=info\n");
  Report();
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(DebuggerMessages(), ElementsAre(lines[0] + "\n"));
}

TEST(MsgLogTest, UndefinedTagWarningToTheDebugger) {
  WinSubDebugOutputCapture(TRUE);
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_DBGVIEW\nSHOW_UNDEFINED_TAGNAME\n");
  Report();
  Report();
  EXPECT_THAT(DebuggerMessages(), ElementsAre("WRN: Undefined tag: [CSP].\n", "WRN: Undefined tag: [CSP].\n"));
  EXPECT_FALSE(logtest::LogFileExists());
}

// Without a clock the report says so and still goes out, with a zero time.
TEST(MsgLogTest, NoLocalTime) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  WinSubSetLocalTimeFails(TRUE);
  Report();
  WinSubSetLocalTimeFails(FALSE);
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "MSGLOG:: Can not get time.");
  EXPECT_THAT(lines[1], testing::HasSubstr("] [0000-00-00 00:00:00] ERR: >> CSP return 0x80090001"));
}

TEST(MsgLogTest, LineFormatAndCrLfOnDisk) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  Report();
  Report();

  std::string raw = csptest::ReadFile(logtest::LogFilePath());
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 2u) << raw;
  EXPECT_EQ(raw, lines[0] + "\r\n" + lines[1] + "\r\n");

  logtest::LogLine parsed;
  ASSERT_TRUE(logtest::ParseLogLine(lines[0], &parsed)) << lines[0];
  EXPECT_EQ(parsed.tag, "CSP");
  EXPECT_EQ(parsed.pid, GetCurrentProcessId());
  EXPECT_EQ(parsed.tid, GetCurrentThreadId());
  EXPECT_EQ(parsed.rest, "ERR: >> CSP return 0x80090001");
}

TEST(MsgLogTest, LevelPrefixes) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  Report();  // loads the configuration
  CMsgLog* log = CMsgLog::GetInstance();
  const struct {
    DWORD level;
    const char* message;
  } cases[] = {{0x100, "ERR: >> text"}, {0x10, "WRN: text"}, {0x1, "text"}, {0x1000, "text"}};
  for (const auto& c : cases) {
    log->m_tag = "TAG";
    log->m_level = c.level;
    log->Log("%s", "text");
  }
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    logtest::LogLine parsed;
    ASSERT_TRUE(logtest::ParseLogLine(lines[i + 1], &parsed)) << lines[i + 1];
    EXPECT_EQ(parsed.tag, "TAG");
    EXPECT_EQ(parsed.rest, cases[i].message);
  }
}

TEST(MsgLogTest, LongMessagesAreCutAt511) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  std::string longArg(100000, 'a');
  SetLastError(kSentinel);
  CMsgLog::ReportError("%s", longArg.c_str());
  CMsgLog::ReportError("%s%s", std::string(400, 'b').c_str(), std::string(400, 'c').c_str());
  EXPECT_EQ(GetLastError(), kSentinel);

  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.size(), 511u);
  }
  EXPECT_THAT(lines[1], EndsWith("c"));
}

TEST(MsgLogTest, EmptyFormatWritesNothing) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  const char* empty = "";
  CMsgLog::ReportError(empty, 0);
  EXPECT_FALSE(logtest::LogFileExists());
}

TEST(MsgLogTest, NothingWithoutConfigurationAndEachReportRetries) {
  WinSubDebugOutputCapture(TRUE);
  Report();
  EXPECT_EQ(WinSubDebugOutputCount(), 0u);
  EXPECT_TRUE(CMsgLog::GetInstance()->m_bConfigToLoad);
  EXPECT_FALSE(logtest::LogFileExists());

  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  Report();
  EXPECT_THAT(ReadLogLines(), ElementsAre(EndsWith(kReportText)));
}

TEST(MsgLogTest, ConfigurationIsReadOncePerProcess) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  Report();
  logtest::WriteConfig(logtest::CwdConfigPath(), "CSP=none\n");
  Report();
  std::filesystem::remove(logtest::CwdConfigPath());
  Report();
  EXPECT_EQ(ReadLogLines().size(), 3u);
}

TEST(MsgLogTest, ConfigurationUnderTheConfiguredFolder) {
  std::string folder = csptest::TestRoot() + "/pf/vxsrv";
  logtest::WriteConfig(folder + "/conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n");
  logtest::WriteConfig(logtest::CwdConfigPath(), "CSP=none\n");
  CMsgLog::GetInstance()->SetConfigDirectory(logtest::WindowsPath(folder).c_str());
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, logtest::WindowsPath(folder));
  Report();
  EXPECT_EQ(ReadLogLines().size(), 1u);
}

TEST(MsgLogTest, ConfigurationThatIsAFolderIsNotRead) {
  std::filesystem::create_directories(logtest::CwdConfigPath());
  Report();
  EXPECT_FALSE(logtest::LogFileExists());
  EXPECT_TRUE(CMsgLog::GetInstance()->m_bConfigToLoad);

  std::filesystem::remove(logtest::CwdConfigPath());
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  Report();
  EXPECT_EQ(ReadLogLines().size(), 1u);
}

TEST(MsgLogTest, UnreadableConfigurationIsNotRead) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  chmod(logtest::CwdConfigPath().c_str(), 0);
  if (access(logtest::CwdConfigPath().c_str(), R_OK) == 0) GTEST_SKIP() << "file permissions do not bind this user";
  Report();
  EXPECT_FALSE(logtest::LogFileExists());
  EXPECT_TRUE(CMsgLog::GetInstance()->m_bConfigToLoad);
}

TEST(MsgLogTest, TemporaryFolderWithoutRoomLosesTheFileLine) {
  // A private temporary folder whose Windows path leaves less than the file
  // name's length of the 260 characters.
  std::string deep = csptest::TestRoot() + "/tmp";
  while (logtest::WindowsPath(deep).size() < 250) deep += "/dddddddddd";
  std::filesystem::create_directories(deep);
  chmod(deep.c_str(), 0700);
  setenv("TMPDIR", deep.c_str(), 1);
  char tempPath[MAX_PATH];
  DWORD len = GetTempPathA(MAX_PATH, tempPath);
  if (len == 0 || len >= MAX_PATH) GTEST_SKIP() << "the temporary folder substitute refuses such a path";
  ASSERT_GT(len + strlen("\\tovra-orvikvx.log"), (size_t)MAX_PATH - 1);

  WinSubDebugOutputCapture(TRUE);
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nLOG_TO_DBGVIEW\nCSP=info\n");
  Report();
  EXPECT_EQ(WinSubDebugOutputCount(), 1u) << "the debugger output does not depend on the file";
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(csptest::TestRoot() + "/tmp")) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 0u);
}

// An object destroyed after the log (built before it) may still report from
// its destructor at exit: the report is dropped, nothing crashes.
TEST(MsgLogTest, ReportAfterTheLogIsGoneIsDropped) {
  EXPECT_EXIT(
      {
        struct LateReporter {
          ~LateReporter() {
            SetLastError(kSentinel);
            CMsgLog::ReportError("CSP return 0x%08X", 0x80090001u);
            fprintf(stderr, GetLastError() == kSentinel ? "dropped" : "changed");
          }
        };
        static LateReporter reporter;
        logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
        CMsgLog::ReportError("CSP return 0x%08X", 0x80090001u);
        exit(0);
      },
      testing::ExitedWithCode(0), "dropped");
}

TEST(MsgLogTracerTest, NamesAndCuts) {
  const struct {
    const char* tag;
    const char* name;
    std::string expectedName;
    std::string expectedTag;
  } cases[] = {
      {"CSP", "CPAcquireContext()", "CPAcquireContext()", "CSP"},
      {"CSP", NULL, "Function_Name_Not_Define", "CSP"},
      {"CSP", "", "Function_Name_Not_Define", "CSP"},
  };
  for (const auto& c : cases) {
    CMsgLogFuncInOut tracer(c.tag, c.name);
    EXPECT_EQ(std::string(tracer.m_functionName), c.expectedName);
    EXPECT_EQ(std::string(tracer.m_tag), c.expectedTag);
  }
  std::string longName(300, 'n'), longTag(100, 't');
  CMsgLogFuncInOut tracer(longTag.c_str(), longName.c_str());
  EXPECT_EQ(std::string(tracer.m_functionName), std::string(127, 'n'));
  EXPECT_EQ(std::string(tracer.m_tag), std::string(63, 't'));
}

}  // namespace
