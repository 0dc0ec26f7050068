// The real module loaded and unloaded through the host: a load alone starts
// nothing, and an unload after acquisitions ends the slot monitor and
// detaches the token-event callback before the module's locks and code go.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "ProviderHost.h"
#include "test_threads.h"
#include "tovrap11_control.h"

namespace providertest {
namespace {

using csptest::ThreadCount;
using csptest::WaitFor;

bool ModuleLoaded() {
  void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
}

class ModuleUnloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    ASSERT_EQ(control.AddSlot(1), CKR_OK);
    ASSERT_EQ(control.InsertToken(1), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(1, "alpha", 6), CKR_OK);
    ASSERT_FALSE(ModuleLoaded());
  }

  Tovrap11Control control;
  CRYPTOHOST_CP_TABLE t;
};

TEST_F(ModuleUnloadTest, LoadAndUnloadWithoutACallStartNothing) {
  csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  int before = ThreadCount();
  LoadProvider(&t);
  ASSERT_TRUE(ModuleLoaded());
  EXPECT_EQ(ThreadCount(), before) << "a thread started at load";
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(logtest::ReadLogLines().empty());
}

TEST_F(ModuleUnloadTest, UnloadWithTheMonitorRunning) {
  int before = ThreadCount();
  LoadProvider(&t);
  HCRYPTPROV h = 0;
  ASSERT_TRUE(t.CPAcquireContext(&h, "alpha", 0, NULL)) << std::hex << GetLastError();
  // The library's event thread runs too, with events for the module's callback.
  ASSERT_EQ(control.FireEvent(1, 11), CKR_OK);
  ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  ASSERT_TRUE(WaitFor([&] { return ThreadCount() > before; }));
  int withMonitor = ThreadCount();

  // Slot events keep coming while the module goes, the context still open.
  control.RemoveToken(1);
  control.InsertToken(1);
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() < withMonitor; })) << "the monitor thread outlived its module";
  // The library's callback must no longer reach the unloaded code.
  ASSERT_EQ(control.FireEvent(1, 11), CKR_OK);
  EXPECT_EQ(control.WaitEventsDelivered(10000), CKR_OK);

  // A fresh load makes its locks, monitor and callback anew.
  LoadProvider(&t);
  h = 0;
  EXPECT_TRUE(t.CPAcquireContext(&h, "alpha", 0, NULL)) << std::hex << GetLastError();
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(control.FireEvent(1, 11), CKR_OK);
  EXPECT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

}  // namespace
}  // namespace providertest
