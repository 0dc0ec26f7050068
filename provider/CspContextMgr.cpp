#include "CspContextMgr.h"

#include <atomic>
#include <new>

#include "CsLock.h"
#include "CspContext.h"
#include "SlotMgr.h"

namespace {

// 0 when the module is loaded; the first handle is 1.
std::atomic<DWORD> g_hProvCounter(0);

}  // namespace

void CspSetHandleCounterForTest(DWORD value) { g_hProvCounter.store(value); }

CCspContextMgr::CCspContextMgr() {}

CCspContextMgr* CCspContextMgr::GetInstance() {
  static CCspContextMgr instance;
  return &instance;
}

// Runs at unload, when no entry point can run any more, so it takes no lock.
CCspContextMgr::~CCspContextMgr() {
  for (auto& entry : m_contexts) delete entry.second;
  m_contexts.clear();
}

DWORD CCspContextMgr::GenerateHandle() { return g_hProvCounter.fetch_add(1) + 1; }

CCspContext* CCspContextMgr::CreateContext() {
  CCsLock lock(&g_csProvider);
  DWORD handle;
  // After a wrap, values still held by live contexts are skipped; a wrap to
  // 0 itself is refused.
  do {
    handle = GenerateHandle();
    if (handle == 0) return NULL;
  } while (m_contexts.count(handle) != 0);

  CCspContext* context = NULL;
  try {
    context = new CCspContext(handle);
    m_contexts[handle] = context;
  } catch (const std::bad_alloc&) {
    delete context;
    return NULL;
  }
  return context;
}

CCspContext* CCspContextMgr::Find(ULONG_PTR hProv) {
  DWORD handle = (DWORD)hProv;
  if (handle == 0) return NULL;
  CCsLock lock(&g_csProvider);
  auto found = m_contexts.find(handle);
  return found == m_contexts.end() ? NULL : found->second;
}

DWORD CCspContextMgr::Remove(ULONG_PTR hProv) {
  DWORD handle = (DWORD)hProv;
  if (handle == 0) return NTE_BAD_UID;
  CCsLock lock(&g_csProvider);
  auto found = m_contexts.find(handle);
  if (found == m_contexts.end()) return NTE_BAD_UID;
  CCspContext* context = found->second;
  m_contexts.erase(found);
  delete context;
  // With the last context the CryptoAPI unloads the module: the slot
  // monitor ends now, outside the loader lock. Still under g_csProvider, so
  // no acquisition starts it again meanwhile.
  if (m_contexts.empty()) {
    CSlotMgr::StopIdleMonitor();
    CSlotMgr::ReleaseIdleSlots();
  }
  return 0;
}
