// The low-integrity security attributes: built with the label, without it
// when advapi32 or its conversion is missing, and empty on Windows 9x.
#include <windows.h>
#include <winsub_control.h>

#include <gtest/gtest.h>

#include <string.h>

#include "SecurityAttributes.h"

using our_test_namespace::CSecurityAttributes;

namespace {

const char kConvert[] = "ConvertStringSecurityDescriptorToSecurityDescriptorA";

// The one ACE of the label: mandatory label, no write up, low integrity
// (S-1-16-4096).
void ExpectLowIntegrityLabel(PACL pSacl) {
  ASSERT_NE(pSacl, nullptr);
  ASSERT_EQ(pSacl->AceCount, 1);
  const auto* ace = reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(pSacl + 1);
  EXPECT_EQ(ace->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(ace->Mask, (DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
  const BYTE* sid = reinterpret_cast<const BYTE*>(&ace->SidStart);
  const BYTE expected[] = {1, 1, 0, 0, 0, 0, 0, 16, 0x00, 0x10, 0x00, 0x00};
  EXPECT_EQ(memcmp(sid, expected, sizeof(expected)), 0);
}

TEST(SecurityAttributesTest, DescriptorWithTheLowIntegrityLabel) {
  WinSubEmulateWindows(WinSubWin7);
  CSecurityAttributes attributes;
  LPSECURITY_ATTRIBUTES sa = attributes.GetSecurityAttributes();
  EXPECT_EQ(sa->nLength, 24u);
  EXPECT_FALSE(sa->bInheritHandle);
  ASSERT_NE(sa->lpSecurityDescriptor, nullptr);
  EXPECT_TRUE(IsValidSecurityDescriptor(sa->lpSecurityDescriptor));
  EXPECT_NE(attributes.GetAdvapiModule(), nullptr);

  BOOL present = FALSE, defaulted = TRUE;
  PACL pAcl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(sa->lpSecurityDescriptor, &present, &pAcl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ExpectLowIntegrityLabel(pAcl);
  // No discretionary list: objects get their creator's default one.
  present = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &pAcl, &defaulted));
  EXPECT_FALSE(present);
}

TEST(SecurityAttributesTest, WithoutTheLabelOrEmpty) {
  struct {
    const char* what;
    WinSubWindowsVersion windows;
    bool advapiAbsent;
    bool convertAbsent;
    bool attributes;
    bool library;
  } const cases[] = {
      {"Windows 95", WinSubWin95, false, false, false, false},
      {"Windows Me", WinSubWinMe, false, false, false, false},
      {"no advapi32", WinSubWinXP, true, false, true, false},
      {"no conversion", WinSubWinXP, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WinSubEmulateWindows(c.windows);
    WinSubSetModuleAbsent("advapi32.dll", c.advapiAbsent);
    WinSubSetProcAbsent("advapi32.dll", kConvert, c.convertAbsent);
    CSecurityAttributes attributes;
    const SECURITY_ATTRIBUTES& sa = static_cast<const CSecurityAttributes&>(attributes).GetSecurityAttributes();
    EXPECT_EQ(attributes.GetAdvapiModule() != nullptr, c.library);
    if (!c.attributes) {
      EXPECT_EQ(sa.nLength, 0u);
      EXPECT_EQ(sa.lpSecurityDescriptor, nullptr);
      EXPECT_FALSE(sa.bInheritHandle);
      continue;
    }
    EXPECT_EQ(sa.nLength, 24u);
    ASSERT_NE(sa.lpSecurityDescriptor, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(sa.lpSecurityDescriptor));
    BOOL present = TRUE, defaulted = FALSE;
    PACL pSacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(sa.lpSecurityDescriptor, &present, &pSacl, &defaulted));
    EXPECT_FALSE(present);
  }
  WinSubSetModuleAbsent("advapi32.dll", FALSE);
  WinSubSetProcAbsent("advapi32.dll", kConvert, FALSE);
}

}  // namespace
