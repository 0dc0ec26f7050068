// Unloading a module that carries the token layer while its slot monitor
// runs: the monitor is stopped and waited for, and the token-event callback
// detached, before the module's locks and code go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "test_threads.h"
#include "tovrap11_control.h"

namespace {

using csptest::ThreadCount;
using csptest::WaitFor;

TEST(UnloadTest, MonitorEndsBeforeTheModuleGoes) {
  Tovrap11Control control;
  ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
  void* probe = dlopen(CSP_BIN_DIR "/token_unload_probe.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  auto start = reinterpret_cast<bool (*)()>(dlsym(probe, "UnloadProbe_Start"));
  auto running = reinterpret_cast<bool (*)()>(dlsym(probe, "UnloadProbe_MonitorRunning"));
  ASSERT_TRUE(start && running);
  ASSERT_TRUE(start());
  ASSERT_TRUE(WaitFor([&] { return running(); }));
  // The library's event thread runs too, with events for the module's callback.
  control.FireEvent(1, 5);
  ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  int withMonitor = ThreadCount();

  // Slot events keep coming while the module goes away.
  control.RemoveToken(1);
  control.InsertToken(1);
  ASSERT_EQ(dlclose(probe), 0);
  EXPECT_EQ(dlopen(CSP_BIN_DIR "/token_unload_probe.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
  // A thread that has returned may still be listed for a moment while it exits.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() < withMonitor; })) << "the monitor thread outlived its module";

  // The library's callback must no longer reach the unloaded code.
  control.FireEvent(1, 11);
  EXPECT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
}

}  // namespace
