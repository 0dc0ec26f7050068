// Version classification on every emulated Windows, with the version
// queries, ntdll's version numbers and the session query failing or gone.
#include <windows.h>
#include <winreg.h>
#include <winsub_control.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "OSInfo.h"

using our_test_namespace::COSVersion;

namespace {

#define ABOVE_7 "Unknown Windows version, but above Windows 7"

struct PresetCase {
  WinSubWindowsVersion preset;
  DWORD infoCode;
  const char* infoName;
  DWORD versionCode;
  const char* versionName;
  const char* infoText;
  const char* versionText;  // differs from infoText where the NT build replaces the record's
  bool win9x;
};

const PresetCase kPresetCases[] = {
    {WinSubWin95, 3, "Microsoft Windows 95", 3, "Microsoft Windows 95", "Version 4.0 Build 950 ", nullptr, true},
    {WinSubWin95Osr2, 4, "Microsoft Windows 95 OSR2", 4, "Microsoft Windows 95 OSR2", "Version 4.0 Build 1111  B",
     nullptr, true},
    {WinSubWin98, 5, "Microsoft Windows 98", 5, "Microsoft Windows 98", "Version 4.10 Build 1998  ", nullptr, true},
    {WinSubWin98Se, 6, "Microsoft Windows 98 SE", 6, "Microsoft Windows 98 SE", "Version 4.10 Build 2222  A ",
     nullptr, true},
    {WinSubWinMe, 7, "Microsoft Windows Me", 7, "Microsoft Windows Me", "Version 4.90 Build 3000  ", nullptr, true},
    {WinSubWinNT4, 2, "Microsoft Windows NT Professional", 2, "Microsoft Windows NT Professional",
     "Version 4.0 Service Pack 6 (Build 1381)", nullptr, false},
    {WinSubWin2000, 8, "Microsoft Windows 2000 Professional", 8, "Microsoft Windows 2000 Professional",
     "Version 5.0 Service Pack 4 (Build 2195)", nullptr, false},
    {WinSubWinXP, 9, "Microsoft Windows XP Professional", 9, "Microsoft Windows XP Professional",
     "Version 5.1 Service Pack 3 (Build 2600)", nullptr, false},
    {WinSubWinServer2003, 10, "Microsoft Windows Server 2003 Server", 10, "Microsoft Windows Server 2003 Server",
     "Version 5.2 Service Pack 2 (Build 3790)", nullptr, false},
    {WinSubWinVista, 11, "Microsoft Windows Vista Professional", 11, "Microsoft Windows Vista Professional",
     "Version 6.0 Service Pack 2 (Build 6002)", nullptr, false},
    {WinSubWin7, 12, "Microsoft Windows seven Professional", 12, "Windows 7  Professional",
     "Version 6.1 Service Pack 1 (Build 7601)", nullptr, false},
    {WinSubWin8, 12, ABOVE_7 " Professional", 14, "Windows 8  Professional",
     "Version 6.2  (Build 9200)", nullptr, false},
    {WinSubWin81, 12, ABOVE_7 " Professional", 14, "Windows 8  Professional",
     "Version 6.2  (Build 9200)", "Version 6.2  (Build 9600)", false},
    {WinSubWinServer2012, 12, ABOVE_7 " Server", 15,
     "Windows Server 2012  Server", "Version 6.2  (Build 9200)", nullptr, false},
    {WinSubWin10, 12, ABOVE_7 " Professional", 16, "Windows 10  Professional",
     "Version 6.2  (Build 9200)", "Version 6.2  (Build 19045)", false},
};

TEST(OSInfoTest, ClassifiesEveryEmulatedWindows) {
  for (const PresetCase& c : kPresetCases) {
    SCOPED_TRACE(c.infoName);
    WinSubEmulateWindows(c.preset);
    COSInfo info;
    COSVersion version;
    EXPECT_TRUE(info.IsValid());
    EXPECT_EQ(info.IsExtended(), !c.win9x);
    EXPECT_EQ(info.GetProductCode(), c.infoCode);
    EXPECT_EQ(info.GetName(), c.infoName);
    EXPECT_EQ(info.GetVersionText(), c.infoText);
    EXPECT_EQ(info.IsWin9x(), c.win9x);
    EXPECT_EQ(version.GetProductCode(), c.versionCode);
    EXPECT_EQ(version.GetName(), c.versionName);
    EXPECT_EQ(version.GetVersionText(), c.versionText != nullptr ? c.versionText : c.infoText);
    EXPECT_EQ(version.IsWin9x(), c.win9x);
    EXPECT_FALSE(version.IsRemoteSession());
  }
}

// Records no preset gives: the other platforms, versions between or beyond
// the known ones, the editions.
struct RecordCase {
  const char* what;
  DWORD platform, major, minor;
  const char* csd;
  WORD suite;
  BYTE productType;
  DWORD ntMajor, ntMinor, ntBuild;
  DWORD infoCode;
  const char* infoName;
  DWORD versionCode;
  const char* versionName;
};

const RecordCase kRecordCases[] = {
    {"Win32s", 0, 3, 10, "", 0, 0, 0, 0, 0, 1, "Microsoft Win32s", 1, "Microsoft Win32s"},
    {"unknown platform", 3, 10, 0, "", 0, 1, 10, 0, 0, 0, "Unknown", 0, "Unknown"},
    {"9x beyond Me", 1, 4, 91, " ", 0, 0, 0, 0, 0, 0, "", 0, ""},
    {"95 C", 1, 4, 0, " C", 0, 0, 0, 0, 0, 4, "Microsoft Windows 95 OSR2", 4, "Microsoft Windows 95 OSR2"},
    {"98 with B", 1, 4, 10, " B", 0, 0, 0, 0, 0, 5, "Microsoft Windows 98", 5, "Microsoft Windows 98"},
    {"XP Home", 2, 5, 1, "", VER_SUITE_PERSONAL, VER_NT_WORKSTATION, 5, 1, 2600, 9, "Microsoft Windows XP Personal",
     9, "Microsoft Windows XP Personal"},
    {"5.3", 2, 5, 3, "", 0, VER_NT_SERVER, 5, 3, 0, 0, " Server", 10, "Microsoft Windows Server 2003 Server"},
    {"datacenter", 2, 5, 2, "", VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE, VER_NT_SERVER, 5, 2, 3790, 10,
     "Microsoft Windows Server 2003 DataCenter Server", 10, "Microsoft Windows Server 2003 DataCenter Server"},
    {"enterprise", 2, 5, 2, "", VER_SUITE_ENTERPRISE, VER_NT_SERVER, 5, 2, 3790, 10,
     "Microsoft Windows Server 2003 Advanced Server", 10, "Microsoft Windows Server 2003 Advanced Server"},
    {"domain controller", 2, 5, 2, "", 0, VER_NT_DOMAIN_CONTROLLER, 5, 2, 3790, 10, "Microsoft Windows Server 2003",
     10, "Microsoft Windows Server 2003"},
    {"manifested 10", 2, 10, 0, "", 0, VER_NT_WORKSTATION, 10, 0, 19045, 12, ABOVE_7 " Professional", 0,
     " Professional"},
    {"manifested 8.1", 2, 6, 3, "", 0, VER_NT_WORKSTATION, 6, 3, 9600, 12, ABOVE_7 " Professional", 0,
     " Professional"},
    {"6.2 reporting 6.4", 2, 6, 2, "", 0, VER_NT_WORKSTATION, 6, 4, 9841, 12, ABOVE_7 " Professional", 16,
     "Windows 10  Professional"},
    {"6.2 reporting 6.1", 2, 6, 2, "", 0, VER_NT_WORKSTATION, 6, 1, 7601, 12, ABOVE_7 " Professional", 0,
     " Professional"},
    {"6.2 reporting 8.1 server", 2, 6, 2, "", 0, VER_NT_SERVER, 6, 3, 9600, 12,
     ABOVE_7 " Server", 15, "Windows Server 2012  Server"},
};

TEST(OSInfoTest, ClassifiesOtherRecords) {
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.what);
    WinSubEmulateWindows(WinSubWin10);
    OSVERSIONINFOEXA record = {};
    record.dwOSVersionInfoSize = sizeof(record);
    record.dwPlatformId = c.platform;
    record.dwMajorVersion = c.major;
    record.dwMinorVersion = c.minor;
    record.dwBuildNumber = 1234;
    strcpy(record.szCSDVersion, c.csd);
    record.wSuiteMask = c.suite;
    record.wProductType = c.productType;
    WinSubSetVersionRecord(&record);
    WinSubSetNtVersionNumbers(c.ntMajor, c.ntMinor, c.ntBuild);
    COSInfo info;
    COSVersion version;
    EXPECT_EQ(info.GetProductCode(), c.infoCode);
    EXPECT_EQ(info.GetName(), c.infoName);
    EXPECT_EQ(version.GetProductCode(), c.versionCode);
    EXPECT_EQ(version.GetName(), c.versionName);
    EXPECT_EQ(info.IsWin9x(), c.infoCode >= 3 && c.infoCode <= 7);
    EXPECT_EQ(version.IsWin9x(), c.versionCode >= 3 && c.versionCode <= 7);
  }
}

