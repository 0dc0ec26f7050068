// Helpers for tests of the diagnostic log: where the test process's
// configuration and log file lie, and how to read the log back.
#pragma once

#include <string>
#include <vector>

namespace logtest {

// "conf\msglog.cfg" under the current folder of the test process.
std::string CwdConfigPath();
// The log file in the test process's temporary folder.
std::string LogFilePath();
// Windows form (Z:\...) of an absolute Linux path.
std::string WindowsPath(const std::string& linuxPath);

void WriteConfig(const std::string& path, const std::string& text);
// Lines of the log file, each without its CR LF; empty when there is no file.
std::vector<std::string> ReadLogLines();
bool LogFileExists();

// A report line "[TAG PID-TID] [YYYY-MM-DD HH:MM:SS] rest", ids in upper-case
// hexadecimal without leading zeros.
struct LogLine {
  std::string tag;
  unsigned long pid = 0;
  unsigned long tid = 0;
  std::string time;
  std::string rest;
};
bool ParseLogLine(const std::string& line, LogLine* parsed);

}  // namespace logtest
