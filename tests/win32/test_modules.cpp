#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <windows.h>
#include <winsub_control.h>

namespace {

const std::string kTestModule = std::string(CSP_BIN_DIR) + "/win32_testmod.dll";

std::string ModuleFileName(HMODULE module) {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, buffer, sizeof(buffer));
  return n == 0 ? std::string() : std::string(buffer, n);
}

std::string ProgramPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  return std::string(buffer, n > 0 ? (size_t)n : 0);
}

TEST(Modules, AllocationBaseOfAnAddressNamesItsModule) {
  HMODULE module = LoadLibraryA(winsub::WindowsPath(kTestModule).c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  auto function = GetProcAddress(module, "TestModuleFunction");
  auto data = reinterpret_cast<int*>(GetProcAddress(module, "g_testModuleData"));
  ASSERT_NE(function, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data, 42);

  for (const void* address : {reinterpret_cast<const void*>(function), static_cast<const void*>(data)}) {
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(address, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(module));  // the handle is the load base
    EXPECT_EQ(info.State, (DWORD)MEM_COMMIT);
    EXPECT_EQ(info.Type, (DWORD)MEM_IMAGE);
    EXPECT_EQ(ModuleFileName(static_cast<HMODULE>(info.AllocationBase)), winsub::WindowsPath(kTestModule));
  }
  // Code of this program and of the substitute itself.
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(reinterpret_cast<const void*>(&ModuleFileName), &info, sizeof(info)), 0u);
  EXPECT_EQ(ModuleFileName(static_cast<HMODULE>(info.AllocationBase)), winsub::WindowsPath(ProgramPath()));
  EXPECT_EQ(static_cast<HMODULE>(info.AllocationBase), GetModuleHandleA(nullptr));
  ASSERT_NE(VirtualQuery(reinterpret_cast<const void*>(&GetLastError), &info, sizeof(info)), 0u);
  EXPECT_NE(ModuleFileName(static_cast<HMODULE>(info.AllocationBase)).find("libwin32.so"), std::string::npos);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, HeapAddressIsInNoModule) {
  auto block = std::make_unique<char[]>(64);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(block.get(), &info, sizeof(info)), sizeof(info));
  EXPECT_NE(info.Type, (DWORD)MEM_IMAGE);
  char buffer[MAX_PATH] = "unchanged";
  EXPECT_EQ(GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST(Modules, ModuleFileNameOfTheProgramAndTheBufferRule) {
  std::string program = winsub::WindowsPath(ProgramPath());
  EXPECT_EQ(ModuleFileName(nullptr), program);
  std::string cut(8, 'x');
  EXPECT_EQ(GetModuleFileNameA(nullptr, cut.data(), 8), 8u);  // too small: cut, NUL-terminated
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(cut.c_str()), program.substr(0, 7));
}

TEST(Modules, SystemDllNamesResolveToTheSubstitute) {
  for (const char* name : {"ntdll.dll", "NTDLL.DLL", "ntdll", "C:\\Windows\\System32\\ntdll.dll"}) {
    HMODULE ntdll = LoadLibraryA(name);
    ASSERT_NE(ntdll, nullptr) << name;
    typedef void(WINAPI * RtlGetNtVersionNumbersFn)(LPDWORD, LPDWORD, LPDWORD);
    auto rtl = reinterpret_cast<RtlGetNtVersionNumbersFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    ASSERT_NE(rtl, nullptr) << name;
    DWORD major = 0, minor = 2, build = 9200;
    rtl(&major, &minor, &build);
    EXPECT_EQ(major, 10u);  // the default emulation
    EXPECT_TRUE(FreeLibrary(ntdll));
  }
  HMODULE wide = LoadLibraryW(L"ntdll.dll");
  EXPECT_EQ(wide, LoadLibraryA("ntdll.dll"));

  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_NE(GetProcAddress(kernel32, "GetComputerNameExA"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "RtlGetNtVersionNumbers"), nullptr);  // an export of ntdll only
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
  HMODULE advapi32 = LoadLibraryA("advapi32.dll");
  EXPECT_NE(GetProcAddress(advapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorA"), nullptr);
  HMODULE wtsapi32 = LoadLibraryA("wtsapi32.dll");
  EXPECT_NE(GetProcAddress(wtsapi32, "WTSQuerySessionInformationA"), nullptr);
  EXPECT_NE(GetProcAddress(wtsapi32, "WTSFreeMemory"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibraryA("ole32.dll"), "CoCreateGuid"), nullptr);
}

TEST(Modules, AbsentNamesAndExportsFail) {
  WinSubSetModuleAbsent("WTSAPI32.dll", TRUE);
  EXPECT_EQ(LoadLibraryA("wtsapi32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  WinSubSetModuleAbsent("wtsapi32.dll", FALSE);
  EXPECT_NE(LoadLibraryA("wtsapi32.dll"), nullptr);

  WinSubSetProcAbsent("kernel32.dll", "GetComputerNameExA", TRUE);
  EXPECT_EQ(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetComputerNameExA"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetVersionExA"), nullptr);

  // The same hooks reach a real module, by its file name.
  WinSubSetProcAbsent("win32_testmod.dll", "TestModuleFunction", TRUE);
  HMODULE module = LoadLibraryA(kTestModule.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "TestModuleFunction"), nullptr);
  EXPECT_NE(GetProcAddress(module, "g_testModuleData"), nullptr);
  FreeLibrary(module);
  WinSubSetModuleAbsent("win32_testmod.dll", TRUE);
  EXPECT_EQ(LoadLibraryA(winsub::WindowsPath(kTestModule).c_str()), nullptr);
}

TEST(Modules, LoadingTwiceGivesOneHandleAndCountsReferences) {
  HMODULE first = LoadLibraryA(kTestModule.c_str());
  HMODULE second = LoadLibraryA(winsub::WindowsPath(kTestModule).c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_NE(GetProcAddress(second, "TestModuleFunction"), nullptr);  // still loaded once
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(FreeLibrary(second));
}

TEST(Modules, MissingFileFails) {
  EXPECT_EQ(LoadLibraryA("Z:\\no\\such\\folder\\tovrap11.dll"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

}  // namespace