TEST(OSInfoTest, VersionTextsOfOtherPlatforms) {
  OSVERSIONINFOEXA record = {};
  record.dwPlatformId = VER_PLATFORM_WIN32s;
  record.dwMajorVersion = 3;
  record.dwMinorVersion = 10;
  WinSubSetVersionRecord(&record);
  EXPECT_EQ(COSInfo().GetVersionText(), "");
  EXPECT_EQ(COSVersion().GetVersionText(), "");

  record.dwPlatformId = 3;
  WinSubSetVersionRecord(&record);
  EXPECT_EQ(COSInfo().GetVersionText(), "Unknown");
  EXPECT_EQ(COSVersion().GetVersionText(), "Unknown");

  // Only the low 16 bits of a 9x build are the build; a service-pack text
  // that fills its field without a NUL is cut at the field's end.
  record.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  record.dwMajorVersion = 4;
  record.dwMinorVersion = 90;
  record.dwBuildNumber = 0x045A0BB8;
  memset(record.szCSDVersion, 'x', sizeof(record.szCSDVersion));
  record.wServicePackMajor = 0x4141;
  record.wServicePackMinor = 0x4141;
  record.wSuiteMask = 0x4141;
  record.wProductType = 0x41;
  record.wReserved = 0x41;
  WinSubSetVersionRecord(&record);
  EXPECT_EQ(COSInfo().GetVersionText(), "Version 4.90 Build 3000 " + std::string(128, 'x'));
}

