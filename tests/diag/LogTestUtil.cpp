#include "LogTestUtil.h"

#include <filesystem>

#include "test_env.h"

namespace logtest {

std::string CwdConfigPath() { return csptest::TestRoot() + "/cwd/conf/msglog.cfg"; }

std::string LogFilePath() { return csptest::TestRoot() + "/tmp/tovra-orvikvx.log"; }

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void WriteConfig(const std::string& path, const std::string& text) { csptest::WriteFile(path, text); }

bool LogFileExists() { return std::filesystem::exists(LogFilePath()); }

std::vector<std::string> ReadLogLines() {
  std::vector<std::string> lines;
  if (!LogFileExists()) return lines;
  std::string text = csptest::ReadFile(LogFilePath());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

namespace {

bool ParseHex(const std::string& text, unsigned long* value) {
  if (text.empty() || text[0] == '0' || text.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
  *value = std::stoul(text, nullptr, 16);
  return true;
}

}  // namespace

bool ParseLogLine(const std::string& line, LogLine* parsed) {
  if (line.size() < 2 || line[0] != '[') return false;
  size_t space = line.find(' ');
  size_t dash = line.find('-', space);
  size_t close = line.find("] [", dash);
  if (space == std::string::npos || dash == std::string::npos || close == std::string::npos) return false;
  parsed->tag = line.substr(1, space - 1);
  if (!ParseHex(line.substr(space + 1, dash - space - 1), &parsed->pid) ||
      !ParseHex(line.substr(dash + 1, close - dash - 1), &parsed->tid)) {
    return false;
  }
  size_t timeAt = close + 3;
  if (line.size() < timeAt + 21 || line.compare(timeAt + 19, 2, "] ") != 0) return false;
  parsed->time = line.substr(timeAt, 19);
  const char pattern[] = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    bool digit = parsed->time[i] >= '0' && parsed->time[i] <= '9';
    if (pattern[i] == 'd' ? !digit : parsed->time[i] != pattern[i]) return false;
  }
  parsed->rest = line.substr(timeAt + 21);
  return true;
}

}  // namespace logtest
