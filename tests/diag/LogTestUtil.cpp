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

}  // namespace logtest
