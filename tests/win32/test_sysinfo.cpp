#include <gtest/gtest.h>

#include <stdlib.h>

#include <objbase.h>
#include <windows.h>
#include <winsub_control.h>
#include <wtsapi32.h>

namespace {

struct Answer {
  BOOL extendedOk;
  BOOL plainOk;
  OSVERSIONINFOEXA ex;
  OSVERSIONINFOA plain;
};

Answer QueryVersion() {
  Answer a;
  memset(&a, 0, sizeof(a));
  a.ex.dwOSVersionInfoSize = sizeof(a.ex);
  a.extendedOk = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a.ex));
  a.plain.dwOSVersionInfoSize = sizeof(a.plain);
  a.plainOk = GetVersionExA(&a.plain);
  return a;
}

TEST(VersionEmulation, Presets) {
  const struct {
    WinSubWindowsVersion preset;
    bool extendedOk;
    DWORD platform, major, minor;
    char csd1;  // second character of szCSDVersion
    BYTE productType;
    DWORD ntMajor, ntMinor;
  } cases[] = {
      {WinSubWin95, false, 1, 4, 0, 0, 0, 4, 0},
      {WinSubWin95Osr2, false, 1, 4, 0, 'B', 0, 4, 0},
      {WinSubWin98Se, false, 1, 4, 10, 'A', 0, 4, 10},
      {WinSubWinMe, false, 1, 4, 90, 0, 0, 4, 90},
      {WinSubWinXP, true, 2, 5, 1, 'e', VER_NT_WORKSTATION, 5, 1},
      {WinSubWin7, true, 2, 6, 1, 'e', VER_NT_WORKSTATION, 6, 1},
      {WinSubWin81, true, 2, 6, 2, 0, VER_NT_WORKSTATION, 6, 3},
      {WinSubWinServer2012, true, 2, 6, 2, 0, VER_NT_SERVER, 6, 2},
      {WinSubWin10, true, 2, 6, 2, 0, VER_NT_WORKSTATION, 10, 0},  // 6.2 without a manifest
  };
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  auto rtl = reinterpret_cast<void(WINAPI*)(LPDWORD, LPDWORD, LPDWORD)>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  ASSERT_NE(rtl, nullptr);
  for (const auto& c : cases) {
    WinSubEmulateWindows(c.preset);
    Answer a = QueryVersion();
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(a.extendedOk != FALSE, c.extendedOk);
    ASSERT_TRUE(a.plainOk);
    EXPECT_EQ(a.plain.dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
    EXPECT_EQ(a.plain.dwPlatformId, c.platform);
    EXPECT_EQ(a.plain.dwMajorVersion, c.major);
    EXPECT_EQ(a.plain.dwMinorVersion, c.minor);
    EXPECT_EQ(a.plain.szCSDVersion[1], c.csd1);
    if (c.extendedOk) {
      EXPECT_EQ(a.ex.wProductType, c.productType);
    }
    DWORD major = 0, minor = 2, build = 9200;
    rtl(&major, &minor, &build);
    EXPECT_EQ(major, c.ntMajor);
    EXPECT_EQ(minor, c.ntMinor);
  }
}

TEST(VersionEmulation, DefaultIsWindows10AndEnvironmentChoosesAnother) {
  setenv("WINSUB_WINDOWS_VERSION", "win98se", 1);  // read at first use
  Answer a = QueryVersion();
  EXPECT_FALSE(a.extendedOk);
  ASSERT_TRUE(a.plainOk);
  EXPECT_EQ(a.plain.dwMinorVersion, 10u);
  EXPECT_EQ(a.plain.szCSDVersion[1], 'A');
}

TEST(VersionEmulation, RecordAndFailuresCanBeSet) {
  OSVERSIONINFOEXA record;
  memset(&record, 0, sizeof(record));
  record.dwPlatformId = 2;
  record.dwMajorVersion = 6;
  record.dwMinorVersion = 0;
  record.wProductType = VER_NT_SERVER;
  record.wSuiteMask = VER_SUITE_DATACENTER;
  WinSubSetVersionRecord(&record);
  Answer a = QueryVersion();
  ASSERT_TRUE(a.extendedOk);
  EXPECT_EQ(a.ex.wSuiteMask, VER_SUITE_DATACENTER);
  EXPECT_EQ(a.ex.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXA));

  WinSubSetVersionQueryFails(TRUE, TRUE);
  a = QueryVersion();
  EXPECT_FALSE(a.extendedOk);
  EXPECT_FALSE(a.plainOk);

  OSVERSIONINFOA wrongSize;
  wrongSize.dwOSVersionInfoSize = 100;
  WinSubSetVersionQueryFails(FALSE, FALSE);
  EXPECT_FALSE(GetVersionExA(&wrongSize));
}

