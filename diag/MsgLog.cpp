#include "MsgLog.h"

#include <share.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "CsLock.h"
#include "TextLine.h"

namespace {

const char kReportTag[] = "CSP";
const char kConfigFolder[] = "\\conf\\msglog.cfg";
const char kLogFileName[] = "\\tovra-orvikvx.log";
const char kNoTimeText[] = "0000-00-00 00:00:00";

// The text into a buffer of size bytes, cut to fit and always ended.
void CopyCut(char* buffer, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// Set when the instance is destroyed at unload: a report made later, from the
// destructor of another process-wide object, is dropped.
std::atomic<bool> g_bLogDestroyed(false);

DWORD LevelFromWord(const std::string& word) {
  if (word == "none") return MSGLOG_LEVEL_NONE;
  if (word == "error") return MSGLOG_LEVEL_ERROR;
  if (word == "warning") return MSGLOG_LEVEL_WARNING;
  if (word == "info") return MSGLOG_LEVEL_INFO;
  return 0;
}

}  // namespace

CMsgLog::CMsgLog()
    : m_level(MSGLOG_LEVEL_NONE),
      m_lineBuffer(),
      m_bEnabled(true),
      m_bConfigToLoad(true),
      m_bLogToFile(false),
      m_bLogToStdout(false),
      m_bLogToDbgView(false),
      m_bLogFunctionCall(false),
      m_bShowUndefinedTagName(false) {
  InitializeCriticalSection(&m_cs);
}

CMsgLog::~CMsgLog() {
  g_bLogDestroyed.store(true);
  DeleteCriticalSection(&m_cs);
}

CMsgLog* CMsgLog::GetInstance() {
  static CMsgLog instance;
  return &instance;
}

void CMsgLog::SetConfigDirectory(const char* directory) {
  CCsLock lock(&m_cs);
  m_configDirectory = directory;
}

void CMsgLog::TrimConfigToken(std::string& text, DWORD flags) {
  if (flags & MSGLOG_TRIM_LEADING) {
    size_t start = text.find_first_not_of(" \t");
    text.erase(0, start == std::string::npos ? text.size() : start);
  }
  if (flags & MSGLOG_TRIM_CUT_AT_BLANK) {
    size_t blank = text.find_first_of(" \t");
    if (blank != std::string::npos) text.erase(blank);
  }
}

bool CMsgLog::LoadConfig() {
  std::string path = m_configDirectory.empty() ? std::string(".") : m_configDirectory;
  path += kConfigFolder;

  FILE* file = _fsopen(path.c_str(), "r", _SH_DENYNO);
  if (file == NULL) return false;

  // Read into a copy so that a file that opens but cannot be read (a
  // folder, an I/O error) changes nothing and is tried again next time.
  std::map<std::string, DWORD> tagLevels = m_tagLevels;
  bool logToFile = m_bLogToFile, logToStdout = m_bLogToStdout, logToDbgView = m_bLogToDbgView;
  bool logFunctionCall = m_bLogFunctionCall, showUndefinedTagName = m_bShowUndefinedTagName;
  DWORD defaultLevel = MSGLOG_LEVEL_NONE;

  std::string line;
  while (ReadTextLine(file, line)) {
    TrimConfigToken(line, MSGLOG_TRIM_LEADING);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line == "LOG_TO_FILE") {
      logToFile = true;
    } else if (line == "LOG_TO_STDOUT") {
      logToStdout = true;
    } else if (line == "LOG_TO_DBGVIEW") {
      logToDbgView = true;
    } else if (line == "LOG_FUNCTION_CALL") {
      logFunctionCall = true;
    } else if (line == "SHOW_UNDEFINED_TAGNAME") {
      showUndefinedTagName = true;
    } else {
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals);
      std::string value = line.substr(equals + 1);
      TrimConfigToken(key, MSGLOG_TRIM_LEADING | MSGLOG_TRIM_CUT_AT_BLANK);
      TrimConfigToken(value, MSGLOG_TRIM_LEADING | MSGLOG_TRIM_CUT_AT_BLANK);
      DWORD level = LevelFromWord(value);
      if (key == "LOG_DEFAULT_LEVEL") {
        if (level != 0) defaultLevel = level;
      } else {
        tagLevels[key] = level;
      }
    }
  }
  bool readFailed = ferror(file) != 0;
  fclose(file);
  if (readFailed) return false;

  for (auto& entry : tagLevels) {
    if (entry.second == 0) entry.second = defaultLevel;
  }
  m_tagLevels.swap(tagLevels);
  m_bLogToFile = logToFile;
  m_bLogToStdout = logToStdout;
  m_bLogToDbgView = logToDbgView;
  m_bLogFunctionCall = logFunctionCall;
  m_bShowUndefinedTagName = showUndefinedTagName;
  m_bConfigToLoad = false;
  return true;
}

