// Last error, critical sections, threads, waits, ids and clocks.
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <windows.h>

#include "win32_internal.h"

namespace {

thread_local DWORD t_lastError = 0;

// ------------------------------------------------------------ critical sections
struct CsImpl {
  pthread_mutex_t mutex;
};

CsImpl* Impl(LPCRITICAL_SECTION cs) { return static_cast<CsImpl*>(cs->DebugInfo); }

bool InitCs(LPCRITICAL_SECTION cs) {
  CsImpl* impl = new (std::nothrow) CsImpl;
  if (impl == nullptr) return false;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&impl->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  memset(cs, 0, sizeof(*cs));
  cs->LockCount = -1;
  cs->DebugInfo = impl;
  return true;
}

// ------------------------------------------------------------ threads
// A thread object is shared by its handle and by the running thread; the
// last of the two to let go frees it.
struct ThreadObject {
  static constexpr uint32_t kMagic = 0x54485244;  // "THRD"
  uint32_t magic = kMagic;
  std::mutex mutex;
  std::condition_variable changed;
  int refs = 2;
  bool started = false;  // the thread has published its id
  bool suspended = false;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD threadId = 0;
  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
};

std::mutex g_handlesMutex;
std::unordered_set<void*>& LiveHandles() {
  static std::unordered_set<void*>* handles = new std::unordered_set<void*>;
  return *handles;
}

void Release(ThreadObject* thread) {
  bool last;
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    last = --thread->refs == 0;
  }
  if (last) {
    thread->magic = 0;
    delete thread;
  }
}

// An event object; its handle is its address. A wait in progress keeps it
// alive when its handle is closed meanwhile.
struct EventObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = false;
  bool signaled = false;
};

std::unordered_map<void*, std::shared_ptr<EventObject>>& LiveEvents() {
  static auto* events = new std::unordered_map<void*, std::shared_ptr<EventObject>>;
  return *events;
}

std::shared_ptr<EventObject> EventFromHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto it = LiveEvents().find(handle);
  return it == LiveEvents().end() ? nullptr : it->second;
}

DWORD WaitForEvent(EventObject& event, DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(event.mutex);
  auto signaled = [&] { return event.signaled; };
  if (dwMilliseconds == INFINITE)
    event.changed.wait(lock, signaled);
  else if (!event.changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), signaled))
    return WAIT_TIMEOUT;
  if (!event.manualReset) event.signaled = false;  // an auto-reset event lets one waiter through
  return WAIT_OBJECT_0;
}

ThreadObject* ThreadFromHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  if (LiveHandles().count(handle) == 0) return nullptr;
  return static_cast<ThreadObject*>(handle);
}

// Where ExitThread leaves a thread of CreateThread: back in ThreadMain,
// past every frame of the routine (whose module may be gone by then).
thread_local jmp_buf* t_exitJump = nullptr;
thread_local DWORD t_exitCode = 0;

// Kept free of objects with destructors: ExitThread jumps back into it.
DWORD RunRoutine(ThreadObject* thread) {
  jmp_buf exitJump;
  if (setjmp(exitJump) != 0) return t_exitCode;
  t_exitJump = &exitJump;
  return thread->routine(thread->parameter);
}

// The thread-attach and thread-detach notifications of Windows run under the
// loader lock, so a thread that starts or ends while a module is being loaded
// or unloaded waits until that is done.
void PassLoaderLock() { std::lock_guard<std::recursive_mutex> lock(winsub::LoaderLock()); }

void* ThreadMain(void* arg) {
  ThreadObject* thread = static_cast<ThreadObject*>(arg);
  {
    std::unique_lock<std::mutex> lock(thread->mutex);
    thread->threadId = static_cast<DWORD>(syscall(SYS_gettid));
    thread->started = true;
    thread->changed.notify_all();
    thread->changed.wait(lock, [&] { return !thread->suspended; });
  }
  PassLoaderLock();
  DWORD code = RunRoutine(thread);
  t_exitJump = nullptr;
  PassLoaderLock();
  {
    std::lock_guard<std::mutex> lock(thread->mutex);
    thread->exitCode = code;
    thread->finished = true;
    thread->changed.notify_all();
  }
  Release(thread);
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------ last error
WINBASEAPI DWORD WINAPI GetLastError(void) { return t_lastError; }
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// ------------------------------------------------------------ critical sections
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!InitCs(lpCriticalSection)) throw std::bad_alloc();
}

