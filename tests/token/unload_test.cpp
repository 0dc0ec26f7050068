// Unloading a module that carries the token layer, through LoadLibrary and
// FreeLibrary and so under the loader lock. The slot monitor holds the
// module while it runs: it is stopped when the last context goes, outside
// the loader lock, after which the module's unload detaches the token-event
// callback before the module's locks and code go. A module freed with its
// monitor still running stays loaded, and the process still exits cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <windows.h>

#include "test_threads.h"
#include "tovrap11_control.h"

namespace {

using csptest::ThreadCount;
using csptest::WaitFor;
using csptest::WithWatchdog;

const char kProbe[] = CSP_BIN_DIR "/token_unload_probe.so";

bool ProbeLoaded() {
  void* dl = dlopen(kProbe, RTLD_NOW | RTLD_NOLOAD);
  if (dl != nullptr) dlclose(dl);
  return dl != nullptr;
}

class UnloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    probe = LoadLibraryA(kProbe);
    ASSERT_NE(probe, nullptr) << GetLastError();
    start = reinterpret_cast<bool (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(probe, "UnloadProbe_Start")));
    running = reinterpret_cast<bool (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(probe, "UnloadProbe_MonitorRunning")));
    lastContextGone = reinterpret_cast<void (*)()>(GetProcAddress(probe, "UnloadProbe_LastContextGone"));
    ASSERT_TRUE(start && running && lastContextGone);
    ASSERT_TRUE(start());
    ASSERT_TRUE(WaitFor([&] { return running(); }));
    // The library's event thread runs too, with events for the module's callback.
    control.FireEvent(1, 5);
    ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  }

  Tovrap11Control control;
  HMODULE probe = nullptr;
  bool (*start)() = nullptr;
  bool (*running)() = nullptr;
  void (*lastContextGone)() = nullptr;
};

TEST_F(UnloadTest, MonitorEndsBeforeTheModuleGoes) {
  int withMonitor = ThreadCount();
  // Slot events keep coming while the module goes away.
  control.RemoveToken(1);
  control.InsertToken(1);
  WithWatchdog(30, [&] {
    lastContextGone();
    EXPECT_TRUE(FreeLibrary(probe));
  }, "unload");
  EXPECT_FALSE(ProbeLoaded());
  // A thread that has returned may still be listed for a moment while it exits.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() < withMonitor; })) << "the monitor thread outlived its module";

  // The library's callback must no longer reach the unloaded code.
  control.FireEvent(1, 11);
  EXPECT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
}

TEST_F(UnloadTest, RunningMonitorKeepsItsModuleUntilTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a hang ends in SIGALRM
        if (!FreeLibrary(probe) || !ProbeLoaded()) _exit(2);
        control.RemoveToken(1);
        Sleep(500);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
