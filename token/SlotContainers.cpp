// The slot's container table: one CContainer per name the token lists.
#include <string.h>

#include <memory>
#include <set>
#include <vector>

#include "Container.h"
#include "CsLock.h"
#include "MsgLog.h"
#include "Slot.h"

namespace {

// Reports and sets the last error for a failed login or creation of
// CContainer: its codes for a token that is not there are the token's.
void FailWithLoginCode(DWORD code) {
  if (code == CKR_SLOT_ID_INVALID || code == CKR_TOKEN_NOT_PRESENT) code = SCARD_E_NO_SMARTCARD;
  ReportAndFail(code);
}

}  // namespace

bool CSlot::LoadCtn() {
  CMsgLogFuncInOut trace("CSP", "CSlot::LoadCtn()");
  CCsLock lock(&g_csProvider);
  if (!m_tokenPresent) return false;
  AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
  if (pAuxList == NULL) return false;

  CK_ULONG length = 0;
  if (PKCS11_ENTRY(pAuxList, E_EnumContainers)(m_slotId, NULL, &length) != 0) return false;

  // Byte-wise order; a name listed twice counts once.
  std::set<std::string> names;
  if (length != 0) {
    std::vector<char> buffer(length, 0);
    CK_ULONG filled = length;
    if (PKCS11_ENTRY(pAuxList, E_EnumContainers)(m_slotId, buffer.data(), &filled) != 0) return false;
    size_t end = filled < length ? filled : length;
    for (size_t at = 0; at < end;) {
      size_t nameLength = strnlen(&buffer[at], end - at);
      if (nameLength == 0) break;
      names.insert(std::string(&buffer[at], nameLength));
      at += nameLength + 1;
    }
  }

  // Kept names keep their objects with what they have loaded.
  for (auto it = m_containers.begin(); it != m_containers.end();) {
    if (names.erase(it->second) != 0) {
      ++it;
    } else {
      delete it->first;
      it = m_containers.erase(it);
    }
  }
  for (const std::string& name : names) {
    CContainer* pContainer = new CContainer(m_slotId, name);
    m_containers[pContainer] = name;
    pContainer->LoadKeys(m_hSession, false);
  }
  return true;
}

CContainerMap CSlot::GetContainers() { return m_containers; }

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

CContainer* CSlot::FindContainer(DWORD session, const std::string& name) {
  CCsLock lock(&g_csProvider);
  if (name.empty()) return FindDefaultContainer(session);
  for (const auto& entry : m_containers) {
    if (entry.second == name) return entry.first;
  }
  return NULL;
}

CContainer* CSlot::CreateContainer(DWORD session, const std::string& name, bool bSilent) {
  CCsLock lock(&g_csProvider);
  if (FindContainer(session, name) != NULL) {
    ReportAndFail(NTE_EXISTS);
    return NULL;
  }
  std::unique_ptr<CContainer> container(new CContainer(m_slotId, name));
  DWORD code = container->CreateOnToken(bSilent);
  if (code != 0) {
    FailWithLoginCode(code);
    return NULL;
  }
  // A new container has no key objects to look for.
  m_containers[container.get()] = name;
  return container.release();
}

BOOL CSlot::DeleteContainer(DWORD session, const std::string& name, bool bSilent) {
  // Held throughout: a token event must not drop the container while its
  // objects are being destroyed.
  CCsLock lock(&g_csProvider);
  CContainer* pContainer = FindContainer(session, name);
  if (pContainer == NULL) return ReportAndFail(NTE_BAD_KEYSET);
  DWORD code = pContainer->EnsureLogin(bSilent);
  if (code != 0) {
    FailWithLoginCode(code);
    return FALSE;
  }

  // From here the object is out of the table; on a failure it is left alone,
  // as a context may still hold it, and the next load enters the name anew.
  m_containers.erase(pContainer);
  AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
  if (pAuxList == NULL) return ReportAndFail(NTE_FAIL);
  if (!pContainer->DestroyAllObjects(session)) return FALSE;
  // The container's own name: an empty name stands for the default container.
  std::string containerName = pContainer->GetName();
  CK_RV rv = PKCS11_ENTRY(pAuxList, E_DeleteContainer)(m_slotId, containerName.c_str());
  if (rv != 0 && rv != AUXR_CONTAINER_NOT_FOUND) return ReportAndFail(NTE_FAIL);
  delete pContainer;
  return TRUE;
}

void CSlot::ReleaseContainerObjects(DWORD mode) {
  for (const auto& entry : m_containers) {
    if (mode == 0) {
      entry.first->DestroyAllKeys(m_hSession);
    } else if (mode == 1) {
      entry.first->DestroyPrivateKeys(m_hSession);
    }
  }
}

void CSlot::Refresh() {
  CCsLock lock(&g_csProvider);
  m_loggedIn = 0;
  m_rememberedPin.Clear();
  ReadTokenInfo();
  DropContainers();
  CloseSession();
  OpenSession();
  LoadCtn();
}
