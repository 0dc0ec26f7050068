// The slot-monitor thread: removal and insertion through the simulated
// library, the removal broadcast to a window whose thread holds the provider
// lock in a modal loop, and stopping the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "token_test_util.h"

using namespace tokentest;

namespace {

// A top-level window on a thread of its own that, like a PIN dialog, holds
// g_csProvider while its message loop runs, and ends when the removal
// broadcast arrives (or, with endOnBroadcast false, when End is called). It
// notes whether the slot's token still counted as present when the message
// came (OnTokenRemoved had not taken the lock).
class LockedModalWindow {
 public:
  explicit LockedModalWindow(std::shared_ptr<CSlot> watched, bool endOnBroadcast = true)
      : m_watched(std::move(watched)), m_endOnBroadcast(endOnBroadcast) {
    m_thread = std::thread([this] { Run(); });
    EXPECT_TRUE(WaitFor([this] { return m_ready.load(); }));
  }
  ~LockedModalWindow() { Join(); }

  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  void End() {
    PostMessageA(m_hWnd.load(), WM_APP, 0, 0);
    Join();
  }
  bool WaitForBroadcast() { return WaitFor([this] { return m_broadcasts.load() > 0; }, 15000); }
  int Broadcasts() const { return m_broadcasts.load(); }
  bool PresentAtBroadcast() const { return m_presentAtBroadcast.load(); }

 private:
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == s_removedMessage && s_current != nullptr) {
      if (s_current->m_broadcasts++ == 0)
        s_current->m_presentAtBroadcast = s_current->m_watched && s_current->m_watched->m_tokenPresent;
      if (s_current->m_endOnBroadcast) PostQuitMessage(0);
      return 0;
    }
    if (message == WM_APP) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
  }

  void Run() {
    s_removedMessage = RegisterWindowMessageA("brastelmon-token-removed");
    s_current = this;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &WndProc;
    wc.lpszClassName = "TokenTestModal";
    RegisterClassA(&wc);
    EnterCriticalSection(&g_csProvider);
    HWND hWnd = CreateWindowExA(0, "TokenTestModal", "Modal", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                NULL, NULL, NULL, NULL);
    EXPECT_NE(hWnd, nullptr);
    m_hWnd = hWnd;
    m_ready = true;
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(hWnd);
    LeaveCriticalSection(&g_csProvider);
  }

  static inline UINT s_removedMessage = 0;
  static inline LockedModalWindow* s_current = nullptr;
  std::shared_ptr<CSlot> m_watched;
  const bool m_endOnBroadcast;
  std::atomic<HWND> m_hWnd{nullptr};
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::atomic<int> m_broadcasts{0};
  std::atomic<bool> m_presentAtBroadcast{false};
};

class MonitorTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    AddSlot(1, "Reader 1", true);
    AddSlot(2, "Reader 2", false);
    AddSlot(3, "Reader 3", true);
    ASSERT_TRUE(Manager()->Init());
    slot1 = Manager()->GetSlot(1);
    slot2 = Manager()->GetSlot(2);
    slot3 = Manager()->GetSlot(3);
    ASSERT_TRUE(slot1 && slot2 && slot3);
  }

  void Insert(CK_SLOT_ID id) {
    ASSERT_EQ(control.InsertToken(id), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(id, 0x1), CKR_OK);
  }

  std::shared_ptr<CSlot> slot1, slot2, slot3;
};

TEST_F(MonitorTest, RemovalAndInsertionAreSeen) {
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
  Insert(2);
  EXPECT_TRUE(WaitFor([&] { return slot2->m_tokenPresent.load() != 0; }));
  CCsLock lock(&g_csProvider);  // the slot's state changes under it
  EXPECT_EQ(slot1->m_hSession, 0u);
  EXPECT_NE(slot2->m_hSession, 0u);
}

TEST_F(MonitorTest, BroadcastReachesTheLockedModalLoopBeforeRemovalTakesTheLock) {
  LockedModalWindow window(slot1);
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_TRUE(window.WaitForBroadcast());
  window.Join();
  EXPECT_TRUE(window.PresentAtBroadcast()) << "OnTokenRemoved ran before the broadcast";
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
}

TEST_F(MonitorTest, InsertionWhileLockedNeitherBlocksNorHidesLaterRemovals) {
  {
    LockedModalWindow window(slot3);
    // The insertion cannot be applied while the lock is held; it must not
    // hold up the removal behind it, which the window must hear of.
    Insert(2);
    ASSERT_EQ(control.RemoveToken(3), CKR_OK);
    ASSERT_TRUE(window.WaitForBroadcast());
    EXPECT_TRUE(window.PresentAtBroadcast());
  }
  // Both were kept and are applied once the lock is free.
  EXPECT_TRUE(WaitFor([&] { return slot2->m_tokenPresent && !slot3->m_tokenPresent; }));

  {
    LockedModalWindow window(slot2);
    ASSERT_EQ(control.RemoveToken(2), CKR_OK);
    Insert(3);
    ASSERT_EQ(control.RemoveToken(3), CKR_OK);
    ASSERT_TRUE(window.WaitForBroadcast());
  }
  EXPECT_TRUE(WaitFor([&] { return !slot2->m_tokenPresent && !slot3->m_tokenPresent; }));
}

TEST_F(MonitorTest, InsertedAndRemovedAgainWhileLockedEndsInABroadcast) {
  LockedModalWindow window(slot2);
  Insert(2);
  ASSERT_EQ(control.RemoveToken(2), CKR_OK);
  EXPECT_TRUE(window.WaitForBroadcast());
}

