#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

#include "LogTestUtil.h"
#include "MsgLog.h"
#include "test_env.h"

namespace {

const int kThreads = 8;
const int kReportsPerThread = 100;

// Every line belongs to one report: the thread id in its prefix is that of
// the thread whose text it carries, and no line is torn or doubled.
TEST(MsgLogConcurrencyTest, ReportsFromManyThreadsNeverMix) {
  logtest::WriteConfig(logtest::CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  std::vector<DWORD> threadIds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &threadIds] {
      threadIds[t] = GetCurrentThreadId();
      for (int i = 0; i < kReportsPerThread; ++i) {
        SetLastError((DWORD)(t * 1000 + i));
        CMsgLog::ReportError("thread %d report %d %s", t, i, std::string(200, (char)('a' + t)).c_str());
        EXPECT_EQ(GetLastError(), (DWORD)(t * 1000 + i));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::string> lines = logtest::ReadLogLines();
  ASSERT_EQ(lines.size(), (size_t)(kThreads * kReportsPerThread));
  std::map<int, int> nextReport;
  for (const std::string& text : lines) {
    logtest::LogLine parsed;
    ASSERT_TRUE(logtest::ParseLogLine(text, &parsed)) << text;
    EXPECT_EQ(parsed.tag, "CSP");
    int t = -1, i = -1;
    char letters[300] = {0};
    ASSERT_EQ(sscanf(parsed.rest.c_str(), "ERR: >> thread %d report %d %299s", &t, &i, letters), 3) << text;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(parsed.tid, threadIds[t]);
    EXPECT_EQ(i, nextReport[t]++);
    EXPECT_EQ(std::string(letters), std::string(200, (char)('a' + t)));
  }
}

// Reports that look for the configuration while the folder is being set
// read it under the log's lock.
TEST(MsgLogConcurrencyTest, ConfigFolderSetWhileReportsLookForTheFile) {
  std::string folder = csptest::TestRoot() + "/pf/vxsrv";
  logtest::WriteConfig(folder + "/conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n");
  std::atomic<bool> stop(false);
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t) {
    reporters.emplace_back([&stop] {
      while (!stop.load()) CMsgLog::ReportError("CSP return 0x%08X", 0x80090020u);
    });
  }
  CMsgLog::GetInstance()->SetConfigDirectory(logtest::WindowsPath(folder).c_str());
  // Once the folder is set some report finds the file.
  for (int i = 0; i < 5000 && !logtest::LogFileExists(); ++i) Sleep(1);
  stop.store(true);
  for (auto& thread : reporters) thread.join();
  EXPECT_TRUE(logtest::LogFileExists());
  EXPECT_FALSE(CMsgLog::GetInstance()->m_bConfigToLoad);
}

}  // namespace
