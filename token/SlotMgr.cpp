#include "SlotMgr.h"

#include <string.h>

#include <set>
#include <vector>

#include "CsLock.h"
#include "CspContext.h"
#include "MsgLog.h"

namespace {

const DWORD kMonitorIntervalMs = 300;

std::atomic<CSlotMgr*> s_pInstance{nullptr};
std::atomic<DWORD> s_monitorThreadId{0};

struct CMonitorStopAtExit {
  ~CMonitorStopAtExit() { CSlotMgr::StopMonitor(); }
};

}  // namespace

CSlotMgr::CSlotMgr()
    : m_initialised(0),
      m_hMonitorThread(NULL),
      m_stopRequest(0),
      m_monitorRunning(0),
      m_hMonitorModule(NULL),
      m_keepModule(0),
      m_hStopEvent(NULL) {
  InitializeCriticalSection(&m_csSlots);
  InitializeCriticalSection(&m_csRetired);
  InitializeCriticalSection(&m_csMonitor);
  s_pInstance.store(this);
}

CSlotMgr::~CSlotMgr() {
  s_pInstance.store(nullptr);
  // Releasing the slots makes no library call and takes no lock.
  m_slots.clear();
  DeleteCriticalSection(&m_csRetired);
  DeleteCriticalSection(&m_csMonitor);
  DeleteCriticalSection(&m_csSlots);
}

CSlotMgr* CSlotMgr::GetInstance() {
  static CSlotMgr s_instance;
  return &s_instance;
}

bool CSlotMgr::Init() {
  CCsLock lock(&g_csProvider);
  // Both lists are loaded here, before the monitor or a token event can
  // need them: a first load on the library's event thread could meet a
  // module unload in progress.
  GetPkcs11AuxFunctionList();
  if (!m_initialised) {
    if (!EnumSlots() || !StartMonitor()) return false;
    m_initialised = 1;
    return true;
  }
  EnumSlots();
  // The monitor ends when the last context goes; a new one starts here.
  StartMonitor();
  return true;
}

bool CSlotMgr::EnumSlots() {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;

  CK_ULONG count = 0;
  PKCS11_ENTRY(pFunctionList, C_GetSlotList)(CK_FALSE, NULL, &count);
  if (count == 0) return true;

  // A slot that appears between the two calls fails the second one
  // (CKR_BUFFER_TOO_SMALL, the list left unfilled): the table stays as it
  // is until the next enumeration.
  std::vector<CK_SLOT_ID> slotIds(count, 0);
  CK_ULONG listed = count;
  if (PKCS11_ENTRY(pFunctionList, C_GetSlotList)(CK_FALSE, slotIds.data(), &listed) != CKR_OK) return true;
  if (listed < count) slotIds.resize(listed);

  for (CK_SLOT_ID slotId : slotIds) {
    CK_SLOT_INFO slotInfo;
    memset(&slotInfo, 0, sizeof(slotInfo));
    if (PKCS11_ENTRY(pFunctionList, C_GetSlotInfo)(slotId, &slotInfo) != CKR_OK) continue;

    std::string readerName = TrimBlankPadded(slotInfo.slotDescription, sizeof(slotInfo.slotDescription), 1);
    CMsgLog::ReportError("ReaderName: [%s]", readerName.c_str());

    // The object of a token that stayed keeps its session, login and
    // container tables, which every context on the token shares.
    const bool tokenInSlot = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
    std::shared_ptr<CSlot> current = GetSlot(slotId);
    if (current && current->m_readerName == readerName && current->StillHolds(tokenInSlot)) continue;

    std::shared_ptr<CSlot> slot(new CSlot(slotId, readerName), &CSlotMgr::ReleaseSlot);
    if (tokenInSlot) slot->OnTokenPresent();

    {
      CCsLock lock(&m_csSlots);
      m_slots[slotId].swap(slot);
    }
    // The replaced object goes when its last holder lets it go (here, or in
    // whoever still holds it).
  }
  CloseRetiredSessions();
  return true;
}

void CSlotMgr::ReleaseSlot(CSlot* pSlot) {
  CSlotMgr* pManager = s_pInstance.load();
  // The last holder lets go: nobody else reads the slot any more. Its
  // session is closed later, where a library call is safe.
  if (pManager != NULL && pSlot->m_hSession != 0) {
    CCsLock lock(&pManager->m_csRetired);
    pManager->m_retiredSessions.push_back(pSlot->m_hSession);
  }
  delete pSlot;
}

void CSlotMgr::CloseRetiredSessions() {
  CSlotMgr* pManager = s_pInstance.load();
  if (pManager == NULL) return;
  std::vector<CK_SESSION_HANDLE> sessions;
  {
    CCsLock lock(&pManager->m_csRetired);
    sessions.swap(pManager->m_retiredSessions);
  }
  if (sessions.empty()) return;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return;
  for (CK_SESSION_HANDLE hSession : sessions) PKCS11_ENTRY(pFunctionList, C_CloseSession)(hSession);
}

