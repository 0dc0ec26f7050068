#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ProviderHost.h"

namespace providertest {
namespace {

const int kThreads = 8;

// Several threads make the process's first acquisitions at once: the set-up
// runs once (the log finds its configuration under the program-files folder)
// and every thread receives a handle of its own.
TEST(FrameConcurrencyTest, FirstAcquisitionsFromManyThreads) {
  std::string pf = csptest::TestRoot() + "/pf";
  SetProgramFilesDir(WindowsPath(pf));
  csptest::WriteFile(pf + "/vxsrv/conf/msglog.cfg", "LOG_TO_FILE\nCSP=info\n");
  CRYPTOHOST_CP_TABLE t;
  LoadProvider(&t);

  std::atomic<int> ready(0);
  std::vector<HCRYPTPROV> handles(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      EXPECT_TRUE(CryptAcquireContextA(&handles[i], NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<HCRYPTPROV> distinct(handles.begin(), handles.end());
  EXPECT_EQ(distinct.size(), (size_t)kThreads);
  EXPECT_EQ(distinct.count(0), 0u);

  EXPECT_FALSE(t.CPGenRandom(0x7777, 1, NULL));
  EXPECT_EQ(CountReturnReports(), 1u);
}

// Calls on found and unknown handles, acquisitions and releases from many
// threads at once.
TEST(FrameConcurrencyTest, EntryPointsFromManyThreads) {
  CRYPTOHOST_CP_TABLE t;
  LoadProvider(&t);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&t] {
      for (int round = 0; round < 50; ++round) {
        HCRYPTPROV h = 0;
        ASSERT_TRUE(t.CPAcquireContext(&h, NULL, CRYPT_VERIFYCONTEXT, NULL));
        DWORD len = 0;
        EXPECT_TRUE(t.CPGetProvParam(h, PP_ENUMALGS, NULL, &len, 0));
        EXPECT_EQ(len, (DWORD)sizeof(PROV_ENUMALGS));
        EXPECT_FALSE(t.CPGetProvParam(h + 100000, 1, NULL, &len, 0));
        EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
        EXPECT_TRUE(t.CPReleaseContext(h, 0));
        EXPECT_FALSE(t.CPReleaseContext(h, 0));
        EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_UID);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace providertest