TEST(Session, ClientProtocolType) {
  for (USHORT protocol : {WTS_PROTOCOL_TYPE_CONSOLE, WTS_PROTOCOL_TYPE_RDP}) {
    WinSubSetClientProtocol(protocol, FALSE);
    LPSTR buffer = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientProtocolType,
                                            &buffer, &size));
    EXPECT_EQ(size, sizeof(USHORT));
    EXPECT_EQ((BYTE)buffer[0], protocol);
    WTSFreeMemory(buffer);
  }
  WinSubSetClientProtocol(0, TRUE);
  LPSTR buffer = nullptr;
  DWORD size = 0;
  EXPECT_FALSE(WTSQuerySessionInformationA(nullptr, WTS_CURRENT_SESSION, WTSClientProtocolType, &buffer, &size));
}

TEST(LanguageIds, FromLocaleNames) {
  const struct {
    const char* locale;
    LANGID id;
  } cases[] = {
      {"zh_TW.UTF-8", 1028}, {"zh_CN.UTF-8", 2052}, {"zh_HK", 3076}, {"zh_SG.GB2312", 4100},
      {"zh_MO", 5124},       {"en_US.UTF-8", 1033}, {"en_GB", 2057}, {"de_DE@euro", 1031},
      {"fr_FR", 1036},       {"ja_JP.eucJP", 1041}, {"ko_KR", 1042}, {"C", 1033},
      {"POSIX", 1033},       {"C.UTF-8", 1033},     {"", 1033},      {"de_XX", 1031},  // unknown territory
      {"xx_YY", 1033},       {"zh-TW", 1028},
  };
  for (const auto& c : cases) EXPECT_EQ(WinSubLangIdFromLocale(c.locale), c.id) << c.locale;
}

TEST(LanguageIds, LocaleEnvironmentOrder) {
  unsetenv("WINSUB_LANGID");
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(GetSystemDefaultLangID(), 1028);
  EXPECT_EQ(GetUserDefaultLangID(), 1028);
  WinSubSetLangIds(3076, 2052);
  EXPECT_EQ(GetSystemDefaultLangID(), 3076);
  EXPECT_EQ(GetUserDefaultLangID(), 2052);
  WinSubSetLangIds(0, 0);
  EXPECT_EQ(GetSystemDefaultLangID(), 1028);
}

TEST(LanguageIds, SettingOverridesTheLocale) {
  setenv("LANG", "zh_CN.UTF-8", 1);
  setenv("WINSUB_LANGID", "0x0C04", 1);
  EXPECT_EQ(GetSystemDefaultLangID(), 3076);
}

TEST(ComputerName, DnsDomainAndBufferRule) {
  WinSubSetDnsDomain("corp.example.com", FALSE);
  char buffer[260];
  DWORD size = sizeof(buffer);
  ASSERT_TRUE(GetComputerNameExA(ComputerNamePhysicalDnsDomain, buffer, &size));
  EXPECT_STREQ(buffer, "corp.example.com");
  EXPECT_EQ(size, 16u);

  size = 16;  // no room for the NUL
  EXPECT_FALSE(GetComputerNameExA(ComputerNamePhysicalDnsDomain, buffer, &size));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(size, 17u);

  WinSubSetDnsDomain(nullptr, FALSE);  // default: no domain
  size = sizeof(buffer);
  ASSERT_TRUE(GetComputerNameExA(ComputerNamePhysicalDnsDomain, buffer, &size));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(size, 0u);

  WinSubSetDnsDomain(nullptr, TRUE);
  size = sizeof(buffer);
  EXPECT_FALSE(GetComputerNameExA(ComputerNamePhysicalDnsDomain, buffer, &size));
}

TEST(Guids, RandomFixedAndFailing) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(memcmp(&a, &b, sizeof(GUID)), 0);
  EXPECT_EQ(a.Data3 >> 12, 4);           // random GUIDs
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);

  const GUID fixed = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  WinSubSetFixedGuid(&fixed);
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  EXPECT_EQ(memcmp(&a, &fixed, sizeof(GUID)), 0);
  WinSubSetGuidFailure(E_FAIL);
  EXPECT_EQ(CoCreateGuid(&a), E_FAIL);
}

TEST(LocalTime, CanBeMadeToFail) {
  time_t now = time(nullptr);
  struct tm tm;
  EXPECT_EQ(localtime_s(&tm, &now), 0);
  WinSubSetLocalTimeFails(TRUE);
  EXPECT_NE(localtime_s(&tm, &now), 0);
  EXPECT_EQ(tm.tm_year, -1);
}

TEST(FileTimes, CompareByTheFull64Bits) {
  const FILETIME early = {0xFFFFFFFF, 1}, late = {0, 2};
  EXPECT_EQ(CompareFileTime(&early, &late), -1);
  EXPECT_EQ(CompareFileTime(&late, &early), 1);
  EXPECT_EQ(CompareFileTime(&late, &late), 0);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(CompareFileTime(&now, &late), 1);
}

}  // namespace
