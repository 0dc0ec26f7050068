// Test hooks of the Win32 substitute (not a Windows header; tests and tools
// only). Every hook acts on the whole process and stays until changed.
// The environment variables named here are read at first use.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

// ---------------------------------------------------------------- debugger output
// OutputDebugStringA goes nowhere unless captured here (or copied to
// standard error by WINSUB_DEBUG_OUTPUT=stderr). Starting a capture forgets
// what an earlier one held; every call of OutputDebugStringA is one message.
WINBASEAPI void WINAPI WinSubDebugOutputCapture(BOOL capture);
WINBASEAPI DWORD WINAPI WinSubDebugOutputCount(void);
// Copies message `index` (NUL-terminated, cut to fit) and returns its full
// length without the NUL; (DWORD)-1 for an index past the end.
WINBASEAPI DWORD WINAPI WinSubDebugOutputMessage(DWORD index, char* buffer, DWORD size);

// ---------------------------------------------------------------- paths
// The Z: drive mapping: /a/b <-> Z:\a\b. A relative path only swaps its
// separators. Both return the length of the result without the NUL, and
// copy nothing when it does not fit into `size` bytes.
WINBASEAPI DWORD WINAPI WinSubLinuxPathFromWindows(const char* windowsPath, char* buffer, DWORD size);
WINBASEAPI DWORD WINAPI WinSubWindowsPathFromLinux(const char* linuxPath, char* buffer, DWORD size);

// ---------------------------------------------------------------- modules
// Makes LoadLibraryA/W of a DLL fail with ERROR_MOD_NOT_FOUND, or
// GetProcAddress of one of its exports fail with ERROR_PROC_NOT_FOUND. The
// DLL is named by its file name ("ntdll.dll", "tovrap11.dll"; any case,
// any folder), so this works for the system DLLs and for real modules.
WINBASEAPI void WINAPI WinSubSetModuleAbsent(const char* dllName, BOOL absent);
WINBASEAPI void WINAPI WinSubSetProcAbsent(const char* dllName, const char* procName, BOOL absent);
// Makes VirtualQuery fail (ERROR_INVALID_PARAMETER) or GetModuleFileNameA
// answer 0 (ERROR_MOD_NOT_FOUND) for every address and module, so the paths
// of a caller that cannot find its own file can be reached.
WINBASEAPI void WINAPI WinSubSetModuleQueryFails(BOOL virtualQueryFails, BOOL moduleFileNameFails);

// ---------------------------------------------------------------- Windows version
// The Windows the process seems to run on. Also chosen by
// WINSUB_WINDOWS_VERSION (the preset names below, in lower case without
// the prefix: "win95osr2", "win98se", "win10", ...). Default: WinSubWin10.
typedef enum WinSubWindowsVersion {
  WinSubWin95,
  WinSubWin95Osr2,
  WinSubWin98,
  WinSubWin98Se,
  WinSubWinMe,
  WinSubWinNT4,
  WinSubWin2000,
  WinSubWinXP,
  WinSubWinServer2003,
  WinSubWinVista,
  WinSubWin7,
  WinSubWin8,
  WinSubWin81,
  WinSubWinServer2012,
  WinSubWin10,
} WinSubWindowsVersion;
WINBASEAPI void WINAPI WinSubEmulateWindows(WinSubWindowsVersion version);

// Finer control after a preset: the record GetVersionExA answers (its
// dwOSVersionInfoSize is ignored), whether each of its two forms fails
// (ERROR_INVALID_PARAMETER; 9x and early NT refuse the extended record),
// and what RtlGetNtVersionNumbers reports (the build with its high flag
// bits, as Windows gives it).
WINBASEAPI void WINAPI WinSubSetVersionRecord(const OSVERSIONINFOEXA* record);
WINBASEAPI void WINAPI WinSubSetVersionQueryFails(BOOL extendedFails, BOOL plainFails);
WINBASEAPI void WINAPI WinSubSetNtVersionNumbers(DWORD major, DWORD minor, DWORD build);

// The session: WTSQuerySessionInformationA(WTSClientProtocolType) answers
// this protocol (0 console, 1 ICA, 2 RDP; default 0, or WINSUB_CLIENT_PROTOCOL),
// or fails when queryFails is set.
WINBASEAPI void WINAPI WinSubSetClientProtocol(USHORT protocolType, BOOL queryFails);

// ---------------------------------------------------------------- language
// The language ids GetSystemDefaultLangID/GetUserDefaultLangID answer;
// 0 returns to the locale's (LC_ALL, LC_MESSAGES, LANG; WINSUB_LANGID
// overrides both with a decimal or 0x-hex id).
WINBASEAPI void WINAPI WinSubSetLangIds(LANGID systemLangId, LANGID userLangId);
// The Windows language id of a POSIX locale name ("zh_TW.UTF-8" -> 1028).
WINBASEAPI LANGID WINAPI WinSubLangIdFromLocale(const char* localeName);

// ---------------------------------------------------------------- computer, GUIDs, time
// The DNS domain GetComputerNameExA reports (null: WINSUB_DNS_DOMAIN, or
// none). With fails set, GetComputerNameExA fails with ERROR_NOT_SUPPORTED.
WINBASEAPI void WINAPI WinSubSetDnsDomain(const char* domain, BOOL fails);

// CoCreateGuid gives this GUID from now on (null: random ones again) ...
WINBASEAPI void WINAPI WinSubSetFixedGuid(const GUID* guid);
// ... or fails with this result (S_OK: no failure).
WINBASEAPI void WINAPI WinSubSetGuidFailure(HRESULT result);

// localtime_s fails with EINVAL while set.
WINBASEAPI void WINAPI WinSubSetLocalTimeFails(BOOL fails);

#ifdef __cplusplus
namespace winsub {

inline std::vector<std::string> CapturedDebugOutput() {
  std::vector<std::string> out;
  DWORD count = WinSubDebugOutputCount();
  for (DWORD i = 0; i < count; ++i) {
    DWORD len = WinSubDebugOutputMessage(i, nullptr, 0);
    if (len == (DWORD)-1) break;
    std::string s(len + 1, '\0');
    WinSubDebugOutputMessage(i, s.data(), len + 1);
    s.resize(len);
    out.push_back(s);
  }
  return out;
}

inline std::string LinuxPath(const std::string& windowsPath) {
  DWORD len = WinSubLinuxPathFromWindows(windowsPath.c_str(), nullptr, 0);
  std::string s(len + 1, '\0');
  WinSubLinuxPathFromWindows(windowsPath.c_str(), s.data(), len + 1);
  s.resize(len);
  return s;
}

inline std::string WindowsPath(const std::string& linuxPath) {
  DWORD len = WinSubWindowsPathFromLinux(linuxPath.c_str(), nullptr, 0);
  std::string s(len + 1, '\0');
  WinSubWindowsPathFromLinux(linuxPath.c_str(), s.data(), len + 1);
  s.resize(len);
  return s;
}

}  // namespace winsub
#endif
