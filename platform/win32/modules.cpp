// Modules: LoadLibrary/GetProcAddress on dlopen/dlsym, module handles that
// are load bases, the system DLL names standing for this library, module
// file names and VirtualQuery.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <windows.h>
#include <winsub_control.h>

#include "win32_internal.h"

namespace {

// The system DLLs this library stands in for, with the exports each offers.
struct SystemDll {
  const char* name;
  std::vector<const char*> exports;
};

const std::vector<SystemDll>& SystemDlls() {
  static const std::vector<SystemDll>* dlls = new std::vector<SystemDll>{
      {"kernel32.dll",
       {"GetLastError", "SetLastError", "InitializeCriticalSection", "InitializeCriticalSectionAndSpinCount",
        "DeleteCriticalSection", "EnterCriticalSection", "TryEnterCriticalSection", "LeaveCriticalSection",
        "CreateThread", "ResumeThread", "CreateEventA", "SetEvent", "ResetEvent", "GetExitCodeThread", "WaitForSingleObject", "CloseHandle", "Sleep",
        "GetTickCount", "GetTickCount64", "GetCurrentProcess", "GetCurrentThread", "GetCurrentProcessId",
        "GetCurrentThreadId", "LoadLibraryA", "LoadLibraryW", "FreeLibrary", "GetProcAddress",
        "GetModuleHandleA", "GetModuleHandleExA", "FreeLibraryAndExitThread", "ExitThread", "GetModuleFileNameA", "VirtualQuery", "LocalAlloc", "LocalFree", "IsBadReadPtr",
        "IsBadWritePtr", "GetTempPathA", "OutputDebugStringA", "GetLocalTime", "GetSystemTime",
        "GetSystemTimeAsFileTime", "CompareFileTime", "GetVersionExA", "GetSystemDefaultLangID", "GetUserDefaultLangID",
        "GetComputerNameExA", "MultiByteToWideChar", "WideCharToMultiByte"}},
      {"advapi32.dll",
       {"InitializeSecurityDescriptor", "IsValidSecurityDescriptor", "GetSecurityDescriptorSacl",
        "SetSecurityDescriptorSacl", "GetSecurityDescriptorDacl", "SetSecurityDescriptorDacl",
        "ConvertStringSecurityDescriptorToSecurityDescriptorA", "RegOpenKeyExA", "RegCreateKeyExA",
        "RegQueryValueExA", "RegSetValueExA", "RegDeleteValueA", "RegDeleteKeyA", "RegCloseKey"}},
      {"ntdll.dll", {"RtlGetNtVersionNumbers"}},
      {"wtsapi32.dll", {"WTSQuerySessionInformationA", "WTSFreeMemory"}},
      {"ole32.dll", {"CoCreateGuid"}},
      {"shlwapi.dll", {"PathFileExistsA"}},
  };
  return *dlls;
}

// A loaded module of our own making (LoadLibrary of a file).
struct LoadedModule {
  void* dl = nullptr;
  int refs = 0;
  bool pinned = false;  // GET_MODULE_HANDLE_EX_FLAG_PIN: stays until the process ends
  std::string name;     // file name, lower case, for the absence hooks
};

std::mutex g_mutex;
std::map<void*, LoadedModule>& Loaded() {
  static auto* loaded = new std::map<void*, LoadedModule>;
  return *loaded;
}
std::set<std::string>& AbsentModules() {
  static auto* absent = new std::set<std::string>;
  return *absent;
}
std::set<std::pair<std::string, std::string>>& AbsentProcs() {
  static auto* absent = new std::set<std::pair<std::string, std::string>>;
  return *absent;
}
std::atomic<bool> g_virtualQueryFails{false};
std::atomic<bool> g_moduleFileNameFails{false};

// "C:\x\NTDLL" -> "ntdll.dll": the file name as Windows matches it.
std::string DllKey(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  std::string name = winsub::LowerAscii(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

// This library's load base; the system DLL handles lie just above it so
// each name has a handle of its own inside this module.
char* SelfBase() {
  static char* base = [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&SelfBase), &info) == 0) return static_cast<char*>(nullptr);
    return static_cast<char*>(info.dli_fbase);
  }();
  return base;
}

void* SelfDl() {
  static void* handle = [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&SelfBase), &info) == 0) return static_cast<void*>(nullptr);
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }();
  return handle;
}