bool CSlotMgr::StartMonitor() {
  CCsLock monitorLock(&m_csMonitor);
  {
    CCsLock lock(&m_csSlots);
    if (m_hMonitorThread != NULL) return true;
  }

  // The monitor's broadcast needs the message registered; do it here, so
  // what that builds outlives the exit handler registered next.
  RegisterWindowMessageA(TOKEN_REMOVED_MESSAGE_NAME);
  // At exit the monitor must be stopped before the static objects go: an
  // object built now is destroyed before everything built until now.
  static CMonitorStopAtExit s_stopAtExit;
  (void)s_stopAtExit;

  // The thread keeps the module loaded while it runs and lets it go as it
  // ends (FreeLibraryAndExitThread), so the module is never unloaded under
  // it, and its end never has to be waited for under the loader lock.
  HMODULE hModule = NULL;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&CSlotMgr::MonitorThreadProc), &hModule))
    return false;

  // Set with the stop request, so the pause between passes ends at once.
  HANDLE hStopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (hStopEvent == NULL) {
    FreeLibrary(hModule);
    return false;
  }
  m_stopRequest = 0;
  m_keepModule = 0;
  m_hMonitorModule = hModule;
  m_hStopEvent = hStopEvent;
  DWORD threadId = 0;
  HANDLE hThread = CreateThread(NULL, 0, &CSlotMgr::MonitorThreadProc, this, 0, &threadId);
  if (hThread == NULL) {
    m_hMonitorModule = NULL;
    m_hStopEvent = NULL;
    CloseHandle(hStopEvent);
    FreeLibrary(hModule);
    return false;
  }

  CCsLock lock(&m_csSlots);
  m_hMonitorThread = hThread;
  s_monitorThreadId.store(threadId);
  return true;
}

void CSlotMgr::EndMonitorThread(bool keepModule) {
  CSlotMgr* pManager = s_pInstance.load();
  if (pManager == NULL) return;
  CCsLock monitorLock(&pManager->m_csMonitor);
  HANDLE hThread = NULL;
  {
    CCsLock lock(&pManager->m_csSlots);
    hThread = pManager->m_hMonitorThread;
    pManager->m_hMonitorThread = NULL;
  }
  if (hThread == NULL) return;
  pManager->m_keepModule = keepModule ? 1 : 0;
  pManager->m_stopRequest = 1;
  SetEvent(pManager->m_hStopEvent);
  // The monitor cannot wait for its own end: that is the module's unload
  // running inside its FreeLibraryAndExitThread. Anywhere else it still
  // holds the module, so this wait never happens under the loader lock.
  if (s_monitorThreadId.load() != GetCurrentThreadId()) WaitForSingleObject(hThread, INFINITE);
  s_monitorThreadId.store(0);
  CloseHandle(hThread);
  CloseHandle(pManager->m_hStopEvent);
  pManager->m_hStopEvent = NULL;
}

// At process exit the module goes with the process: the monitor must not
// free it from under the exit that waits for it.
void CSlotMgr::StopMonitor() {
  EndMonitorThread(true);
  CPkcs11::DetachEventCallback();
}

void CSlotMgr::StopIdleMonitor() { EndMonitorThread(false); }

void CSlotMgr::ReleaseIdleSlots() {
  CSlotMgr* pManager = s_pInstance.load();
  if (pManager != NULL) {
    CSlotMap slots;
    {
      CCsLock lock(&pManager->m_csSlots);
      slots.swap(pManager->m_slots);
    }
  }
  CloseRetiredSessions();
}

DWORD WINAPI CSlotMgr::MonitorThreadProc(LPVOID pParameter) {
  CSlotMgr* pManager = static_cast<CSlotMgr*>(pParameter);
  if (pManager == NULL) return 0;
  HMODULE hModule = pManager->m_hMonitorModule;
  pManager->MonitorLoop();
  if (pManager->m_keepModule) return 0;
  // Nothing of the module may run once its last reference is gone.
  FreeLibraryAndExitThread(hModule, 0);
  return 0;
}

void CSlotMgr::PauseUnlessStopped() { WaitForSingleObject(m_hStopEvent, kMonitorIntervalMs); }

bool CSlotMgr::IsTableEmpty() {
  CCsLock lock(&m_csSlots);
  return m_slots.empty();
}

