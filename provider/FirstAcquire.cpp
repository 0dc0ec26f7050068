#include "FirstAcquire.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "MsgLog.h"

BYTE g_bFirstAcquire = 1;

namespace {

std::once_flag g_firstAcquireOnce;

void SetUpLogConfigDirectory() {
  g_bFirstAcquire = 0;

  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &hKey) !=
      ERROR_SUCCESS) {
    return;
  }
  char value[MAX_PATH] = {0};
  DWORD cbValue = sizeof(value);
  LSTATUS status = RegQueryValueExA(hKey, "ProgramFilesDir", NULL, NULL, (LPBYTE)value, &cbValue);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS) return;

  // The value may fill the buffer without a NUL. A folder that does not fit
  // whole is left unset rather than cut: a cut path names another folder.
  size_t valueLen = strnlen(value, sizeof(value));
  char folder[MAX_PATH] = {0};
  if (valueLen >= sizeof(value)) return;
  int written = snprintf(folder, sizeof(folder), "%s\\%s", value, "vxsrv");
  if (written < 0 || (size_t)written >= sizeof(folder)) return;

  try {
    CMsgLog::GetInstance()->SetConfigDirectory(folder);
  } catch (...) {
  }
}

}  // namespace

void RunFirstAcquireSetUp() {
  try {
    std::call_once(g_firstAcquireOnce, SetUpLogConfigDirectory);
  } catch (...) {
  }
}
