// Several threads in the library at once: callers on sessions of their
// own, a monitor polling slot events, the library's event thread calling
// back in, and control calls changing another slot.
#include <atomic>
#include <chrono>
#include <thread>

#include "token_fixture.h"

namespace t11 {
namespace {

CK_FUNCTION_LIST* g_list = nullptr;
std::atomic<int> g_callbacks{0};

void OnEvent(CK_ULONG slot, void*) {
  CK_SLOT_INFO si;
  g_list->C_GetSlotInfo(slot, &si);
  CK_TOKEN_INFO ti;
  g_list->C_GetTokenInfo(slot, &ti);
  ++g_callbacks;
}

using Concurrency = TokenTest;

TEST_F(Concurrency, ManyThreadsAtOnce) {
  g_list = f;
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(OnEvent));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      CK_SESSION_HANDLE s = 0;
      if (f->C_OpenSession(1, 6, nullptr, nullptr, &s) != CKR_OK) {
        ++failures;
        return;
      }
      Bytes key(16, static_cast<uint8_t>(w)), iv(16, 0), data(100, 1), out(112), back(112);
      Template t;
      t.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_AES).Add(CKA_VALUE, key);
      CK_OBJECT_HANDLE k = 0;
      if (f->C_CreateObject(s, t.data(), t.size(), &k) != CKR_OK) ++failures;
      CK_MECHANISM m{CKM_AES_CBC_PAD, iv.data(), 16};
      for (int i = 0; i < 100; ++i) {
        CK_ULONG n = 112, bn = 112;
        if (f->C_EncryptInit(s, &m, k) != CKR_OK || f->C_Encrypt(s, data.data(), 100, out.data(), &n) != CKR_OK ||
            f->C_DecryptInit(s, &m, k) != CKR_OK || f->C_Decrypt(s, out.data(), n, back.data(), &bn) != CKR_OK ||
            bn != 100 || memcmp(back.data(), data.data(), 100) != 0)
          ++failures;
        CK_RV rv = f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("12345678")), 8);
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) ++failures;
        f->C_Logout(s);
        Template d;
        d.U32(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, i % 10 == 0);
        CK_OBJECT_HANDLE h;
        if (f->C_CreateObject(s, d.data(), d.size(), &h) != CKR_OK || f->C_DestroyObject(s, h) != CKR_OK) ++failures;
      }
      f->C_CloseSession(s);
    });
  }
  std::thread monitor([&] {
    while (!stop) {
      CK_SLOT_ID slot;
      f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
      std::this_thread::yield();
    }
  });
  std::thread blocked([&] {
    CK_SLOT_ID slot = 0;
    if (f->C_WaitForSlotEvent(0, &slot, nullptr) != CKR_OK) ++failures;
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(CKR_OK, ctl.InsertToken(2));
    EXPECT_EQ(CKR_OK, ctl.RemoveToken(2));
    EXPECT_EQ(CKR_OK, ctl.FireEvent(1, 0x100C));
  }
  for (auto& t : workers) t.join();
  stop = true;
  monitor.join();
  // The monitor may have taken every event so far: one more for the waiter.
  EXPECT_EQ(CKR_OK, ctl.InsertToken(2));
  blocked.join();
  EXPECT_EQ(CKR_OK, ctl.WaitEventsDelivered(10000));
  EXPECT_EQ(61, g_callbacks.load());
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(CKR_OK, x->E_SetEventCallback(nullptr));
}

std::atomic<bool> g_inCallback{false}, g_callbackDone{false};

void SlowCallback(CK_ULONG, void*) {
  g_inCallback = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  g_callbackDone = true;
}

// A detach returns only after a callback in progress has returned, so the
// caller may unload the callback's code right after it.
TEST_F(Concurrency, DetachWaitsForARunningCallback) {
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(SlowCallback));
  ASSERT_EQ(CKR_OK, ctl.FireEvent(1, 3));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_inCallback && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(g_inCallback);
  ASSERT_EQ(CKR_OK, x->E_SetEventCallback(nullptr));
  EXPECT_TRUE(g_callbackDone);
}

}  // namespace
}  // namespace t11
