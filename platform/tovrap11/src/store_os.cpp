#include "store_os.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace tsim {
namespace os {
namespace {

// The writer's process id in a temporary copy's name; 0 when the name is not
// one.
unsigned long WriterOf(const char* name, const char* prefix) {
  size_t n = strlen(prefix);
  if (strncmp(name, prefix, n) != 0 || name[n] == '\0') return 0;
  unsigned long long pid = 0;
  for (const char* p = name + n; *p; ++p) {
    if (*p < '0' || *p > '9' || pid > 0x7FFFFFFF) return 0;
    pid = pid * 10 + static_cast<unsigned>(*p - '0');
  }
  return static_cast<unsigned long>(pid);
}

}  // namespace
}  // namespace os
}  // namespace tsim

#ifdef _WIN32

#include <windows.h>

namespace tsim {
namespace os {
namespace {

// Once loaded the library stays, as on Linux (-z nodelete): callbacks and
// sessions handed out stay valid after the provider frees it, and its event
// thread is stopped at exit.
bool PinThisModule() {
  HMODULE self = nullptr;
  return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCSTR>(&PinThisModule), &self) != 0;
}
const bool g_pinned = PinThisModule();

}  // namespace

std::string DefaultStoreDir() {
  // The per-user application data folder, as a user's own files are kept.
  if (const char* a = getenv("LOCALAPPDATA"); a && *a) return std::string(a) + "\\tovrap11";
  if (const char* a = getenv("APPDATA"); a && *a) return std::string(a) + "\\tovrap11";
  return ".\\tovrap11";
}

bool MakeDirs(const std::string& dir) {
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || ((dir[i] == '/' || dir[i] == '\\') && i > 0 && dir[i - 1] != ':')) {
      std::string cur = dir.substr(0, i);
      if (!CreateDirectoryA(cur.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
  }
  return true;
}

int Stat(const std::string& path, FileStamp* stamp) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return -1;
  stamp->id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp->mtime = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  data->clear();
  uint8_t buf[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got > 0) data->insert(data->end(), buf, buf + got);
  CloseHandle(h);
  return ok;
}

bool WriteDurably(const std::string& path, const std::vector<uint8_t>& data, long crashAfter) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t n = data.size();
  if (crashAfter >= 0 && static_cast<size_t>(crashAfter) < n) n = static_cast<size_t>(crashAfter);
  DWORD written = 0;
  bool ok = n == 0 || (WriteFile(h, data.data(), static_cast<DWORD>(n), &written, nullptr) && written == n);
  ok = FlushFileBuffers(h) && ok;
  if (crashAfter >= 0) TerminateProcess(GetCurrentProcess(), 9);
  return CloseHandle(h) && ok;
}

bool Replace(const std::string& from, const std::string& to, const std::string&) {
  // rename cannot replace an existing file on Windows.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void Remove(const std::string& path) { DeleteFileA(path.c_str()); }

void CrashNow() { TerminateProcess(GetCurrentProcess(), 9); }

std::string ProcessTag() { return std::to_string(GetCurrentProcessId()); }

void RemoveDeadWritersFiles(const std::string& dir, const char* prefix) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "\\" + prefix + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    DWORD pid = WriterOf(found.cFileName, prefix);
    if (pid == 0) continue;
    if (pid != GetCurrentProcessId()) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
      bool alive = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      if (process != nullptr) CloseHandle(process);
      if (alive) continue;
    }
    DeleteFileA((dir + "\\" + found.cFileName).c_str());
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

LockFile::~LockFile() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool LockFile::Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool LockFile::IsOpen() const { return handle_ != -1; }

bool LockFile::Lock() {
  OVERLAPPED at = {};
  return LockFileEx(reinterpret_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

void LockFile::Unlock() {
  OVERLAPPED at = {};
  UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &at);
}

uint64_t LockFile::ReadGeneration() {
  uint64_t g = 0;
  OVERLAPPED at = {};
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), &g, sizeof g, &got, &at) || got != sizeof g) g = 0;
  return g;
}

bool LockFile::WriteGeneration(uint64_t gen) {
  OVERLAPPED at = {};
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle_), &gen, sizeof gen, &written, &at) && written == sizeof gen;
}

}  // namespace os
}  // namespace tsim

#else

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsim {
namespace os {
namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string DefaultStoreDir() {
  if (const char* x = getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/tovrap11";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/tovrap11";
}

bool MakeDirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      cur = dir.substr(0, i);
      if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

int Stat(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  stamp->id = st.st_ino;
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->mtime = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec;
  return 1;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  uint8_t buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) data->insert(data->end(), buf, buf + r);
  close(fd);
  return r == 0;
}

bool WriteDurably(const std::string& path, const std::vector<uint8_t>& data, long crashAfter) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (crashAfter >= 0) {
    size_t n = static_cast<size_t>(crashAfter) < data.size() ? static_cast<size_t>(crashAfter) : data.size();
    WriteAll(fd, data.data(), n);
    fsync(fd);
    raise(SIGKILL);
  }
  bool ok = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

bool Replace(const std::string& from, const std::string& to, const std::string& dir) {
  if (rename(from.c_str(), to.c_str()) != 0) return false;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

void Remove(const std::string& path) { unlink(path.c_str()); }

void CrashNow() { raise(SIGKILL); }

std::string ProcessTag() { return std::to_string(getpid()); }

void RemoveDeadWritersFiles(const std::string& dir, const char* prefix) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* entry = readdir(d)) {
    pid_t pid = static_cast<pid_t>(WriterOf(entry->d_name, prefix));
    if (pid <= 0 || (pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM))) continue;
    unlinkat(dirfd(d), entry->d_name, 0);
  }
  closedir(d);
}

LockFile::~LockFile() {
  if (genMap_ != nullptr) munmap(genMap_, sizeof(uint64_t));
  if (IsOpen()) close(static_cast<int>(handle_));
}

bool LockFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool LockFile::IsOpen() const { return handle_ != -1; }

bool LockFile::Lock() {
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void LockFile::Unlock() { flock(static_cast<int>(handle_), LOCK_UN); }

uint64_t LockFile::ReadGeneration() {
  int fd = static_cast<int>(handle_);
  if (genMap_ == nullptr) {
    // A lock file too short to hold the count is extended first; a missing
    // count reads as 0 either way. Without the mapping it is read.
    struct stat st;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0)) {
      void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) genMap_ = p;
    }
  }
  if (genMap_ != nullptr) return *static_cast<volatile const uint64_t*>(genMap_);
  uint64_t g = 0;
  if (pread(fd, &g, sizeof g, 0) != static_cast<ssize_t>(sizeof g)) g = 0;
  return g;
}

bool LockFile::WriteGeneration(uint64_t gen) {
  return pwrite(static_cast<int>(handle_), &gen, sizeof gen, 0) == static_cast<ssize_t>(sizeof gen);
}

}  // namespace os
}  // namespace tsim

#endif
