// Paths (the Z: drive), text-mode files, the temporary folder and the
// debugger output.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <share.h>
#include <shlwapi.h>
#include <windows.h>
#include <winsub_control.h>

#include "win32_internal.h"

namespace winsub {

std::string ToLinuxPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool absolute = false;
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') {
    path.remove_prefix(2);
    absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (path.empty()) absolute = true;
  }
  if (absolute) out.push_back('/');
  bool lastWasSeparator = absolute;
  for (char c : path) {
    bool separator = c == '\\' || c == '/';
    if (separator) {
      if (!lastWasSeparator) out.push_back('/');
    } else {
      out.push_back(c);
    }
    lastWasSeparator = separator;
  }
  return out;
}

std::string ToWindowsPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  bool absolute = !path.empty() && path[0] == '/';
  if (absolute) out = "Z:\\";
  bool lastWasSeparator = absolute;
  for (char c : path) {
    bool separator = c == '/';
    if (separator) {
      if (!lastWasSeparator) out.push_back('\\');
    } else {
      out.push_back(c);
    }
    lastWasSeparator = separator;
  }
  return out;
}

DWORD CopyOutString(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || text.size() + 1 > size) return (DWORD)text.size() + 1;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return (DWORD)text.size();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return out;
}

}  // namespace winsub

namespace {

DWORD CopyPathOut(const std::string& path, char* buffer, DWORD size) {
  if (buffer == nullptr || path.size() + 1 > size) return (DWORD)path.size();
  memcpy(buffer, path.c_str(), path.size() + 1);
  return (DWORD)path.size();
}

// ------------------------------------------------------------ text mode
struct TextFile {
  FILE* raw;
};

ssize_t TextRead(void* cookie, char* buffer, size_t size) {
  FILE* raw = static_cast<TextFile*>(cookie)->raw;
  size_t n = 0;
  while (n < size) {
    int c = getc(raw);
    if (c == EOF) break;
    if (c == '\r') {
      int next = getc(raw);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        ungetc(next, raw);
      }
    }
    buffer[n++] = (char)c;
  }
  if (n == 0 && ferror(raw)) return -1;
  return (ssize_t)n;
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
  FILE* raw = static_cast<TextFile*>(cookie)->raw;
  char out[4096];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof(out)) {
      if (fwrite(out, 1, used, raw) != used) return -1;
      used = 0;
    }
    if (buffer[i] == '\n') out[used++] = '\r';
    out[used++] = buffer[i];
  }
  if (used != 0 && fwrite(out, 1, used, raw) != used) return -1;
  if (fflush(raw) != 0) return -1;
  return (ssize_t)size;
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
  FILE* raw = static_cast<TextFile*>(cookie)->raw;
  if (fseeko(raw, (off_t)*offset, whence) != 0) return -1;
  off_t position = ftello(raw);
  if (position < 0) return -1;
  *offset = position;
  return 0;
}

int TextClose(void* cookie) {
  TextFile* file = static_cast<TextFile*>(cookie);
  int rc = fclose(file->raw);
  delete file;
  return rc;
}

// ------------------------------------------------------------ debugger output
std::mutex g_debugMutex;
bool g_capturing = false;
std::vector<std::string>& Captured() {
  static auto* captured = new std::vector<std::string>;
  return *captured;
}

bool DebugToStderr() {
  static const bool toStderr = [] {
    const char* setting = getenv("WINSUB_DEBUG_OUTPUT");
    return setting != nullptr && strcmp(setting, "stderr") == 0;
  }();
  return toStderr;
}

