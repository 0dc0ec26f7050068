// Queues across threads: sends that wait for the receiving thread, sends
// answered while waiting, broadcasts, windows of ended threads, the order of
// posted messages and timers.
#include <windows.h>
#include <gtest/gtest.h>
#include <winsub_uia.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "test_threads.h"

namespace {

std::atomic<int> g_mainCalls{0};
HWND g_mainWindow = nullptr;

LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) {
    g_mainCalls++;
    EXPECT_TRUE(InSendMessage());
    return 5;
  }
  if (msg == WM_USER + 2) {
    g_mainCalls++;
    return 0;
  }
  return DefWindowProcA(h, msg, wParam, lParam);
}

LRESULT CALLBACK WorkerProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_USER:
      // Sends back to the thread that is waiting for this very message.
      return SendMessageA(g_mainWindow, WM_USER + 1, 0, 0) + 1;
    case WM_USER + 2:
      return 7;
    case WM_DESTROY:
      PostQuitMessage(3);
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

std::atomic<int> g_countedCalls{0};
LRESULT CALLBACK CountingProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 2) return ++g_countedCalls + 100;
  return DefWindowProcA(h, msg, wParam, lParam);
}

void RegisterClasses() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = MainProc;
  wc.lpszClassName = "MainWnd";
  RegisterClassA(&wc);
  wc.lpfnWndProc = WorkerProc;
  wc.lpszClassName = "WorkerWnd";
  RegisterClassA(&wc);
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "CountingWnd";
  RegisterClassA(&wc);
}