TEST_F(MonitorTest, RemovedAndInsertedAgainWhileLockedStillEndsTheOldLogin) {
  ASSERT_TRUE(slot1->LoginAsUser("1234", 4));
  CK_SESSION_HANDLE oldSession = slot1->m_hSession;
  {
    LockedModalWindow window(slot1, false);
    ASSERT_EQ(control.RemoveToken(1), CKR_OK);
    ASSERT_TRUE(window.WaitForBroadcast());
    // Back before the removal could be applied: the slot must not carry the
    // old session and login over to the token now in the reader.
    Insert(1);
    window.End();
  }
  EXPECT_TRUE(WaitFor([&] {
    CCsLock lock(&g_csProvider);
    return slot1->m_tokenPresent && slot1->m_hSession != 0 && slot1->m_hSession != oldSession;
  }));
  CCsLock lock(&g_csProvider);
  EXPECT_EQ(slot1->m_loggedIn, 0u);
}

TEST_F(MonitorTest, OneRemovalGivesOneBroadcastWhileTheLockIsBusy) {
  LockedModalWindow window(slot1, false);
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_TRUE(window.WaitForBroadcast());
  Sleep(3000);  // the monitor tries the removal again on every pass meanwhile
  EXPECT_EQ(window.Broadcasts(), 1);
  EXPECT_TRUE(slot1->m_tokenPresent) << "applied while the lock was held";
  window.End();
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
  EXPECT_EQ(window.Broadcasts(), 1);
}

// The token put back and taken out again while the lock is still busy is a
// removal of its own: the dialogs opened for the token that came back hear
// of it too.
TEST_F(MonitorTest, ASecondRemovalWhileTheLockIsBusyIsBroadcastAgain) {
  LockedModalWindow window(slot1, false);
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_TRUE(window.WaitForBroadcast());
  Insert(1);
  Sleep(2000);  // several passes of the monitor see the token back
  EXPECT_EQ(window.Broadcasts(), 1);
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return window.Broadcasts() == 2; }, 15000));
  window.End();
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
  EXPECT_EQ(window.Broadcasts(), 2);
}

// A window whose thread never looks at its queue holds the broadcast for its
// timeout only: removals behind it are still applied.
TEST_F(MonitorTest, WindowThatDoesNotAnswerDoesNotHoldTheMonitor) {
  std::atomic<bool> end{false};
  std::atomic<HWND> hWnd{nullptr};
  std::thread silent([&] {
    hWnd = CreateWindowExA(0, "Static", "silent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50, NULL, NULL, NULL,
                           NULL);
    while (!end) Sleep(10);
    DestroyWindow(hWnd);
  });
  ASSERT_TRUE(WaitFor([&] { return hWnd.load() != nullptr; }));
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
  ASSERT_EQ(control.RemoveToken(3), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return !slot3->m_tokenPresent; }));
  end = true;
  silent.join();
}

TEST_F(MonitorTest, UnknownSlotIsIgnored) {
  ASSERT_EQ(control.AddSlot(7), CKR_OK);
  Insert(7);
  ASSERT_EQ(control.RemoveToken(7), CKR_OK);
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return !slot1->m_tokenPresent; }));
  EXPECT_EQ(Manager()->GetSlot(7), nullptr);
}

TEST_F(MonitorTest, StopEndsTheThreadAndCanBeRepeated) {
  ASSERT_TRUE(WaitFor([&] { return Manager()->m_monitorRunning.load() != 0; }));
  CSlotMgr::StopMonitor();
  EXPECT_EQ(Manager()->m_monitorRunning.load(), 0);
  EXPECT_EQ(Manager()->m_stopRequest.load(), 0);
  EXPECT_EQ(Manager()->m_hMonitorThread, nullptr);
  CSlotMgr::StopMonitor();
  // The next Init starts a new monitor (the last context's release stops it).
  ASSERT_TRUE(Manager()->Init());
  EXPECT_NE(Manager()->m_hMonitorThread, nullptr);
  EXPECT_TRUE(WaitFor([&] { return Manager()->m_monitorRunning.load() != 0; }));
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  EXPECT_TRUE(WaitFor([&] { return !Manager()->GetSlot(1)->m_tokenPresent; }));
}

TEST_F(MonitorTest, ExitWithTheMonitorRunningIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Insert(2);
        ASSERT_EQ(control.RemoveToken(1), CKR_OK);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MonitorTest, LabelsAndTableReadWhileSlotsChange) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& entry : Manager()->GetSlots()) (void)entry.second->GetLabel();
      (void)Manager()->GetPresentTokenCount();
      (void)Manager()->GetDefaultSlot();
      (void)Manager()->FindSlotByReaderName("Reader 3");
    }
  });
  for (int i = 0; i < 20; ++i) {
    std::string label = "Label " + std::to_string(i);
    ASSERT_EQ(control.SetText(1, TSIM_TOKEN_LABEL, label.data(), label.size()), CKR_OK);
    if (i % 2 == 0) {
      Insert(2);
    } else {
      ASSERT_EQ(control.RemoveToken(2), CKR_OK);
    }
    ASSERT_TRUE(Manager()->Init());
    Manager()->GetSlot(1)->ReadTokenInfo();
  }
  done = true;
  reader.join();
  EXPECT_EQ(Manager()->GetSlot(1)->GetLabel(), "Label 19");
}

}  // namespace
