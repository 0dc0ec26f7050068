// The slot's container table. The table's loading is not part of the build
// yet: the table stays empty until it attaches here.
#include "Slot.h"

#include "Container.h"
#include "CsLock.h"

void CSlot::DropContainers() {
  // Destroys nothing on the token: only the provider's container objects go.
  for (const auto& entry : m_containers) delete entry.first;
  m_containers.clear();
}

void CSlot::LoadPrivateObjectsAfterLogin() {
  // The private pass runs afresh: objects it missed before the login are
  // visible now.
  for (const auto& entry : m_containers) {
    entry.first->ResetLoaded();
    entry.first->LoadKeys(m_hSession, true);
  }
}

CContainer* CSlot::FindDefaultContainer(DWORD session) { return NULL; }

CContainer* CSlot::FindContainer(DWORD session, const std::string& name) {
  CCsLock lock(&g_csProvider);
  if (name.empty()) return FindDefaultContainer(session);
  for (const auto& entry : m_containers) {
    if (entry.second == name) return entry.first;
  }
  return NULL;
}

// Not built yet: each of these fails safely.
bool CSlot::LoadCtn() { return false; }
CContainerMap CSlot::GetContainers() { return m_containers; }
CContainer* CSlot::CreateContainer(DWORD session, const std::string& name) { return NULL; }
BOOL CSlot::DeleteContainer(DWORD session, const std::string& name) { return FALSE; }
void CSlot::ReleaseContainerObjects(DWORD mode) {}
void CSlot::Refresh() {}