const SystemDll* SystemDllByHandle(HMODULE module) {
  char* p = reinterpret_cast<char*>(module);
  const auto& dlls = SystemDlls();
  for (size_t i = 0; i < dlls.size(); ++i) {
    if (p == SelfBase() + 16 * (i + 1)) return &dlls[i];
  }
  return nullptr;
}

HMODULE SystemDllHandle(const std::string& key) {
  const auto& dlls = SystemDlls();
  for (size_t i = 0; i < dlls.size(); ++i) {
    if (key == dlls[i].name) return reinterpret_cast<HMODULE>(SelfBase() + 16 * (i + 1));
  }
  return nullptr;
}

// Every object the dynamic linker has loaded: its base and file.
struct ObjectInfo {
  void* base;
  std::string path;
};

int CollectObject(struct dl_phdr_info* info, size_t, void* data) {
  ElfW(Addr) lowest = ~(ElfW(Addr))0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
      lowest = info->dlpi_phdr[i].p_vaddr;
    }
  }
  if (lowest == ~(ElfW(Addr))0) return 0;
  long page = sysconf(_SC_PAGESIZE);
  ElfW(Addr) base = (info->dlpi_addr + lowest) & ~(ElfW(Addr))(page - 1);
  auto* objects = static_cast<std::vector<ObjectInfo>*>(data);
  objects->push_back({reinterpret_cast<void*>(base), info->dlpi_name ? info->dlpi_name : ""});
  return 0;
}

std::vector<ObjectInfo> LoadedObjects() {
  std::vector<ObjectInfo> objects;
  dl_iterate_phdr(CollectObject, &objects);
  return objects;
}

std::string MainProgramPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  return std::string(buffer, (size_t)n);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  free(resolved);
  return out;
}