WINBASEAPI BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                             DWORD dwSpinCount) {
  if (!InitCs(lpCriticalSection)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  CsImpl* impl = Impl(lpCriticalSection);
  if (impl == nullptr) return;
  pthread_mutex_destroy(&impl->mutex);
  delete impl;
  lpCriticalSection->DebugInfo = nullptr;
}

WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(&Impl(lpCriticalSection)->mutex);
}

WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(&Impl(lpCriticalSection)->mutex) == 0 ? TRUE : FALSE;
}

WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(&Impl(lpCriticalSection)->mutex);
}

// ------------------------------------------------------------ threads
WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr || (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ThreadObject* thread = new (std::nothrow) ThreadObject;
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->routine = lpStartAddress;
  thread->parameter = lpParameter;
  thread->suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
  try {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    LiveHandles().insert(thread);
  } catch (...) {
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (dwStackSize != 0) {
    size_t size = dwStackSize < (size_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : dwStackSize;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t id;
  int rc = pthread_create(&id, &attr, ThreadMain, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> lock(g_handlesMutex);
      LiveHandles().erase(thread);
    }
    delete thread;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(thread->mutex);
  thread->changed.wait(lock, [&] { return thread->started; });
  if (lpThreadId != nullptr) *lpThreadId = thread->threadId;
  return thread;
}

WINBASEAPI DWORD WINAPI ResumeThread(HANDLE hThread) {
  ThreadObject* thread = ThreadFromHandle(hThread);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return (DWORD)-1;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  DWORD previous = thread->suspended ? 1 : 0;
  thread->suspended = false;
  thread->changed.notify_all();
  return previous;
}

WINBASEAPI void WINAPI ExitThread(DWORD dwExitCode) {
  if (t_exitJump == nullptr) {
    // A thread that CreateThread did not make (the program's own): it just ends.
    pthread_exit(nullptr);
  }
  t_exitCode = dwExitCode;
  longjmp(*t_exitJump, 1);
}

WINBASEAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  ThreadObject* thread = ThreadFromHandle(hThread);
  if (thread == nullptr || lpExitCode == nullptr) {
    SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  *lpExitCode = thread->exitCode;
  return TRUE;
}

WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (std::shared_ptr<EventObject> event = EventFromHandle(hHandle)) return WaitForEvent(*event, dwMilliseconds);
  ThreadObject* thread = ThreadFromHandle(hHandle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(thread->mutex);
  auto done = [&] { return thread->finished; };
  if (dwMilliseconds == INFINITE) {
    thread->changed.wait(lock, done);
    return WAIT_OBJECT_0;
  }
  return thread->changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), done) ? WAIT_OBJECT_0
                                                                                           : WAIT_TIMEOUT;
}

WINBASEAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                     LPCSTR lpName) {
  // Named events, shared between processes, are not offered.
  if (lpName != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  try {
    auto event = std::make_shared<EventObject>();
    event->manualReset = bManualReset != FALSE;
    event->signaled = bInitialState != FALSE;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    LiveEvents().emplace(event.get(), event);
    return event.get();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

WINBASEAPI BOOL WINAPI SetEvent(HANDLE hEvent) {
  std::shared_ptr<EventObject> event = EventFromHandle(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signaled = true;
  event->changed.notify_all();
  return TRUE;
}

WINBASEAPI BOOL WINAPI ResetEvent(HANDLE hEvent) {
  std::shared_ptr<EventObject> event = EventFromHandle(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signaled = false;
  return TRUE;
}

WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject) {
  ThreadObject* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (LiveEvents().erase(hObject) != 0) return TRUE;
    if (LiveHandles().erase(hObject) != 0) thread = static_cast<ThreadObject*>(hObject);
  }
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Release(thread);
  return TRUE;
}

WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  struct timespec ts;
  ts.tv_sec = dwMilliseconds / 1000;
  ts.tv_nsec = (long)(dwMilliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

WINBASEAPI ULONGLONG WINAPI GetTickCount64(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (ULONGLONG)ts.tv_sec * 1000ULL + (ULONGLONG)ts.tv_nsec / 1000000ULL;
}

WINBASEAPI DWORD WINAPI GetTickCount(void) { return (DWORD)GetTickCount64(); }

WINBASEAPI HANDLE WINAPI GetCurrentProcess(void) { return (HANDLE)(LONG_PTR)-1; }
WINBASEAPI HANDLE WINAPI GetCurrentThread(void) { return (HANDLE)(LONG_PTR)-2; }
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void) { return (DWORD)getpid(); }
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void) { return (DWORD)syscall(SYS_gettid); }
