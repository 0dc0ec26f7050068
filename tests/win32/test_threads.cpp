#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

TEST(LastError, IsPerThread) {
  SetLastError(111);
  DWORD seenInThread = 0, leftInThread = 0;
  std::thread other([&] {
    seenInThread = GetLastError();
    SetLastError(222);
    leftInThread = GetLastError();
  });
  other.join();
  EXPECT_EQ(seenInThread, 0u);
  EXPECT_EQ(leftInThread, 222u);
  EXPECT_EQ(GetLastError(), 111u);
}

TEST(CriticalSection, IsReEntrantAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again

  std::atomic<int> stage{0};
  std::atomic<bool> triedWhileHeld{true};
  std::thread other([&] {
    triedWhileHeld = TryEnterCriticalSection(&cs) != FALSE;
    stage = 1;
    EnterCriticalSection(&cs);  // blocks until the owner has left twice
    stage = 2;
    LeaveCriticalSection(&cs);
  });
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  EXPECT_FALSE(triedWhileHeld.load());
  LeaveCriticalSection(&cs);
  Sleep(50);  // still held once: the other thread must not get in
  EXPECT_EQ(stage.load(), 1);
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesIncrements) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

DWORD WINAPI ThreadBody(LPVOID parameter) {
  auto* gate = static_cast<std::atomic<bool>*>(parameter);
  while (!gate->load()) Sleep(1);
  return 77;
}

TEST(Threads, RunWaitAndExitCode) {
  std::atomic<bool> gate{false};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), (DWORD)WAIT_TIMEOUT);
  gate = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), (DWORD)WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Threads, SuspendedThreadStartsOnResume) {
  std::atomic<bool> gate{true};
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody, &gate, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 100), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), (DWORD)WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(Threads, HandleClosedBeforeTheThreadEnds) {
  std::atomic<bool> gate{false};
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  gate = true;  // the thread finishes on its own; nothing may touch freed state
  Sleep(50);
}

}  // namespace

namespace {

TEST(EventObjects, ManualAndAutoResetAcrossThreads) {
  HANDLE manual = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE automatic = CreateEventA(NULL, FALSE, TRUE, NULL);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);
  // An auto-reset event lets one wait through, then is clear again.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), (DWORD)WAIT_TIMEOUT);

  std::atomic<int> woken{0};
  std::thread waiters[2];
  for (auto& t : waiters) t = std::thread([&] {
      if (WaitForSingleObject(manual, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  EXPECT_TRUE(SetEvent(manual));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);  // a manual-reset event stays set for every waiter
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_FAILED);
  EXPECT_EQ(CreateEventA(NULL, TRUE, FALSE, "Global\\named"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

}  // namespace
