#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "FirstAcquire.h"
#include "MsgLog.h"
#include "test_env.h"

namespace {

const char kVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

void SetProgramFilesDir(const std::string& value, DWORD cbData) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "ProgramFilesDir", 0, REG_SZ, (const BYTE*)value.data(), cbData), ERROR_SUCCESS);
  RegCloseKey(hKey);
}

void SetProgramFilesDir(const std::string& value) { SetProgramFilesDir(value, (DWORD)value.size() + 1); }

std::string FolderOfLength(size_t length) {
  std::string value = "Z:\\";
  value += std::string(length - value.size(), 'p');
  return value;
}

// Several threads make their first acquisition at once: the folder is read
// once and set once; a later change of the registry value changes nothing.
TEST(FirstAcquireTest, RunsOncePerProcessUnderConcurrentCalls) {
  SetProgramFilesDir("Z:\\Program Files");
  EXPECT_EQ(g_bFirstAcquire, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([] { RunFirstAcquireSetUp(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_bFirstAcquire, 0);
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, "Z:\\Program Files\\vxsrv");

  SetProgramFilesDir("Z:\\Elsewhere");
  RunFirstAcquireSetUp();
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, "Z:\\Program Files\\vxsrv");
}

TEST(FirstAcquireTest, MissingValueLeavesTheFolderUnset) {
  RunFirstAcquireSetUp();
  EXPECT_EQ(g_bFirstAcquire, 0);
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, "");
  SetProgramFilesDir("Z:\\Program Files");
  RunFirstAcquireSetUp();
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, "");
}

struct LengthCase {
  const char* name;
  size_t valueLength;  // characters of the value
  DWORD cbData;        // bytes stored (0: the value and its NUL)
  bool expectSet;
};

// The joined folder "<value>\vxsrv" must fit 260 bytes with its NUL;
// a value that does not leave room is not used at all.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

const LengthCase kLengthCases[] = {
    {"Fits", 253, 0, true},
    {"OneTooLong", 254, 0, false},
    {"FillsTheBufferWithNul", 259, 0, false},
    {"FillsTheBufferWithoutNul", 260, 260, false},
    {"LongerThanTheBuffer", 400, 0, false},
};

class FirstAcquireLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(FirstAcquireLengthTest, LongValues) {
  const LengthCase& c = GetParam();
  std::string value = FolderOfLength(c.valueLength);
  SetProgramFilesDir(value, c.cbData != 0 ? c.cbData : (DWORD)value.size() + 1);
  RunFirstAcquireSetUp();
  EXPECT_EQ(CMsgLog::GetInstance()->m_configDirectory, c.expectSet ? value + "\\vxsrv" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstAcquireLengthTest, testing::ValuesIn(kLengthCases),
                         [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

}  // namespace
