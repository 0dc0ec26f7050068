#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <set>
#include <thread>
#include <vector>

#include "CsLock.h"
#include "CspContext.h"
#include "CspContextMgr.h"

namespace {

const int kThreads = 8;
const int kPerThread = 300;

class ContextTableConcurrencyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitializeCriticalSection(&g_csProvider);
    InitializeCriticalSection(&g_csTokenEvent);
  }
};

// Creation from many threads at once (acquisition takes no provider lock
// around it) hands out distinct handles, all of them found afterwards.
TEST_F(ContextTableConcurrencyTest, ConcurrentCreationGivesDistinctHandles) {
  std::vector<std::vector<DWORD>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handles] {
      for (int i = 0; i < kPerThread; ++i) handles[t].push_back(CCspContextMgr::GetInstance()->CreateContext()->m_hProv);
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<DWORD> all;
  for (const auto& list : handles) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), (size_t)(kThreads * kPerThread));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), (DWORD)(kThreads * kPerThread));
  for (DWORD h : all) EXPECT_NE(CCspContextMgr::GetInstance()->Find(h), nullptr);
}

// Create, find and remove from several threads, as unlocked acquisitions
// and locked lookups and releases meet in the module.
TEST_F(ContextTableConcurrencyTest, CreateFindAndRemoveDoNotOverlap) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      CCspContextMgr* mgr = CCspContextMgr::GetInstance();
      for (int i = 0; i < kPerThread; ++i) {
        CCspContext* context = mgr->CreateContext();
        DWORD h = context->m_hProv;
        {
          CCsLock lock(&g_csProvider);
          CCspContext* found = mgr->Find(h);
          ASSERT_EQ(found, context);
          found->m_hSession = h;
        }
        if (i % 2 == 0) {
          EXPECT_EQ(mgr->Remove(h), 0u);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  int alive = 0;
  for (DWORD h = 1; h <= (DWORD)(kThreads * kPerThread); ++h) {
    CCspContext* context = CCspContextMgr::GetInstance()->Find(h);
    if (context != nullptr) {
      EXPECT_EQ(context->GetSessionHandle(), h);
      ++alive;
    }
  }
  EXPECT_EQ(alive, kThreads * kPerThread / 2);
}

}  // namespace
