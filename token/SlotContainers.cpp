// The slot's container table. The container class and the table's loading
// are not part of the build yet: the table stays empty, and these are the
// points where they attach.
#include "Slot.h"

#include "CsLock.h"

void CSlot::DropContainers() {
  // Destroys nothing on the token. Once the table holds containers, each
  // object is deleted here before the table is emptied.
  m_containers.clear();
}

void CSlot::LoadPrivateObjectsAfterLogin() {
  // For every container, in table order: clear its loaded flags and load its
  // private objects with the slot's session (result not examined). Nothing
  // to do while the table is empty.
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
