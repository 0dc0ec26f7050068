#include <gtest/gtest.h>

#include <windows.h>

#include "CsLock.h"
#include "orvxcspApp.h"

namespace {

// The substitute keeps a critical section's lock behind DebugInfo: set by
// InitializeCriticalSection, cleared by DeleteCriticalSection.
TEST(ModuleAppTest, LocksAreCreatedAndDeletedOnceEach) {
  CORVXCSPApp app;
  EXPECT_EQ(g_csProvider.DebugInfo, nullptr);
  ASSERT_TRUE(app.InitInstance());
  void* provider = g_csProvider.DebugInfo;
  void* tokenEvent = g_csTokenEvent.DebugInfo;
  EXPECT_NE(provider, nullptr);
  EXPECT_NE(tokenEvent, nullptr);
  {
    CCsLock outer(&g_csTokenEvent);
    CCsLock first(&g_csProvider);
    CCsLock again(&g_csProvider);  // re-entrant
    CCsLock none(NULL);
  }

  // A second start-up creates nothing anew.
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(g_csProvider.DebugInfo, provider);
  EXPECT_EQ(g_csTokenEvent.DebugInfo, tokenEvent);

  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(g_csProvider.DebugInfo, nullptr);
  EXPECT_EQ(g_csTokenEvent.DebugInfo, nullptr);
  EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace
