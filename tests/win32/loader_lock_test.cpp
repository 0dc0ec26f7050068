// The loader lock: a module's shut-down that waits for a thread's end
// deadlocks, as on Windows, while a thread that holds its module and leaves
// through FreeLibraryAndExitThread lets it go; module references as
// GetModuleHandleExA counts them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <windows.h>

namespace {

const std::string kModule = std::string(CSP_BIN_DIR) + "/win32_loaderlock_mod.dll";
const std::string kPlainModule = std::string(CSP_BIN_DIR) + "/win32_testmod.dll";

bool Mapped(const std::string& path) {
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl != nullptr) dlclose(dl);
  return dl != nullptr;
}

typedef HANDLE (*StartFn)(BOOL holdModule, BOOL waitAtShutDown);

StartFn Start(HMODULE module) {
  return reinterpret_cast<StartFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "LoaderLockModule_Start")));
}

TEST(LoaderLock, ShutDownThatWaitsForItsThreadDeadlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HMODULE module = LoadLibraryA(kModule.c_str());
        if (module == nullptr || Start(module) == nullptr) _exit(1);
        if (Start(module)(FALSE, TRUE) == nullptr) _exit(1);
        alarm(3);  // the watchdog
        FreeLibrary(module);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGALRM), "");
}

TEST(LoaderLock, ThreadThatHoldsItsModuleLetsItGoAsItEnds) {
  HMODULE module = LoadLibraryA(kModule.c_str());
  ASSERT_NE(module, nullptr);
  void* dl = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto* stop = reinterpret_cast<std::atomic<bool>*>(dlsym(dl, "g_loaderLockModuleStop"));
  dlclose(dl);
  ASSERT_NE(stop, nullptr);
  HANDLE thread = Start(module)(TRUE, FALSE);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(Mapped(kModule)) << "unloaded under its own thread";
  *stop = true;
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(Mapped(kModule));
  CloseHandle(thread);
}

TEST(ModuleReferences, GetModuleHandleExCountsAsLoadLibraryDoes) {
  HMODULE module = LoadLibraryA(kPlainModule.c_str());
  ASSERT_NE(module, nullptr);
  FARPROC function = GetProcAddress(module, "TestModuleFunction");
  HMODULE byName = nullptr, byAddress = nullptr, unchanged = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(0, "win32_testmod.dll", &byName));
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(function),
                                 &byAddress));
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(function), &unchanged));
  EXPECT_EQ(byName, module);
  EXPECT_EQ(byAddress, module);
  EXPECT_EQ(unchanged, module);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Mapped(kPlainModule)) << i;
    EXPECT_TRUE(FreeLibrary(module));
  }
  EXPECT_FALSE(Mapped(kPlainModule));
}

TEST(ModuleReferences, PinnedModuleStaysForTheProcess) {
  HMODULE module = LoadLibraryA(kPlainModule.c_str());
  ASSERT_NE(module, nullptr);
  HMODULE pinned = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "win32_testmod.dll", &pinned));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(Mapped(kPlainModule));
}

TEST(ModuleReferences, RefusedQueries) {
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  "kernel32.dll", &module));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(module, nullptr);
  EXPECT_FALSE(GetModuleHandleExA(0, "kernel32.dll", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetModuleHandleExA(0, "no_such_module.dll", &module));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  int onTheStack = 0;
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&onTheStack),
                                  &module));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
