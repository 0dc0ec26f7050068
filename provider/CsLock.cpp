#include "CsLock.h"

CRITICAL_SECTION g_csProvider;
CRITICAL_SECTION g_csTokenEvent;

CCsLock::CCsLock(CRITICAL_SECTION* pcs) : m_pcs(pcs) {
  if (m_pcs != NULL) EnterCriticalSection(m_pcs);
}

CCsLock::~CCsLock() {
  if (m_pcs != NULL) LeaveCriticalSection(m_pcs);
}
