#include <atomic>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace hosttest {
namespace {

TEST_F(HostTest, ThreadsAcquireHashAndReleaseAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      const BYTE data[4] = {1, 2, 3, 4};
      for (int i = 0; i < 200; ++i) {
        HCRYPTPROV h = 0;
        HCRYPTHASH hash = 0;
        bool ok = CryptAcquireContextA(&h, nullptr, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                  CryptCreateHash(h, CALG_SHA1, 0, 0, &hash) && CryptHashData(hash, data, sizeof data, 0) &&
                  CryptDestroyHash(hash) && CryptReleaseContext(h, 0);
        if (!ok) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fake_->calls, 8 * 200 * 5);
}

}  // namespace
}  // namespace hosttest
