#include "OSInfo.h"

#include <windows.h>
#include <wtsapi32.h>

#include <stdio.h>
#include <string.h>
#include "ProcAddress.h"

namespace {

typedef void(WINAPI* PFN_RtlGetNtVersionNumbers)(LPDWORD major, LPDWORD minor, LPDWORD build);
typedef BOOL(WINAPI* PFN_WTSQuerySessionInformationA)(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass,
                                                      LPSTR* buffer, DWORD* bytesReturned);
typedef void(WINAPI* PFN_WTSFreeMemory)(PVOID memory);

const int kVersionTextSize = 200;
const DWORD kProductTypeSize = 80;

// The extended record first; systems before NT 4 SP6 only know the plain one.
void QueryVersion(OSVERSIONINFOEXA& info, BYTE& extended, BYTE& valid) {
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  if (GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
    extended = 1;
    valid = 1;
    return;
  }
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  if (GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) valid = 1;
}

// The service-pack field is a fixed array; never read past it.
int CsdLength(const OSVERSIONINFOEXA& info) {
  return static_cast<int>(strnlen(info.szCSDVersion, sizeof(info.szCSDVersion)));
}

void DescribeWin9x(const OSVERSIONINFOEXA& info, std::string& name, DWORD& code) {
  if (info.dwMajorVersion == 4 && info.dwMinorVersion == 0) {
    name = "Microsoft Windows 95";
    code = OSINFO_WIN95;
    if (info.szCSDVersion[1] == 'B' || info.szCSDVersion[1] == 'C') {
      name += " OSR2";
      code = OSINFO_WIN95_OSR2;
    }
  }
  if (info.dwMajorVersion == 4 && info.dwMinorVersion == 10) {
    name = "Microsoft Windows 98";
    code = OSINFO_WIN98;
    if (info.szCSDVersion[1] == 'A') {
      name += " SE";
      code = OSINFO_WIN98_SE;
    }
  }
  if (info.dwMajorVersion == 4 && info.dwMinorVersion == 90) {
    name = "Microsoft Windows Me";
    code = OSINFO_WINME;
  }
}

// Without the extended record the edition comes from the product options
// in the registry.
void AppendEditionFromRegistry(std::string& name) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_QUERY_VALUE,
                    &hKey) != ERROR_SUCCESS) {
    return;
  }
  // A value that fills the buffer has no NUL; the compares below stop at
  // the first difference, within the short names, so they never read past.
  char productType[kProductTypeSize] = {0};
  DWORD size = kProductTypeSize;
  LSTATUS status = RegQueryValueExA(hKey, "ProductType", nullptr, nullptr, reinterpret_cast<LPBYTE>(productType),
                                    &size);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS) return;
  if (_stricmp("WINNT", productType) == 0) name += " Professional";
  if (_stricmp("LANMANNT", productType) == 0) name += " Server";
  if (_stricmp("SERVERNT", productType) == 0) name += " Advanced Server";
}

void AppendEdition(const OSVERSIONINFOEXA& info, bool extended, std::string& name) {
  if (!extended) {
    AppendEditionFromRegistry(name);
    return;
  }
  if (info.wProductType == VER_NT_WORKSTATION) {
    name += (info.wSuiteMask & VER_SUITE_PERSONAL) ? " Personal" : " Professional";
  } else if (info.wProductType == VER_NT_SERVER) {
    if (info.wSuiteMask & VER_SUITE_DATACENTER)
      name += " DataCenter Server";
    else if (info.wSuiteMask & VER_SUITE_ENTERPRISE)
      name += " Advanced Server";
    else
      name += " Server";
  }
}

std::string VersionText(const OSVERSIONINFOEXA& info) {
  char text[kVersionTextSize] = {0};
  int major = static_cast<int>(info.dwMajorVersion);
  int minor = static_cast<int>(info.dwMinorVersion);
  int build = static_cast<int>(LOWORD(info.dwBuildNumber));
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    snprintf(text, sizeof(text), "Version %d.%d Build %d %.*s", major, minor, build, CsdLength(info),
             info.szCSDVersion);
  } else {
    snprintf(text, sizeof(text), "Version %d.%d %.*s (Build %d)", major, minor, CsdLength(info), info.szCSDVersion,
             build);
  }
  return text;
}

bool IsWin9xCode(DWORD code) { return code >= OSINFO_WIN95 && code <= OSINFO_WINME; }

// Everything but NT is told apart the same way in both classes; returns
// false for NT, which the caller classifies.
bool DescribeNonNt(const OSVERSIONINFOEXA& info, std::string& name, std::string& versionText, DWORD& code) {
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      name = "Microsoft Win32s";
      code = OSINFO_WIN32S;
      return true;
    case VER_PLATFORM_WIN32_WINDOWS:
      DescribeWin9x(info, name, code);
      versionText = VersionText(info);
      return true;
    case VER_PLATFORM_WIN32_NT:
      return false;
    default:
      name = "Unknown";
      versionText = "Unknown";
      code = OSINFO_UNKNOWN;
      return true;
  }
}

// NT up to Vista. Server 2003 is 5.2; anyMinorFrom2 also takes the later
// 5.x minors for it.
void DescribeNtToVista(const OSVERSIONINFOEXA& info, bool anyMinorFrom2, std::string& name, DWORD& code) {
  DWORD major = info.dwMajorVersion;
  DWORD minor = info.dwMinorVersion;
  if (major < 5) {
    name = "Microsoft Windows NT";
    code = OSINFO_WINNT;
  }
  if (major == 5 && minor == 0) {
    name = "Microsoft Windows 2000";
    code = OSINFO_WIN2000;
  }
  if (major == 5 && minor == 1) {
    name = "Microsoft Windows XP";
    code = OSINFO_WINXP;
  }
  if (major == 5 && (anyMinorFrom2 ? minor >= 2 : minor == 2)) {
    name = "Microsoft Windows Server 2003";
    code = OSINFO_WINSERVER2003;
  }
  if (major == 6 && minor == 0) {
    name = "Microsoft Windows Vista";
    code = OSINFO_WINVISTA;
  }
}

}  // namespace

