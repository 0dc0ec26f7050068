// System facts: the emulated Windows version and session, language ids,
// the computer's names, GUIDs and clocks.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <objbase.h>
#include <windows.h>
#include <winsub_control.h>
#include <wtsapi32.h>

#include "win32_internal.h"

namespace {

std::mutex g_mutex;

// ------------------------------------------------------------ Windows versions
struct VersionPreset {
  const char* name;
  WinSubWindowsVersion id;
  DWORD platform, major, minor, build;
  const char* csd;
  WORD spMajor;
  WORD suite;
  BYTE productType;
  bool extendedFails;
  DWORD ntMajor, ntMinor, ntBuild;  // what RtlGetNtVersionNumbers reports
};

// Programs without a compatibility manifest see 6.2.9200 from Windows 8 on;
// only RtlGetNtVersionNumbers tells the truth there.
const VersionPreset kPresets[] = {
    {"win95", WinSubWin95, 1, 4, 0, 0x040003B6, "", 0, 0, 0, true, 4, 0, 950},
    {"win95osr2", WinSubWin95Osr2, 1, 4, 0, 0x04000457, " B", 0, 0, 0, true, 4, 0, 1111},
    {"win98", WinSubWin98, 1, 4, 10, 0x040A07CE, " ", 0, 0, 0, true, 4, 10, 1998},
    {"win98se", WinSubWin98Se, 1, 4, 10, 0x040A08AE, " A ", 0, 0, 0, true, 4, 10, 2222},
    {"winme", WinSubWinMe, 1, 4, 90, 0x045A0BB8, " ", 0, 0, 0, true, 4, 90, 3000},
    {"winnt4", WinSubWinNT4, 2, 4, 0, 1381, "Service Pack 6", 6, 0, VER_NT_WORKSTATION, false, 4, 0, 1381},
    {"win2000", WinSubWin2000, 2, 5, 0, 2195, "Service Pack 4", 4, 0, VER_NT_WORKSTATION, false, 5, 0,
     0xF0000893},
    {"winxp", WinSubWinXP, 2, 5, 1, 2600, "Service Pack 3", 3, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION, false,
     5, 1, 0xF0000A28},
    {"winserver2003", WinSubWinServer2003, 2, 5, 2, 3790, "Service Pack 2", 2, VER_SUITE_TERMINAL, VER_NT_SERVER,
     false, 5, 2, 0xF0000ECE},
    {"winvista", WinSubWinVista, 2, 6, 0, 6002, "Service Pack 2", 2, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION,
     false, 6, 0, 0xF000176A},
    {"win7", WinSubWin7, 2, 6, 1, 7601, "Service Pack 1", 1, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION, false, 6,
     1, 0xF0001DB1},
    {"win8", WinSubWin8, 2, 6, 2, 9200, "", 0, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION, false, 6, 2,
     0xF00023F0},
    {"win81", WinSubWin81, 2, 6, 2, 9200, "", 0, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION, false, 6, 3,
     0xF0002580},
    {"winserver2012", WinSubWinServer2012, 2, 6, 2, 9200, "", 0, VER_SUITE_TERMINAL, VER_NT_SERVER, false, 6, 2,
     0xF00023F0},
    {"win10", WinSubWin10, 2, 6, 2, 9200, "", 0, VER_SUITE_SINGLEUSERTS, VER_NT_WORKSTATION, false, 10, 0,
     0xF0004A65},
};

struct VersionState {
  OSVERSIONINFOEXA record;
  bool extendedFails = false;
  bool plainFails = false;
  DWORD ntMajor = 0, ntMinor = 0, ntBuild = 0;
  USHORT protocol = WTS_PROTOCOL_TYPE_CONSOLE;
  bool sessionQueryFails = false;
};

void ApplyPreset(VersionState& state, const VersionPreset& preset) {
  memset(&state.record, 0, sizeof(state.record));
  state.record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  state.record.dwMajorVersion = preset.major;
  state.record.dwMinorVersion = preset.minor;
  state.record.dwBuildNumber = preset.build;
  state.record.dwPlatformId = preset.platform;
  strncpy(state.record.szCSDVersion, preset.csd, sizeof(state.record.szCSDVersion) - 1);
  state.record.wServicePackMajor = preset.spMajor;
  state.record.wSuiteMask = preset.suite;
  state.record.wProductType = preset.productType;
  state.extendedFails = preset.extendedFails;
  state.plainFails = false;
  state.ntMajor = preset.ntMajor;
  state.ntMinor = preset.ntMinor;
  state.ntBuild = preset.ntBuild;
}

// Callers hold g_mutex.
VersionState& Version() {
  static VersionState* state = [] {
    auto* s = new VersionState;
    const VersionPreset* chosen = &kPresets[sizeof(kPresets) / sizeof(kPresets[0]) - 1];
    if (const char* name = getenv("WINSUB_WINDOWS_VERSION")) {
      for (const VersionPreset& p : kPresets) {
        if (winsub::EqualsNoCase(name, p.name)) chosen = &p;
      }
    }
    ApplyPreset(*s, *chosen);
    if (const char* protocol = getenv("WINSUB_CLIENT_PROTOCOL")) s->protocol = (USHORT)atoi(protocol);
    return s;
  }();
  return *state;
}

// ------------------------------------------------------------ language ids
struct LocaleId {
  const char* name;
  LANGID id;
};

// Locales with a territory, then languages alone (their usual territory).
const LocaleId kLocales[] = {
    {"zh_tw", 1028},  {"zh_cn", 2052},  {"zh_hk", 3076},  {"zh_sg", 4100},  {"zh_mo", 5124},
    {"en_us", 1033},  {"en_gb", 2057},  {"en_au", 3081},  {"en_ca", 4105},  {"en_nz", 5129},
    {"en_ie", 6153},  {"en_za", 7177},  {"en_in", 16393}, {"de_de", 1031},  {"de_ch", 2055},
    {"de_at", 3079},  {"de_lu", 4103},  {"de_li", 5127},  {"fr_fr", 1036},  {"fr_be", 2060},
    {"fr_ca", 3084},  {"fr_ch", 4108},  {"fr_lu", 5132},  {"it_it", 1040},  {"it_ch", 2064},
    {"es_es", 3082},  {"es_mx", 2058},  {"es_ar", 11274}, {"pt_br", 1046},  {"pt_pt", 2070},
    {"nl_nl", 1043},  {"nl_be", 2067},  {"ja_jp", 1041},  {"ko_kr", 1042},  {"ru_ru", 1049},
    {"pl_pl", 1045},  {"sv_se", 1053},  {"da_dk", 1030},  {"nb_no", 1044},  {"nn_no", 2068},
    {"fi_fi", 1035},  {"cs_cz", 1029},  {"sk_sk", 1051},  {"hu_hu", 1038},  {"ro_ro", 1048},
    {"bg_bg", 1026},  {"hr_hr", 1050},  {"sl_si", 1060},  {"el_gr", 1032},  {"tr_tr", 1055},
    {"he_il", 1037},  {"ar_sa", 1025},  {"ar_eg", 3073},  {"th_th", 1054},  {"vi_vn", 1066},
    {"uk_ua", 1058},  {"id_id", 1057},  {"ms_my", 1086},  {"ca_es", 1027},  {"et_ee", 1061},
    {"lv_lv", 1062},  {"lt_lt", 1063},  {"hi_in", 1081},
    {"zh", 2052},     {"en", 1033},     {"de", 1031},     {"fr", 1036},     {"it", 1040},
    {"es", 3082},     {"pt", 2070},     {"nl", 1043},     {"ja", 1041},     {"ko", 1042},
    {"ru", 1049},     {"pl", 1045},     {"sv", 1053},     {"da", 1030},     {"nb", 1044},
    {"no", 1044},     {"nn", 2068},     {"fi", 1035},     {"cs", 1029},     {"sk", 1051},
    {"hu", 1038},     {"ro", 1048},     {"bg", 1026},     {"hr", 1050},     {"sl", 1060},
    {"el", 1032},     {"tr", 1055},     {"he", 1037},     {"ar", 1025},     {"th", 1054},
    {"vi", 1066},     {"uk", 1058},     {"id", 1057},     {"ms", 1086},     {"ca", 1027},
    {"et", 1061},     {"lv", 1062},     {"lt", 1063},     {"hi", 1081},
};

const LANGID kEnglishUs = 1033;

LANGID g_systemLangHook = 0;
LANGID g_userLangHook = 0;

LANGID LangIdFromLocale(const char* locale) {
  if (locale == nullptr) return kEnglishUs;
  std::string name;
  for (const char* p = locale; *p != '\0' && *p != '.' && *p != '@'; ++p) name += *p == '-' ? '_' : *p;
  name = winsub::LowerAscii(name);
  if (name.empty() || name == "c" || name == "posix") return kEnglishUs;
  for (const LocaleId& entry : kLocales) {
    if (name == entry.name) return entry.id;
  }
  std::string language = name.substr(0, name.find('_'));
  for (const LocaleId& entry : kLocales) {
    if (language == entry.name) return entry.id;
  }
  return kEnglishUs;
}

LANGID EnvironmentLangId() {
  static const LANGID id = [] {
    if (const char* setting = getenv("WINSUB_LANGID")) {
      LANGID value = (LANGID)strtoul(setting, nullptr, 0);
      if (value != 0) return value;
    }
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = getenv(var);
      if (value != nullptr && *value != '\0') {
        locale = value;
        break;
      }
    }
    return LangIdFromLocale(locale);
  }();
  return id;
}

