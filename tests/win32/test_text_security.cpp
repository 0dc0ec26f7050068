#include <gtest/gtest.h>

#include <sddl.h>
#include <windows.h>

namespace {

TEST(CodePages, MultiByteToWideCharBufferRules) {
  const char* text = "Gr\xC3\xBC\xC3\x9F";  // "Grüß" in UTF-8: 6 bytes, 4 characters
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5);  // -1 counts the NUL
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 6, nullptr, 0), 4);
  wchar_t wide[8];
  wmemset(wide, L'#', 8);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 5);
  EXPECT_STREQ(wide, L"Gr\u00FC\u00DF");
  wmemset(wide, L'#', 8);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[4], L'#');  // nothing past the buffer
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 0, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, wide, 8), 0);  // only the UTF-8 code pages
}

TEST(CodePages, InvalidBytes) {
  const char bad[] = {'a', (char)0xFF, 'b', (char)0xC3};
  wchar_t wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bad, 4, wide, 8), 4);
  EXPECT_EQ(wide[1], (wchar_t)0xFFFD);
  EXPECT_EQ(wide[3], (wchar_t)0xFFFD);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 4, wide, 8), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePages, WideCharToMultiByteRoundTrip) {
  const wchar_t* wide = L"a\u00FC\u4E2D\U0001F600";
  int needed = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(needed, 1 + 2 + 3 + 4 + 1);
  std::string narrow((size_t)needed, '#');
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), needed, nullptr, nullptr), needed);
  std::wstring back(8, L'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, back.data(), 8), 5);
  EXPECT_STREQ(back.c_str(), wide);
  char small[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, small, sizeof(small), nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  BOOL usedDefault = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, small, sizeof(small), nullptr, &usedDefault), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);  // not allowed with UTF-8
}

TEST(CRuntime, CaseInsensitiveHelpers) {
  EXPECT_EQ(_strnicmp("ORVIK2200TZ-extra", "Orvik2200TZ", 11), 0);
  EXPECT_NE(_strnicmp("Orvik2200TX", "Orvik2200TZ", 11), 0);
  EXPECT_EQ(_stricmp("WinNT", "WINNT"), 0);
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_GT(_stricmp("b", "A"), 0);
  wchar_t domain[] = L"corp.example.com";
  EXPECT_EQ(_wcsupr(domain), domain);
  EXPECT_STREQ(domain, L"CORP.EXAMPLE.COM");
}

TEST(SecurityDescriptors, LowIntegrityLabelIntoAnAbsoluteDescriptor) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), &sd, FALSE};
  EXPECT_EQ(sa.nLength, 24u);

  PSECURITY_DESCRIPTOR converted = nullptr;
  ULONG size = 0;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", SDDL_REVISION_1, &converted,
                                                                   &size));
  ASSERT_NE(converted, nullptr);
  EXPECT_TRUE(IsValidSecurityDescriptor(converted));
  BOOL present = FALSE, defaulted = TRUE;
  PACL sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(converted, &present, &sacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(sacl, nullptr);
  EXPECT_EQ(sacl->AceCount, 1);
  const auto* ace = reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(sacl + 1);
  EXPECT_EQ(ace->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(ace->Mask, (DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
  const BYTE lowIntegrity[] = {1, 1, 0, 0, 0, 0, 0, 16, 0x00, 0x10, 0, 0};  // S-1-16-4096
  EXPECT_EQ(memcmp(&ace->SidStart, lowIntegrity, sizeof(lowIntegrity)), 0);
  EXPECT_EQ(ace->Header.AceSize, 8 + sizeof(lowIntegrity));
  EXPECT_LE((const BYTE*)sacl + sacl->AclSize, (const BYTE*)converted + size);

  ASSERT_TRUE(SetSecurityDescriptorSacl(&sd, TRUE, sacl, FALSE));
  PACL copied = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(&sd, &present, &copied, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(copied, sacl);
  EXPECT_EQ(LocalFree(converted), nullptr);
}

TEST(SecurityDescriptors, BadInput) {
  SECURITY_DESCRIPTOR sd;
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNKNOWN_REVISION);
  PSECURITY_DESCRIPTOR converted = nullptr;
  for (const char* text : {"S:(ML;;NW;;;LW", "S:(XX;;NW;;;LW)", "S:(ML;;ZZ;;;LW)", "Q:", "S:(ML;;NW;;;S-1-x)"}) {
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &converted, nullptr))
        << text;
  }
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", 2, &converted, nullptr));
}

}  // namespace