// ---------------------------------------------------------------- COSInfo

COSInfo::COSInfo() : m_bExtended(0), m_bValid(0), m_productCode(OSINFO_UNKNOWN) {
  QueryVersion(m_versionInfo, m_bExtended, m_bValid);
  if (m_bValid) Describe();
}

COSInfo::~COSInfo() {}

bool COSInfo::IsWin9x() const { return IsWin9xCode(m_productCode); }

void COSInfo::Describe() {
  const OSVERSIONINFOEXA& info = m_versionInfo;
  if (DescribeNonNt(info, m_name, m_versionText, m_productCode)) return;
  DescribeNtToVista(info, false, m_name, m_productCode);
  DWORD major = info.dwMajorVersion;
  DWORD minor = info.dwMinorVersion;
  if (major == 6 && minor == 1) {
    m_name = "Microsoft Windows seven";
    m_productCode = OSINFO_WIN7;
  }
  if ((major == 6 && minor >= 2) || major > 6) {
    m_name = "Unknown Windows version, but above Windows 7";
    m_productCode = OSINFO_WIN7;
  }
  AppendEdition(info, m_bExtended != 0, m_name);
  m_versionText = VersionText(info);
}

// ---------------------------------------------------------------- COSVersion

namespace our_test_namespace {

COSVersion::COSVersion() : m_bExtended(0), m_bValid(0), m_bRemoteSession(0), m_productCode(OSINFO_UNKNOWN) {
  QueryVersion(m_versionInfo, m_bExtended, m_bValid);
  if (m_bValid) Describe();
  CheckRemoteSession();
}

COSVersion::~COSVersion() {}

bool COSVersion::IsWin9x() const { return IsWin9xCode(m_productCode); }

void COSVersion::Describe() {
  OSVERSIONINFOEXA& info = m_versionInfo;
  if (DescribeNonNt(info, m_name, m_versionText, m_productCode)) return;
  DescribeNtToVista(info, true, m_name, m_productCode);
  DWORD major = info.dwMajorVersion;
  DWORD minor = info.dwMinorVersion;
  if (major == 6 && minor == 1) {
    m_name += "Windows 7 ";
    m_productCode = OSINFO_WIN7;
  }
  if (major == 6 && minor == 2) {
    // From Windows 8 on GetVersionExA answers 6.2 to programs without a
    // manifest; the NT numbers tell the real system. Without them the
    // system is taken for Windows 8.
    DWORD ntMajor = 0;
    DWORD ntMinor = 2;
    DWORD ntBuild = 9200;
    HMODULE hNtdll = LoadLibraryW(L"ntdll.dll");
    if (hNtdll != nullptr) {
      PFN_RtlGetNtVersionNumbers pfnGetNumbers =
          GetExport<PFN_RtlGetNtVersionNumbers>(hNtdll, "RtlGetNtVersionNumbers");
      if (pfnGetNumbers != nullptr) pfnGetNumbers(&ntMajor, &ntMinor, &ntBuild);
    }
    bool windows8 = false;
    if (ntMinor == 3) {
      windows8 = true;
    } else if (ntMinor >= 4 || ntMajor == 10) {
      m_name += "Windows 10 ";
      m_productCode = OSINFO_WIN10;
    } else if (ntMinor == 2) {
      windows8 = true;
    }
    if (windows8) {
      if (info.wProductType == VER_NT_WORKSTATION) {
        m_name += "Windows 8 ";
        m_productCode = OSINFO_WIN8;
      } else {
        m_name += "Windows Server 2012 ";
        m_productCode = OSINFO_WINSERVER2012;
      }
    }
    info.dwBuildNumber = LOWORD(ntBuild);
    if (hNtdll != nullptr) FreeLibrary(hNtdll);
  }
  AppendEdition(info, m_bExtended != 0, m_name);
  m_versionText = VersionText(info);
}

void COSVersion::CheckRemoteSession() {
  HMODULE hWtsApi = LoadLibraryA("wtsapi32.dll");
  if (hWtsApi == nullptr) return;
  PFN_WTSQuerySessionInformationA pfnQuery = GetExport<PFN_WTSQuerySessionInformationA>(hWtsApi, "WTSQuerySessionInformationA");
  PFN_WTSFreeMemory pfnFree = GetExport<PFN_WTSFreeMemory>(hWtsApi, "WTSFreeMemory");
  if (pfnQuery == nullptr || pfnFree == nullptr) {
    FreeLibrary(hWtsApi);
    return;
  }
  LPSTR buffer = nullptr;
  DWORD bytes = 0;
  BOOL ok = pfnQuery(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientProtocolType, &buffer, &bytes);
  // The protocol type's low byte: 1 (ICA) and 2 (RDP) are remote.
  m_bRemoteSession = ok && buffer != nullptr && bytes >= 1 &&
                     (buffer[0] == WTS_PROTOCOL_TYPE_ICA || buffer[0] == WTS_PROTOCOL_TYPE_RDP);
  if (buffer != nullptr) pfnFree(buffer);
  FreeLibrary(hWtsApi);
}

}  // namespace our_test_namespace