TEST(OSInfoTest, BothQueriesFailing) {
  WinSubEmulateWindows(WinSubWinXP);
  WinSubSetVersionQueryFails(TRUE, TRUE);
  COSInfo info;
  COSVersion version;
  EXPECT_FALSE(info.IsValid());
  EXPECT_FALSE(info.IsExtended());
  EXPECT_EQ(info.GetProductCode(), 0u);
  EXPECT_EQ(info.GetName(), "");
  EXPECT_EQ(info.GetVersionText(), "");
  EXPECT_FALSE(info.IsWin9x());
  EXPECT_FALSE(version.IsValid());
  EXPECT_EQ(version.GetProductCode(), 0u);
  EXPECT_EQ(version.GetName(), "");
  EXPECT_EQ(version.GetVersionText(), "");
  EXPECT_FALSE(version.IsWin9x());
}

// Without the extended record NT's edition comes from ProductOptions.
void SetProductType(const void* data, DWORD size, DWORD type) {
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "ProductType", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(hKey);
}

TEST(OSInfoTest, EditionFromTheRegistryWithoutTheExtendedRecord) {
  WinSubEmulateWindows(WinSubWinXP);
  WinSubSetVersionQueryFails(TRUE, FALSE);
  // No key at all.
  EXPECT_EQ(COSInfo().GetName(), "Microsoft Windows XP");
  EXPECT_FALSE(COSInfo().IsExtended());
  EXPECT_TRUE(COSInfo().IsValid());

  struct {
    const char* value;
    const char* suffix;
  } const cases[] = {
      {"WinNT", " Professional"}, {"LANMANNT", " Server"}, {"SeRvErNt", " Advanced Server"},
      {"ServerNT ", ""},          {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetProductType(c.value, static_cast<DWORD>(strlen(c.value) + 1), REG_SZ);
    EXPECT_EQ(COSInfo().GetName(), std::string("Microsoft Windows XP") + c.suffix);
    EXPECT_EQ(COSVersion().GetName(), std::string("Microsoft Windows XP") + c.suffix);
  }

  // A value that fills the whole buffer without a NUL, and one too long
  // for it: no suffix.
  std::string full(80, 'W');
  SetProductType(full.data(), 80, REG_SZ);
  EXPECT_EQ(COSInfo().GetName(), "Microsoft Windows XP");
  std::string longer = "WINNT" + std::string(100, ' ');
  SetProductType(longer.c_str(), static_cast<DWORD>(longer.size() + 1), REG_SZ);
  EXPECT_EQ(COSInfo().GetName(), "Microsoft Windows XP");
}

TEST(OSInfoTest, NtVersionNumbersUnavailable) {
  for (bool wholeDll : {true, false}) {
    SCOPED_TRACE(wholeDll ? "ntdll absent" : "export absent");
    WinSubEmulateWindows(WinSubWin10);
    if (wholeDll)
      WinSubSetModuleAbsent("ntdll.dll", TRUE);
    else
      WinSubSetProcAbsent("ntdll.dll", "RtlGetNtVersionNumbers", TRUE);
    COSVersion version;
    EXPECT_EQ(version.GetProductCode(), 14u);
    EXPECT_EQ(version.GetName(), "Windows 8  Professional");
    EXPECT_EQ(version.GetVersionInfo().dwBuildNumber, 9200u);
    EXPECT_EQ(COSInfo().GetProductCode(), 12u);
    WinSubSetModuleAbsent("ntdll.dll", FALSE);
    WinSubSetProcAbsent("ntdll.dll", "RtlGetNtVersionNumbers", FALSE);
  }
}

TEST(OSInfoTest, RemoteSession) {
  struct {
    const char* what;
    USHORT protocol;
    BOOL queryFails;
    const char* absentDll;
    const char* absentProc;
    bool remote;
  } const cases[] = {
      {"console", WTS_PROTOCOL_TYPE_CONSOLE, FALSE, nullptr, nullptr, false},
      {"ICA", WTS_PROTOCOL_TYPE_ICA, FALSE, nullptr, nullptr, true},
      {"RDP", WTS_PROTOCOL_TYPE_RDP, FALSE, nullptr, nullptr, true},
      {"unknown protocol", 3, FALSE, nullptr, nullptr, false},
      {"query fails", WTS_PROTOCOL_TYPE_RDP, TRUE, nullptr, nullptr, false},
      {"no wtsapi32", WTS_PROTOCOL_TYPE_RDP, FALSE, "wtsapi32.dll", nullptr, false},
      {"no query", WTS_PROTOCOL_TYPE_RDP, FALSE, nullptr, "WTSQuerySessionInformationA", false},
      {"no free", WTS_PROTOCOL_TYPE_RDP, FALSE, nullptr, "WTSFreeMemory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WinSubSetClientProtocol(c.protocol, c.queryFails);
    if (c.absentDll) WinSubSetModuleAbsent(c.absentDll, TRUE);
    if (c.absentProc) WinSubSetProcAbsent("wtsapi32.dll", c.absentProc, TRUE);
    EXPECT_EQ(COSVersion().IsRemoteSession(), c.remote);
    if (c.absentDll) WinSubSetModuleAbsent(c.absentDll, FALSE);
    if (c.absentProc) WinSubSetProcAbsent("wtsapi32.dll", c.absentProc, FALSE);
  }
  // Asked on every platform, also when the version queries fail.
  WinSubEmulateWindows(WinSubWin98);
  WinSubSetVersionQueryFails(TRUE, TRUE);
  WinSubSetClientProtocol(WTS_PROTOCOL_TYPE_RDP, FALSE);
  EXPECT_TRUE(COSVersion().IsRemoteSession());
}

}  // namespace