void CSlotMgr::MonitorLoop() {
  m_monitorRunning = 1;
  if (m_stopRequest) {
    m_stopRequest = 0;
    m_monitorRunning = 0;
    return;
  }

  CK_FUNCTION_LIST* pFunctionList = NULL;
  // Slots whose event could not be handled because the provider lock was
  // busy; each pass tries them again with the slot's state of that moment.
  std::set<DWORD> pendingSlots;

  while (!m_stopRequest) {
    if (IsTableEmpty()) {
      PauseUnlessStopped();
      continue;
    }
    if (pFunctionList == NULL) pFunctionList = GetPkcs11FunctionList();
    if (pFunctionList == NULL) {
      PauseUnlessStopped();
      continue;
    }

    CK_SLOT_ID slotId = 0;
    if (PKCS11_ENTRY(pFunctionList, C_WaitForSlotEvent)(CKF_DONT_BLOCK, &slotId, NULL) == CKR_OK)
      pendingSlots.insert(slotId);

    for (auto it = pendingSlots.begin(); it != pendingSlots.end();) {
      std::shared_ptr<CSlot> slot = GetSlot(*it);
      if (!slot || slot->OnSlotEvent())
        it = pendingSlots.erase(it);
      else
        ++it;
    }

    PauseUnlessStopped();
  }

  m_stopRequest = 0;
  m_monitorRunning = 0;
}

void CSlotMgr::OnTokenEvent(CK_ULONG slotId, void* pEvent) {
  CCsLock lock(&g_csTokenEvent);
  CSlotMgr* pManager = s_pInstance.load();
  if (pManager == NULL || pEvent == NULL) return;
  // The event's first field is its code.
  DWORD code = 0;
  memcpy(&code, pEvent, sizeof(code));

  // The refresh replaces the session, the login and the containers that
  // provider calls on other threads use: it runs while none of them does.
  // The slot is looked up only then: while this waited, the table may have
  // been emptied or its object replaced, and a session opened for an object
  // out of the table would stay open.
  CCsLock providerLock(&g_csProvider);
  std::shared_ptr<CSlot> slot = pManager->GetSlot(slotId);
  if (!slot) return;
  switch (code) {
    case 2:
    case 3:
      slot->Refresh();
      slot->ReleaseContainerObjects(1);
      break;
    case 11:
      slot->OnTokenPresent();
      break;
    case 0x100C:
      slot->Refresh();
      slot->ReleaseContainerObjects(0);
      break;
    default:
      break;
  }
}

std::shared_ptr<CSlot> CSlotMgr::GetSlot(DWORD slotId) {
  CCsLock lock(&m_csSlots);
  auto it = m_slots.find(slotId);
  return it != m_slots.end() ? it->second : std::shared_ptr<CSlot>();
}

DWORD CSlotMgr::GetPresentTokenCount() {
  CCsLock lock(&m_csSlots);
  DWORD count = 0;
  for (const auto& entry : m_slots) {
    if (entry.second->m_tokenPresent) ++count;
  }
  return count;
}

std::shared_ptr<CSlot> CSlotMgr::GetDefaultSlot() {
  CCsLock lock(&m_csSlots);
  if (m_slots.empty()) return std::shared_ptr<CSlot>();
  for (const auto& entry : m_slots) {
    if (entry.second->m_tokenPresent) return entry.second;
  }
  return m_slots.begin()->second;
}

std::shared_ptr<CSlot> CSlotMgr::GetFirstPresentSlot() {
  CCsLock lock(&m_csSlots);
  for (const auto& entry : m_slots) {
    if (entry.second->m_tokenPresent) return entry.second;
  }
  return std::shared_ptr<CSlot>();
}

std::shared_ptr<CSlot> CSlotMgr::FindSlotByReaderName(const std::string& readerName) {
  CCsLock lock(&m_csSlots);
  for (const auto& entry : m_slots) {
    if (entry.second->m_readerName == readerName) return entry.second;
  }
  return std::shared_ptr<CSlot>();
}

CSlotMap CSlotMgr::GetSlots() {
  CCsLock lock(&m_csSlots);
  return m_slots;
}

CSlotMap CSlotMgr::GetSlotsWithContainer(CCspContext* pContext, const std::string& containerName) {
  CSlotMap found;
  if (pContext == NULL) return found;
  DWORD session = pContext->GetSessionHandle();
  for (const auto& entry : GetSlots()) {
    if (entry.second->FindContainer(session, containerName) != NULL) found.insert(entry);
  }
  return found;
}

void CSlotMgr::ReloadAllContainers() {
  CCsLock lock(&g_csProvider);
  for (const auto& entry : GetSlots()) entry.second->LoadCtn();
}

void CSlotMgr::GetAllContainers(CContainerMap& containers) {
  containers.clear();
  for (const auto& entry : GetSlots()) {
    CContainerMap table = entry.second->GetContainers();
    containers.insert(table.begin(), table.end());
  }
}