// The Linux file to dlopen for a LoadLibrary argument.
std::string ResolveLibraryFile(const std::string& windowsName) {
  std::string path = winsub::ToLinuxPath(windowsName);
  size_t cut = path.find_last_of('/');
  std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  if (file.find('.') == std::string::npos) path += ".dll";
  if (path.find('/') != std::string::npos) return AbsolutePath(path);
  // A bare name: the program's folder first, as on Windows, then the
  // current folder, then the linker's own search.
  std::string exe = MainProgramPath();
  size_t slash = exe.find_last_of('/');
  if (slash != std::string::npos) {
    std::string candidate = exe.substr(0, slash + 1) + path;
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  if (access(path.c_str(), F_OK) == 0) return AbsolutePath(path);
  return path;
}

void* BaseOfDl(void* dl) {
  struct link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  Dl_info info;
  if (dladdr(map->l_ld, &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool IsProcAbsent(const std::string& dllKey, const char* procName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return AbsentProcs().count({dllKey, winsub::LowerAscii(procName)}) != 0;
}

}  // namespace

namespace winsub {

std::recursive_mutex& LoaderLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::string ModulePathOf(HMODULE module) {
  if (module == nullptr) return MainProgramPath();
  if (SystemDllByHandle(module) != nullptr) module = reinterpret_cast<HMODULE>(SelfBase());
  for (const ObjectInfo& object : LoadedObjects()) {
    if (object.base == module) return object.path.empty() ? MainProgramPath() : AbsolutePath(object.path);
  }
  return "";
}

}  // namespace winsub

WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    std::string key = DllKey(lpLibFileName);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (AbsentModules().count(key) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
    }
    if (HMODULE system = SystemDllHandle(key)) return system;

    std::string file = ResolveLibraryFile(lpLibFileName);
    // The module's constructors run under the loader lock; they may load
    // libraries themselves, so g_mutex is not held.
    std::lock_guard<std::recursive_mutex> loader(winsub::LoaderLock());
    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
      SetLastError(access(file.c_str(), F_OK) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void* base = BaseOfDl(dl);
    if (base == nullptr) {
      dlclose(dl);
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    LoadedModule& module = Loaded()[base];
    if (module.refs > 0) dlclose(dl);  // dlopen counted it once more; our count is enough
    else module.dl = dl;
    module.name = key;
    ++module.refs;
    return static_cast<HMODULE>(base);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, lpLibFileName, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  std::string narrow((size_t)size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, lpLibFileName, -1, narrow.data(), size, nullptr, nullptr);
  return LoadLibraryA(narrow.c_str());
}

WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (SystemDllByHandle(hLibModule) != nullptr) return TRUE;
  std::lock_guard<std::recursive_mutex> loader(winsub::LoaderLock());
  void* dl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Loaded().find(hLibModule);
    if (it == Loaded().end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (!it->second.pinned && --it->second.refs == 0) {
      dl = it->second.dl;
      Loaded().erase(it);
    }
  }
  // The module's destructors run under the loader lock, without g_mutex:
  // they may free libraries themselves.
  if (dl != nullptr) dlclose(dl);
  return TRUE;
}

WINBASEAPI void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
  FreeLibrary(hLibModule);
  ExitThread(dwExitCode);
}

WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Lookups by ordinal are not offered.
  if (lpProcName == nullptr || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  try {
    void* symbol = nullptr;
    if (const SystemDll* dll = SystemDllByHandle(hModule)) {
      bool exported = false;
      for (const char* name : dll->exports) exported = exported || strcmp(name, lpProcName) == 0;
      if (exported && !IsProcAbsent(dll->name, lpProcName) && SelfDl() != nullptr) {
        symbol = dlsym(SelfDl(), lpProcName);
      }
    } else {
      void* dl = nullptr;
      bool opened = false;
      std::string key;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Loaded().find(hModule);
        if (it != Loaded().end()) {
          dl = it->second.dl;
          key = it->second.name;
        }
      }
      if (dl == nullptr) {
        // A module the dynamic linker loaded by itself (the program, a
        // library it links).
        std::string path = hModule == nullptr ? "" : winsub::ModulePathOf(hModule);
        if (path.empty()) {
          SetLastError(ERROR_MOD_NOT_FOUND);
          return nullptr;
        }
        dl = path == MainProgramPath() ? dlopen(nullptr, RTLD_NOW) : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        opened = dl != nullptr;
        key = DllKey(path);
      }
      if (dl != nullptr && !IsProcAbsent(key, lpProcName)) symbol = dlsym(dl, lpProcName);
      if (opened) dlclose(dl);
    }
    if (symbol == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  try {
    if (lpModuleName == nullptr) {
      for (const ObjectInfo& object : LoadedObjects()) {
        if (object.path.empty()) return static_cast<HMODULE>(object.base);
      }
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::string key = DllKey(lpModuleName);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (AbsentModules().count(key) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
    }
    if (HMODULE system = SystemDllHandle(key)) return system;
    for (const ObjectInfo& object : LoadedObjects()) {
      if (!object.path.empty() && DllKey(object.path) == key) return static_cast<HMODULE>(object.base);
    }
  } catch (...) {
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

WINBASEAPI BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
  const DWORD known =
      GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (phModule != nullptr) *phModule = nullptr;
  if (phModule == nullptr || (dwFlags & ~known) != 0 ||
      ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ||
      ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) && lpModuleName == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE module = nullptr;
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    if (dladdr(lpModuleName, &info) != 0 && info.dli_fbase != nullptr) module = static_cast<HMODULE>(info.dli_fbase);
  } else {
    module = GetModuleHandleA(lpModuleName);
  }
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Only modules of LoadLibrary are counted; the program and what it links
  // stay for the life of the process anyway. The count is the table's, so
  // the loader lock is not needed (a module's own thread takes a reference
  // while holding locks of the module, which its unload takes too).
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Loaded().find(module);
  if (it != Loaded().end()) {
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) it->second.pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++it->second.refs;
  }
  *phModule = module;
  return TRUE;
}

WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (g_moduleFileNameFails.load()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  try {
    std::string linuxPath = winsub::ModulePathOf(hModule);
    if (linuxPath.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    std::string path = winsub::ToWindowsPath(linuxPath);
    if (nSize == 0 || lpFilename == nullptr) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    if (path.size() >= nSize) {
      // Cut to fit, NUL-terminated, as Windows does since Vista.
      memcpy(lpFilename, path.data(), nSize - 1);
      lpFilename[nSize - 1] = '\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return nSize;
    }
    memcpy(lpFilename, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// ------------------------------------------------------------ memory regions
namespace {

struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool read = false, write = false, exec = false;
  bool file = false;
};

// The mappings of /proc/self/maps, in address order.
std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> out;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, (size_t)n);
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    Mapping m;
    char perms[8] = {0};
    unsigned long long start, end, offset, inode;
    char dev[32];
    int consumed = 0;
    if (sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu %n", &start, &end, perms, &offset, dev, &inode,
               &consumed) < 6) {
      continue;
    }
    m.start = (uintptr_t)start;
    m.end = (uintptr_t)end;
    m.read = perms[0] == 'r';
    m.write = perms[1] == 'w';
    m.exec = perms[2] == 'x';
    m.file = inode != 0;
    out.push_back(m);
  }
  return out;
}

DWORD ProtectOf(const Mapping& m) {
  if (!m.read && !m.write && !m.exec) return PAGE_NOACCESS;
  if (m.exec) return m.write ? PAGE_EXECUTE_READWRITE : (m.read ? PAGE_EXECUTE_READ : PAGE_EXECUTE);
  return m.write ? PAGE_READWRITE : PAGE_READONLY;
}

}  // namespace

namespace winsub {

// Whether every page of [p, p+size) lies in mappings with the wanted rights.
bool RangeHasAccess(uintptr_t p, uintptr_t size, bool needWrite) {
  std::vector<Mapping> maps = ReadMappings();
  uintptr_t cursor = p;
  uintptr_t last = p + size;
  for (const Mapping& m : maps) {
    if (m.end <= cursor) continue;
    if (m.start > cursor) return false;
    if (!m.read || (needWrite && !m.write)) return false;
    cursor = m.end;
    if (cursor >= last) return true;
  }
  return false;
}

}  // namespace winsub

WINBASEAPI SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
  if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const uintptr_t kTopOfUserSpace = (uintptr_t)1 << 47;
  uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
  if (address >= kTopOfUserSpace || g_virtualQueryFails.load()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t pageStart = address & ~(page - 1);
    MEMORY_BASIC_INFORMATION info;
    memset(&info, 0, sizeof(info));
    info.BaseAddress = reinterpret_cast<PVOID>(pageStart);

    std::vector<Mapping> maps = ReadMappings();
    const Mapping* hit = nullptr;
    uintptr_t nextStart = kTopOfUserSpace;
    for (const Mapping& m : maps) {
      if (address >= m.start && address < m.end) {
        hit = &m;
        break;
      }
      if (m.start > address) {
        nextStart = m.start;
        break;
      }
    }
    if (hit == nullptr) {
      info.State = MEM_FREE;
      info.Protect = PAGE_NOACCESS;
      info.RegionSize = nextStart - pageStart;
    } else {
      info.State = MEM_COMMIT;
      info.Protect = ProtectOf(*hit);
      info.AllocationProtect = info.Protect;
      info.RegionSize = hit->end - pageStart;
      Dl_info dl;
      if (dladdr(lpAddress, &dl) != 0 && dl.dli_fbase != nullptr) {
        // Inside a module: its allocation is the whole image.
        info.AllocationBase = dl.dli_fbase;
        info.Type = MEM_IMAGE;
      } else {
        info.AllocationBase = reinterpret_cast<PVOID>(hit->start);
        info.Type = hit->file ? MEM_MAPPED : MEM_PRIVATE;
      }
    }
    *lpBuffer = info;
    return sizeof(MEMORY_BASIC_INFORMATION);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// ------------------------------------------------------------ test hooks
WINBASEAPI void WINAPI WinSubSetModuleAbsent(const char* dllName, BOOL absent) {
  if (dllName == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (absent) AbsentModules().insert(DllKey(dllName));
  else AbsentModules().erase(DllKey(dllName));
}

WINBASEAPI void WINAPI WinSubSetProcAbsent(const char* dllName, const char* procName, BOOL absent) {
  if (dllName == nullptr || procName == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto key = std::make_pair(DllKey(dllName), winsub::LowerAscii(procName));
  if (absent) AbsentProcs().insert(key);
  else AbsentProcs().erase(key);
}

WINBASEAPI void WINAPI WinSubSetModuleQueryFails(BOOL virtualQueryFails, BOOL moduleFileNameFails) {
  g_virtualQueryFails = virtualQueryFails != FALSE;
  g_moduleFileNameFails = moduleFileNameFails != FALSE;
}