bool CMsgLog::IsEnabled(const char* tag, DWORD level) {
  auto found = m_tagLevels.find(tag);
  if (found != m_tagLevels.end()) return level >= found->second;
  if (m_bShowUndefinedTagName) {
    std::string warning = "WRN: Undefined tag: [";
    warning += tag;
    warning += "].";
    Output(warning.c_str());
  }
  return false;
}

void CMsgLog::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

void CMsgLog::LogV(const char* format, va_list args) {
  if (format == NULL || format[0] == '\0') return;
  memset(m_lineBuffer, 0, sizeof(m_lineBuffer));

  // Without a clock the report still goes out, with a time text of zeros.
  char timeText[32];
  time_t now = time(NULL);
  struct tm local;
  if (now == (time_t)-1 || localtime_s(&local, &now) != 0 ||
      strftime(timeText, sizeof(timeText), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    strcpy(timeText, kNoTimeText);
    Output("MSGLOG:: Can not get time.");
  }

  const char* prefix;
  if (m_level == MSGLOG_LEVEL_ERROR) {
    prefix = "[%s %X-%lX] [%s] ERR: >> ";
  } else if (m_level == MSGLOG_LEVEL_WARNING) {
    prefix = "[%s %X-%lX] [%s] WRN: ";
  } else {
    prefix = "[%s %X-%lX] [%s] ";
  }
  snprintf(m_lineBuffer, sizeof(m_lineBuffer), prefix, m_tag.c_str(), (unsigned)GetCurrentProcessId(),
           (unsigned long)GetCurrentThreadId(), timeText);
  size_t used = strlen(m_lineBuffer);
  vsnprintf(m_lineBuffer + used, sizeof(m_lineBuffer) - used, format, args);
  m_lineBuffer[sizeof(m_lineBuffer) - 1] = '\0';

  Output(m_lineBuffer);
}

void CMsgLog::Output(const char* line) {
  if (m_bLogToDbgView) {
    std::string text = line;
    text += '\n';
    OutputDebugStringA(text.c_str());
  }
  if (m_bLogToFile) {
    char path[MAX_PATH];
    DWORD len = GetTempPathA(MAX_PATH, path);
    // A temporary path that leaves no room for the file name loses the line.
    if (len == 0 || len >= MAX_PATH || len + sizeof(kLogFileName) > MAX_PATH) return;
    memcpy(path + len, kLogFileName, sizeof(kLogFileName));

    FILE* file = _fsopen(path, "a", _SH_DENYNO);
    if (file == NULL) return;
    fputs(line, file);
    fputs("\n", file);
    fflush(file);
    fclose(file);
  }
}

void CMsgLog::ReportError(const char* format, ...) {
  DWORD savedError = GetLastError();
  if (g_bLogDestroyed.load()) return;
  va_list args;
  va_start(args, format);
  try {
    CMsgLog* log = GetInstance();
    CCsLock lock(&log->m_cs);
    if (log->m_bEnabled && !(log->m_bConfigToLoad && !log->LoadConfig()) &&
        log->IsEnabled(kReportTag, MSGLOG_LEVEL_ERROR)) {
      log->m_tag = kReportTag;
      log->m_level = MSGLOG_LEVEL_ERROR;
      log->LogV(format, args);
    }
  } catch (...) {
    // A report that cannot be made is lost; it never changes the caller's outcome.
  }
  va_end(args);
  SetLastError(savedError);
}

CMsgLogFuncInOut::CMsgLogFuncInOut(const char* tag, const char* functionName) {
  if (functionName == NULL || functionName[0] == '\0') functionName = "Function_Name_Not_Define";
  CopyCut(m_functionName, sizeof(m_functionName), functionName);
  CopyCut(m_tag, sizeof(m_tag), tag != NULL ? tag : "");
}

CMsgLogFuncInOut::~CMsgLogFuncInOut() {}

BOOL ReportAndFail(DWORD code) {
  CMsgLog::ReportError("CSP return 0x%08lX", (unsigned long)code);
  SetLastError(code);
  return FALSE;
}