// A folder only its owner, this user, can change.
bool IsPrivateFolder(const char* path) {
  if (path == nullptr || *path != '/') return false;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string TempFolder() {
  const char* tmpdir = getenv("TMPDIR");
  if (IsPrivateFolder(tmpdir)) return tmpdir;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (IsPrivateFolder(runtime)) return runtime;
  std::string own = "/tmp/winsub-" + std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st;
  // Never follow a planted link or use a folder someone else made.
  if (lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return "";
  if ((st.st_mode & 0777) != 0700 && chmod(own.c_str(), 0700) != 0) return "";
  return own;
}

}  // namespace

// ------------------------------------------------------------ C runtime files
WINSUB_API FILE* __cdecl _fsopen(const char* filename, const char* mode, int shflag) {
  if (filename == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The C runtime's mode: r/w/a, then '+', 'b' or 't' and letters that tune
  // caching, which mean nothing here.
  char base = mode[0];
  if (base != 'r' && base != 'w' && base != 'a') {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = false, binary = false;
  for (const char* p = mode + 1; *p != '\0' && *p != ','; ++p) {
    switch (*p) {
      case '+': plus = true; break;
      case 'b': binary = true; break;
      case 't': binary = false; break;
      case 'c': case 'n': case 'N': case 'S': case 'R': case 'T': case 'D': case ' ': break;
      default: errno = EINVAL; return nullptr;
    }
  }
  if (strchr(mode, ',') != nullptr) {  // ",ccs=" encodings are not offered
    errno = EINVAL;
    return nullptr;
  }
  std::string linuxMode(1, base);
  if (plus) linuxMode += '+';
  linuxMode += 'e';
  std::string path;
  try {
    path = winsub::ToLinuxPath(filename);
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
  FILE* raw = fopen(path.c_str(), linuxMode.c_str());
  if (raw == nullptr || binary) return raw;
  TextFile* cookie = new (std::nothrow) TextFile{raw};
  if (cookie == nullptr) {
    fclose(raw);
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t io = {TextRead, TextWrite, TextSeek, TextClose};
  linuxMode.pop_back();  // fopencookie knows no 'e'
  FILE* text = fopencookie(cookie, linuxMode.c_str(), io);
  if (text == nullptr) {
    TextClose(cookie);
    return nullptr;
  }
  return text;
}

LWSTDAPI_(BOOL) PathFileExistsA(LPCSTR pszPath) {
  if (pszPath == nullptr || *pszPath == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    struct stat st;
    if (stat(winsub::ToLinuxPath(pszPath).c_str(), &st) == 0) return TRUE;
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                 : (errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return FALSE;
}

WINBASEAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  try {
    std::string folder = TempFolder();
    if (folder.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    std::string path = winsub::ToWindowsPath(folder);
    if (path.empty() || path.back() != '\\') path += '\\';
    return winsub::CopyOutString(path, lpBuffer, nBufferLength);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString == nullptr) return;
  DWORD saved = GetLastError();
  if (DebugToStderr()) {
    fputs(lpOutputString, stderr);
    fflush(stderr);
  }
  {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    if (g_capturing) {
      try {
        Captured().emplace_back(lpOutputString);
      } catch (...) {
      }
    }
  }
  SetLastError(saved);
}

// ------------------------------------------------------------ test hooks
WINBASEAPI void WINAPI WinSubDebugOutputCapture(BOOL capture) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  if (capture) Captured().clear();
  g_capturing = capture != FALSE;
}

WINBASEAPI DWORD WINAPI WinSubDebugOutputCount(void) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  return (DWORD)Captured().size();
}

WINBASEAPI DWORD WINAPI WinSubDebugOutputMessage(DWORD index, char* buffer, DWORD size) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  if (index >= Captured().size()) return (DWORD)-1;
  const std::string& message = Captured()[index];
  if (buffer != nullptr && size > 0) {
    size_t n = message.size() < size - 1 ? message.size() : size - 1;
    memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
  }
  return (DWORD)message.size();
}

WINBASEAPI DWORD WINAPI WinSubLinuxPathFromWindows(const char* windowsPath, char* buffer, DWORD size) {
  if (windowsPath == nullptr) return 0;
  try {
    return CopyPathOut(winsub::ToLinuxPath(windowsPath), buffer, size);
  } catch (...) {
    return 0;
  }
}

WINBASEAPI DWORD WINAPI WinSubWindowsPathFromLinux(const char* linuxPath, char* buffer, DWORD size) {
  if (linuxPath == nullptr) return 0;
  try {
    return CopyPathOut(winsub::ToWindowsPath(linuxPath), buffer, size);
  } catch (...) {
    return 0;
  }
}
