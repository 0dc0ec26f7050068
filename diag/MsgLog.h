// The provider's diagnostic log and the entry/exit tracer.
//
// One process-wide log; a configuration file "msglog.cfg" (read once per
// process, under m_configDirectory\conf or .\conf) says which tags are
// written from which level on, and whether lines go to the debugger output,
// to "tovra-orvikvx.log" in the temporary folder, or both. Without a
// configuration nothing is written. A report never changes the caller's
// last error.
#pragma once

#include <windows.h>

#include <stdarg.h>

#include <map>
#include <string>

#define MSGLOG_LEVEL_NONE 0x1000
#define MSGLOG_LEVEL_ERROR 0x100
#define MSGLOG_LEVEL_WARNING 0x10
#define MSGLOG_LEVEL_INFO 0x1

// TrimConfigToken flags.
#define MSGLOG_TRIM_LEADING 0x1
#define MSGLOG_TRIM_CUT_AT_BLANK 0x2

class CMsgLog {
 public:
  static CMsgLog* GetInstance();

  // The report sequence used by every report site: tag "CSP", level 0x100,
  // the calling thread's last error saved and restored.
  static void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

  virtual ~CMsgLog();

  // Reads the configuration file; false, with nothing changed, when it
  // cannot be opened. Callers hold the log's lock.
  bool LoadConfig();
  bool IsEnabled(const char* tag, DWORD level);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Output(const char* line);
  static void TrimConfigToken(std::string& text, DWORD flags);

  // Sets m_configDirectory under the log's lock, so no report reads it while
  // it changes.
  void SetConfigDirectory(const char* directory);

  DWORD m_level;
  char m_lineBuffer[512];
  std::string m_tag;
  std::map<std::string, DWORD> m_tagLevels;
  bool m_bEnabled;
  bool m_bConfigToLoad;
  bool m_bLogToFile;
  bool m_bLogToStdout;
  bool m_bLogToDbgView;
  bool m_bLogFunctionCall;
  bool m_bShowUndefinedTagName;
  std::string m_configDirectory;

 private:
  CMsgLog();
  CMsgLog(const CMsgLog&) = delete;
  CMsgLog& operator=(const CMsgLog&) = delete;

  void LogV(const char* format, va_list args);

  // Taken inside the provider and token-event locks, never around them.
  CRITICAL_SECTION m_cs;
};

// The common failure: reports "CSP return 0x%08X" with the code, then sets
// it as the thread's last error. Always FALSE.
BOOL ReportAndFail(DWORD code);

// Scoped marker built at the top of each entry point; writes nothing.
class CMsgLogFuncInOut {
 public:
  CMsgLogFuncInOut(const char* tag, const char* functionName);
  virtual ~CMsgLogFuncInOut();

  CMsgLogFuncInOut(const CMsgLogFuncInOut&) = delete;
  CMsgLogFuncInOut& operator=(const CMsgLogFuncInOut&) = delete;

  char m_functionName[128];
  char m_tag[64];
};
