// A module with a thread of its own, for the loader-lock tests. Its shut-down
// asks the thread to end and, when told to, waits for that: under the loader
// lock the thread cannot finish ending. A thread that holds the module
// instead leaves through FreeLibraryAndExitThread.
#include <windows.h>

#include <atomic>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) std::atomic<bool> g_loaderLockModuleStop{false};
}

namespace {

HANDLE g_thread = nullptr;
bool g_waitAtShutDown = false;
HMODULE g_held = nullptr;

DWORD WINAPI Worker(LPVOID) {
  while (!g_loaderLockModuleStop) Sleep(5);
  if (g_held != nullptr) FreeLibraryAndExitThread(g_held, 9);
  return 7;
}

struct ShutDown {
  ~ShutDown() {
    if (g_thread == nullptr) return;
    g_loaderLockModuleStop = true;
    if (g_waitAtShutDown) WaitForSingleObject(g_thread, INFINITE);
  }
} g_shutDown;

}  // namespace

// Starts the thread; with holdModule it keeps a reference to the module
// until it ends. The handle is the caller's to close.
MODULE_EXPORT HANDLE LoaderLockModule_Start(BOOL holdModule, BOOL waitAtShutDown) {
  g_waitAtShutDown = waitAtShutDown != FALSE;
  if (holdModule &&
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Worker), &g_held))
    return nullptr;
  g_thread = CreateThread(NULL, 0, &Worker, NULL, 0, NULL);
  return g_thread;
}
