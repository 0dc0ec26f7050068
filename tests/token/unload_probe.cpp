// A shared object that carries the token layer as the provider module does,
// for the unload test: it makes the locks when asked, as the module's
// start-up does, and deletes them from a static object's destructor, as the
// module's shut-down does, after everything registered later has run.
#include "CsLock.h"
#include "SlotMgr.h"

namespace {

struct CLockOwner {
  bool made = false;
  ~CLockOwner() {
    if (!made) return;
    DeleteCriticalSection(&g_csProvider);
    DeleteCriticalSection(&g_csTokenEvent);
  }
} g_lockOwner;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool UnloadProbe_Start() {
  InitializeCriticalSection(&g_csProvider);
  InitializeCriticalSection(&g_csTokenEvent);
  g_lockOwner.made = true;
  return CSlotMgr::GetInstance()->Init();
}

// What the provider does when its last context goes.
extern "C" __attribute__((visibility("default"))) void UnloadProbe_LastContextGone() { CSlotMgr::StopIdleMonitor(); }

extern "C" __attribute__((visibility("default"))) bool UnloadProbe_MonitorRunning() {
  return CSlotMgr::GetInstance()->m_monitorRunning.load() != 0;
}