struct Worker {
  std::atomic<HWND> window{nullptr};
  std::atomic<int> exitCode{-1};
  std::thread thread;
  void Start(DWORD style = WS_POPUP) {
    thread = std::thread([this, style] {
      HWND h = CreateWindowExA(0, "WorkerWnd", "worker", style, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      window = h;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      exitCode = (int)m.wParam;
    });
    while (!window.load()) std::this_thread::yield();
  }
  void Stop() {
    PostMessageA(window, WM_CLOSE, 0, 0);
    thread.join();
  }
};

TEST(Queues, CrossThreadSendIsAnsweredWhileTheSenderWaits) {
  RegisterClasses();
  g_mainWindow = CreateWindowExA(0, "MainWnd", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  Worker w;
  w.Start();
  EXPECT_EQ(SendMessageA(w.window, WM_USER, 0, 0), 6);
  EXPECT_EQ(g_mainCalls.load(), 1);
  // A window of another thread cannot be destroyed from here.
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(w.window));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  w.Stop();
  EXPECT_EQ(w.exitCode.load(), 3);
  DestroyWindow(g_mainWindow);
}

TEST(Queues, BroadcastReachesLiveWindowsAndSkipsThoseOfEndedThreads) {
  RegisterClasses();
  std::atomic<HWND> orphan{nullptr};
  std::thread([&] {
    orphan = CreateWindowExA(0, "WorkerWnd", "ended", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }).join();
  EXPECT_FALSE(IsWindow(orphan));  // destroyed with its thread
  g_mainWindow = CreateWindowExA(0, "MainWnd", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  Worker w;
  w.Start();
  g_mainCalls = 0;
  EXPECT_NE(SendMessageA(HWND_BROADCAST, WM_USER + 2, 0, 0), 0);
  EXPECT_EQ(g_mainCalls.load(), 1);
  w.Stop();
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w.window, WM_USER + 2, 0, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(g_mainWindow);
}

// A top-level window whose thread does not look at its queue until told to.
struct SilentWorker {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> pump{false}, end{false};
  std::thread thread;
  SilentWorker() {
    thread = std::thread([this] {
      window = CreateWindowExA(0, "CountingWnd", "silent", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      while (!end) {
        MSG m;
        if (pump)
          while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        Sleep(5);
      }
      DestroyWindow(window);
    });
    while (!window.load()) std::this_thread::yield();
  }
  ~SilentWorker() {
    end = true;
    thread.join();
  }
};

TEST(Queues, SendWithATimeoutGivesUpOnAThreadThatDoesNotAnswer) {
  RegisterClasses();
  SilentWorker silent;
  Worker w;
  w.Start();
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutA(w.window, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 5000, &result), 0);
  EXPECT_EQ(result, 7u);

  SetLastError(0);
  result = 1;
  EXPECT_EQ(SendMessageTimeoutA(silent.window, WM_USER + 2, 0, 0, SMTO_NORMAL, 100, &result), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
  // The timeout holds for each window of a broadcast, which still reaches
  // the windows that answer; the sends given up on never arrive.
  g_mainWindow = CreateWindowExA(0, "MainWnd", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  g_mainCalls = 0;
  EXPECT_NE(SendMessageTimeoutA(HWND_BROADCAST, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 100, &result), 0);
  EXPECT_EQ(g_mainCalls.load(), 1);
  silent.pump = true;
  EXPECT_NE(SendMessageTimeoutA(silent.window, WM_USER + 2, 0, 0, SMTO_NORMAL, 5000, &result), 0);
  EXPECT_EQ(result, 101u) << "a send that timed out was delivered later";

  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA((HWND)(ULONG_PTR)0x4321, WM_USER + 2, 0, 0, SMTO_NORMAL, 100, &result), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
  w.Stop();
  DestroyWindow(g_mainWindow);
}

// A thread that has not looked at its queue for five seconds counts as hung:
// SMTO_ABORTIFHUNG does not wait for it at all.
TEST(Queues, AbortIfHungDoesNotWaitForAHungThread) {
  RegisterClasses();
  SilentWorker silent;
  Sleep(5500);
  csptest::WithWatchdog(
      20,
      [&] {
        DWORD_PTR result = 0;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeoutA(silent.window, WM_USER + 2, 0, 0, SMTO_ABORTIFHUNG, 60000, &result), 0);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
      },
      "send to a hung thread");
  EXPECT_EQ(g_countedCalls.load(), 0);
}

TEST(Queues, AThreadWaitingInTheAutomationStillAnswersSends) {
  RegisterClasses();
  g_mainWindow = CreateWindowExA(0, "MainWnd", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  Worker w;
  w.Start(WS_POPUP | WS_VISIBLE);  // shown, so that waiting for it to go lasts
  g_mainCalls = 0;
  HWND worker = w.window;
  std::thread sender([worker] {
    SendMessageA(HWND_BROADCAST, WM_USER + 2, 0, 0);
    PostMessageA(worker, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(WinSubUiaWaitForWindowGone(worker, 10000));
  sender.join();
  w.thread.join();
  EXPECT_EQ(g_mainCalls.load(), 1);
  DestroyWindow(g_mainWindow);
}

std::atomic<int> g_ticks{0};
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { g_ticks++; }

TEST(Queues, PostedMessagesComeInOrderBeforeTimersAndQuit) {
  RegisterClasses();
  HWND h = CreateWindowExA(0, "MainWnd", "main", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  UINT_PTR timer = SetTimer(nullptr, 0, 10, CountTick);
  ASSERT_NE(timer, 0u);
  PostMessageA(h, WM_USER + 10, 1, 0);
  PostMessageA(h, WM_USER + 11, 2, 0);
  PostQuitMessage(9);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER + 10);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 9u);
  while (g_ticks.load() < 2 && GetMessageA(&m, nullptr, 0, 0) > 0) {
    EXPECT_EQ(m.message, (UINT)WM_TIMER);
    DispatchMessageA(&m);
  }
  EXPECT_TRUE(KillTimer(nullptr, timer));
  EXPECT_FALSE(KillTimer(nullptr, timer));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

std::atomic<int> g_hookCalls{0};
LRESULT CALLBACK CountingHook(int code, WPARAM wParam, LPARAM lParam) {
  g_hookCalls++;
  return 1;
}

TEST(Queues, HooksOfEndedOrStuckThreadsDoNotHoldUpInput) {
  setenv("WINSUB_LL_HOOK_TIMEOUT_MS", "200", 1);
  std::thread([] { ASSERT_NE(SetWindowsHookExA(WH_KEYBOARD_LL, CountingHook, (HINSTANCE)0x400000, 0), nullptr); })
      .join();
  keybd_event('A', 0, 0, 0);  // the hook went with its thread
  keybd_event('A', 0, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(GetKeyState('A') & 1, 1);

  std::promise<void> release;
  std::promise<void> installed;
  std::thread stuck([&] {
    SetWindowsHookExA(WH_KEYBOARD_LL, CountingHook, (HINSTANCE)0x400000, 0);
    installed.set_value();
    release.get_future().wait();  // never runs a message loop
  });
  installed.get_future().wait();
  keybd_event('B', 0, 0, 0);  // goes on without the verdict after the time-out
  EXPECT_EQ(GetKeyState('B') & 0x8001, 0x8001);
  release.set_value();
  stuck.join();
  keybd_event('B', 0, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(GetKeyState('B') & 0x8000, 0);
  EXPECT_EQ(g_hookCalls.load(), 0);
}

}  // namespace
