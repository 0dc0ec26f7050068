// The process-wide table of the token slots and the slot-monitor thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Pkcs11.h"
#include "Slot.h"

class CCspContext;

// Slots are shared: a slot that a later enumeration replaces lives on as long
// as someone still holds it, and is released by its last holder. An
// enumeration keeps the object of a token that stayed in its slot.
typedef std::map<DWORD, std::shared_ptr<CSlot>> CSlotMap;

class CSlotMgr {
 public:
  static CSlotMgr* GetInstance();
  virtual ~CSlotMgr();

  bool Init();
  bool EnumSlots();
  bool StartMonitor();

  // Stops the slot monitor and waits for it, then detaches the token-event
  // callback (which waits for a callback in progress), so no thread runs the
  // provider's code or takes its locks afterwards. Runs by itself at process
  // exit and at unload (from an object built when the monitor starts); the
  // module's shut-down calls it too, before the locks are deleted. Harmless
  // to call more than once, or when nothing was started.
  static void StopMonitor();

  // Stops the slot monitor and waits for it, the callback left in place:
  // for the last context's release, so that the monitor, which keeps the
  // module loaded, lets it go and the module can be unloaded. The next
  // CSlotMgr::Init starts a new one.
  static void StopIdleMonitor();
  // With no context left the module is about to be unloaded: the slot
  // objects go and their sessions are closed now, where a library call is
  // safe, instead of staying open on the token, which outlives the module.
  static void ReleaseIdleSlots();

  std::shared_ptr<CSlot> GetSlot(DWORD slotId);
  DWORD GetPresentTokenCount();
  std::shared_ptr<CSlot> GetDefaultSlot();
  std::shared_ptr<CSlot> GetFirstPresentSlot();
  std::shared_ptr<CSlot> FindSlotByReaderName(const std::string& readerName);
  CSlotMap GetSlots();
  CSlotMap GetSlotsWithContainer(CCspContext* pContext, const std::string& containerName);

  // Every slot's container table loaded from its token again.
  void ReloadAllContainers();
  // The union of every slot's table; the caller holds g_csProvider.
  void GetAllContainers(CContainerMap& containers);

  // Closes the sessions of slot objects that their last holder let go. It
  // takes no provider lock, so any thread may call it where a library call
  // is safe (not from a destructor run at unload or exit).
  static void CloseRetiredSessions();

  // Runs the monitor, then frees the module reference StartMonitor took for
  // it and ends the thread.
  static DWORD WINAPI MonitorThreadProc(LPVOID pParameter);

  // The token library's event callback; runs on the library's own thread.
  static void OnTokenEvent(CK_ULONG slotId, void* pEvent);

  BYTE m_initialised;
  HANDLE m_hMonitorThread;
  std::atomic<BYTE> m_stopRequest;
  std::atomic<BYTE> m_monitorRunning;
  CSlotMap m_slots;

 private:
  CSlotMgr();
  CSlotMgr(const CSlotMgr&) = delete;
  CSlotMgr& operator=(const CSlotMgr&) = delete;

  void MonitorLoop();
  bool IsTableEmpty();
  // Waits one monitor interval, or until a stop is requested.
  void PauseUnlessStopped();
  // keepModule: the monitor leaves without freeing its module reference
  // (the process is ending).
  static void EndMonitorThread(bool keepModule);

  // The module reference the monitor thread holds and frees as it ends.
  HMODULE m_hMonitorModule;
  std::atomic<BYTE> m_keepModule;
  // Set with the stop request.
  HANDLE m_hStopEvent;
  // Serialises starting and stopping the monitor; taken before m_csSlots.
  CRITICAL_SECTION m_csMonitor;

  // The deleter of every slot object the manager makes: the session is
  // queued for CloseRetiredSessions, then the object is deleted.
  static void ReleaseSlot(CSlot* pSlot);

  // Guards m_slots and m_hMonitorThread; held only for a lookup or a swap,
  // never across a library call or another lock.
  CRITICAL_SECTION m_csSlots;

  // Sessions of released slot objects, not closed yet; guarded by
  // m_csRetired, which is held for nothing else.
  std::vector<CK_SESSION_HANDLE> m_retiredSessions;
  CRITICAL_SECTION m_csRetired;
};