// ------------------------------------------------------------ computer, GUIDs, time
bool g_domainHooked = false;
std::string g_domain;
bool g_computerNameFails = false;
bool g_guidFixed = false;
GUID g_fixedGuid;
HRESULT g_guidFailure = S_OK;
bool g_localTimeFails = false;

std::string DnsDomain() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_domainHooked) return g_domain;
  const char* env = getenv("WINSUB_DNS_DOMAIN");
  return env != nullptr ? env : "";
}

std::string HostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  std::string host(name);
  return host.substr(0, host.find('.'));
}

bool FillRandom(void* buffer, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= (size_t)n;
  }
  return true;
}

void ToSystemTime(const struct tm& tm, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = (WORD)(tm.tm_year + 1900);
  out->wMonth = (WORD)(tm.tm_mon + 1);
  out->wDayOfWeek = (WORD)tm.tm_wday;
  out->wDay = (WORD)tm.tm_mday;
  out->wHour = (WORD)tm.tm_hour;
  out->wMinute = (WORD)tm.tm_min;
  out->wSecond = (WORD)tm.tm_sec;
  out->wMilliseconds = (WORD)(nanoseconds / 1000000);
}

}  // namespace

// ------------------------------------------------------------ version and session
WINBASEAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (lpVersionInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  std::lock_guard<std::mutex> lock(g_mutex);
  const VersionState& state = Version();
  bool extended = size == sizeof(OSVERSIONINFOEXA);
  if (!extended && size != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (extended ? state.extendedFails : state.plainFails) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memcpy(lpVersionInformation, &state.record, size);
  lpVersionInformation->dwOSVersionInfoSize = size;
  return TRUE;
}

WINSUB_API void WINAPI RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const VersionState& state = Version();
  if (major != nullptr) *major = state.ntMajor;
  if (minor != nullptr) *minor = state.ntMinor;
  if (build != nullptr) *build = state.ntBuild;
}

