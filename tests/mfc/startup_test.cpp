// MFC's module start-up and shut-down, in a module loaded and unloaded with
// dlopen/dlclose as the host loads the provider.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <thread>

#include "order_log.h"

namespace {

const std::string kModulePath = std::string(CSP_BIN_DIR) + "/libmfc_order_module.so";

template <typename F>
F Symbol(void* module, const char* name) {
  void* p = dlsym(module, name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

TEST(ModuleStartupTest, StartsAfterTheStaticObjectsAndShutsDownBeforeThem) {
  OrderLogClear();
  void* module = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_STREQ(OrderLogText(),
               "construct first; construct theApp; construct last; InitInstance; "
               "construct singleton built at load");

  auto hasApp = Symbol<BOOL (*)()>(module, "OrderModuleHasApp");
  auto initFailed = Symbol<BOOL (*)()>(module, "OrderModuleInitFailed");
  auto instance = Symbol<HINSTANCE (*)()>(module, "OrderModuleInstance");
  auto resourceHandle = Symbol<HINSTANCE (*)()>(module, "OrderModuleResourceHandle");
  auto appName = Symbol<const char* (*)()>(module, "OrderModuleAppName");
  auto threadIsApp = Symbol<BOOL (*)()>(module, "OrderModuleThreadIsApp");
  auto managedCall = Symbol<BOOL (*)()>(module, "OrderModuleManagedCall");
  EXPECT_TRUE(hasApp());
  EXPECT_FALSE(initFailed());
  EXPECT_TRUE(managedCall());

  // The module handle is the load base.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(hasApp), &info), 0);
  EXPECT_EQ(static_cast<void*>(instance()), info.dli_fbase);
  EXPECT_EQ(resourceHandle(), instance());
  // No name given: the module's file name without its extension.
  EXPECT_STREQ(appName(), "libmfc_order_module");
  // The loading thread runs the application; another thread has no MFC
  // thread object.
  EXPECT_TRUE(threadIsApp());
  BOOL otherThreadIsApp = TRUE;
  std::thread([&] { otherThreadIsApp = threadIsApp(); }).join();
  EXPECT_FALSE(otherThreadIsApp);

  Symbol<void (*)()>(module, "OrderModuleUseSingleton")();
  OrderLogClear();
  ASSERT_EQ(dlclose(module), 0);
  // Objects registered after the module object (a singleton first used
  // after load) go before it, as the exit handlers run last in, first out;
  // then the shut-down, then the module's static objects in reverse.
  EXPECT_STREQ(OrderLogText(),
               "destroy singleton built after load; ExitInstance; destroy singleton built at load; "
               "destroy last; destroy theApp; destroy first");
}

TEST(ModuleStartupTest, FailedStartUpShutsDownAtOnceAndLeavesNoApplication) {
  setenv("ORDER_MODULE_FAIL_INIT", "1", 1);
  OrderLogClear();
  void* module = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  unsetenv("ORDER_MODULE_FAIL_INIT");
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_STREQ(OrderLogText(),
               "construct first; construct theApp; construct last; InitInstance; "
               "construct singleton built at load; ExitInstance");
  EXPECT_FALSE(Symbol<BOOL (*)()>(module, "OrderModuleHasApp")());
  EXPECT_TRUE(Symbol<BOOL (*)()>(module, "OrderModuleInitFailed")());
  EXPECT_FALSE(Symbol<BOOL (*)()>(module, "OrderModuleThreadIsApp")());

  OrderLogClear();
  ASSERT_EQ(dlclose(module), 0);
  // No second shut-down.
  EXPECT_STREQ(OrderLogText(), "destroy singleton built at load; destroy last; destroy theApp; destroy first");
}

}  // namespace