WINSUB_API BOOL WINAPI WTSQuerySessionInformationA(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                                   LPSTR* ppBuffer, DWORD* pBytesReturned) {
  if (ppBuffer == nullptr || pBytesReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  USHORT protocol;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Version().sessionQueryFails) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    protocol = Version().protocol;
  }
  if (hServer != WTS_CURRENT_SERVER_HANDLE ||
      (SessionId != WTS_CURRENT_SESSION && SessionId != 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  void* data = nullptr;
  DWORD size = 0;
  if (WTSInfoClass == WTSClientProtocolType) {
    size = sizeof(USHORT);
    data = malloc(size);
    if (data != nullptr) memcpy(data, &protocol, size);
  } else if (WTSInfoClass == WTSSessionId) {
    DWORD session = 1;
    size = sizeof(DWORD);
    data = malloc(size);
    if (data != nullptr) memcpy(data, &session, size);
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *ppBuffer = static_cast<LPSTR>(data);
  *pBytesReturned = size;
  return TRUE;
}

WINSUB_API void WINAPI WTSFreeMemory(PVOID pMemory) { free(pMemory); }

// ------------------------------------------------------------ language ids
WINBASEAPI LANGID WINAPI GetSystemDefaultLangID(void) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_systemLangHook != 0) return g_systemLangHook;
  }
  return EnvironmentLangId();
}

WINBASEAPI LANGID WINAPI GetUserDefaultLangID(void) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_userLangHook != 0) return g_userLangHook;
  }
  return EnvironmentLangId();
}

// ------------------------------------------------------------ computer names
WINBASEAPI BOOL WINAPI GetComputerNameExA(COMPUTER_NAME_FORMAT NameType, LPSTR lpBuffer, LPDWORD nSize) {
  if (nSize == nullptr || NameType < ComputerNameNetBIOS || NameType >= ComputerNameMax) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_computerNameFails) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
  }
  try {
    std::string host = HostName();
    std::string domain = DnsDomain();
    std::string value;
    switch (NameType) {
      case ComputerNameNetBIOS:
      case ComputerNamePhysicalNetBIOS:
        value = host.substr(0, 15);
        for (char& c : value) {
          if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        }
        break;
      case ComputerNameDnsHostname:
      case ComputerNamePhysicalDnsHostname:
        value = host;
        break;
      case ComputerNameDnsDomain:
      case ComputerNamePhysicalDnsDomain:
        value = domain;
        break;
      default:
        value = domain.empty() ? host : host + "." + domain;
        break;
    }
    if (lpBuffer == nullptr || value.size() + 1 > *nSize) {
      *nSize = (DWORD)value.size() + 1;
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    memcpy(lpBuffer, value.c_str(), value.size() + 1);
    *nSize = (DWORD)value.size();
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// ------------------------------------------------------------ GUIDs
WINOLEAPI HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (pguid == nullptr) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_guidFailure != S_OK) return g_guidFailure;
    if (g_guidFixed) {
      *pguid = g_fixedGuid;
      return S_OK;
    }
  }
  GUID guid;
  if (!FillRandom(&guid, sizeof(guid))) return HRESULT_FROM_WIN32(RPC_S_UUID_NO_ADDRESS);
  guid.Data3 = (uint16_t)((guid.Data3 & 0x0FFF) | 0x4000);  // version 4: random
  guid.Data4[0] = (uint8_t)((guid.Data4[0] & 0x3F) | 0x80);  // the standard variant
  *pguid = guid;
  return S_OK;
}

// ------------------------------------------------------------ clocks
WINBASEAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  ToSystemTime(tm, ts.tv_nsec, lpSystemTime);
}

WINBASEAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  ToSystemTime(tm, ts.tv_nsec, lpSystemTime);
}

WINBASEAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100-ns intervals since 1601-01-01.
  uint64_t ticks = ((uint64_t)ts.tv_sec + 11644473600ULL) * 10000000ULL + (uint64_t)ts.tv_nsec / 100;
  lpSystemTimeAsFileTime->dwLowDateTime = (DWORD)ticks;
  lpSystemTimeAsFileTime->dwHighDateTime = (DWORD)(ticks >> 32);
}

WINBASEAPI LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  uint64_t a = ((uint64_t)lpFileTime1->dwHighDateTime << 32) | lpFileTime1->dwLowDateTime;
  uint64_t b = ((uint64_t)lpFileTime2->dwHighDateTime << 32) | lpFileTime2->dwLowDateTime;
  return a < b ? -1 : (a > b ? 1 : 0);
}

WINSUB_API errno_t __cdecl localtime_s(struct tm* result, const time_t* timer) {
  if (result == nullptr) return EINVAL;
  bool fails;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    fails = g_localTimeFails;
  }
  if (timer == nullptr || fails || localtime_r(timer, result) == nullptr) {
    memset(result, 0xFF, sizeof(*result));  // every field -1, as the C runtime leaves it
    return EINVAL;
  }
  return 0;
}

// ------------------------------------------------------------ test hooks
WINBASEAPI void WINAPI WinSubEmulateWindows(WinSubWindowsVersion version) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const VersionPreset& p : kPresets) {
    if (p.id == version) ApplyPreset(Version(), p);
  }
}

WINBASEAPI void WINAPI WinSubSetVersionRecord(const OSVERSIONINFOEXA* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  Version().record = *record;
  Version().record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
}

WINBASEAPI void WINAPI WinSubSetVersionQueryFails(BOOL extendedFails, BOOL plainFails) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Version().extendedFails = extendedFails != FALSE;
  Version().plainFails = plainFails != FALSE;
}

WINBASEAPI void WINAPI WinSubSetNtVersionNumbers(DWORD major, DWORD minor, DWORD build) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Version().ntMajor = major;
  Version().ntMinor = minor;
  Version().ntBuild = build;
}

WINBASEAPI void WINAPI WinSubSetClientProtocol(USHORT protocolType, BOOL queryFails) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Version().protocol = protocolType;
  Version().sessionQueryFails = queryFails != FALSE;
}

WINBASEAPI void WINAPI WinSubSetLangIds(LANGID systemLangId, LANGID userLangId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_systemLangHook = systemLangId;
  g_userLangHook = userLangId;
}

WINBASEAPI LANGID WINAPI WinSubLangIdFromLocale(const char* localeName) {
  try {
    return LangIdFromLocale(localeName);
  } catch (...) {
    return kEnglishUs;
  }
}

WINBASEAPI void WINAPI WinSubSetDnsDomain(const char* domain, BOOL fails) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_domainHooked = domain != nullptr;
  g_domain = domain != nullptr ? domain : "";
  g_computerNameFails = fails != FALSE;
}

WINBASEAPI void WINAPI WinSubSetFixedGuid(const GUID* guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_guidFixed = guid != nullptr;
  if (guid != nullptr) g_fixedGuid = *guid;
}

WINBASEAPI void WINAPI WinSubSetGuidFailure(HRESULT result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_guidFailure = result;
}

WINBASEAPI void WINAPI WinSubSetLocalTimeFails(BOOL fails) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_localTimeFails = fails != FALSE;
}
