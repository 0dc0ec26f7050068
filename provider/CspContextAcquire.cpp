// Acquiring and releasing a context: the container name's forms, the choice
// of the token, the context's three sessions on it, and opening, creating or
// deleting the container there.
#include <stdio.h>
#include <string.h>

#include "Container.h"
#include "ContainerPath.h"
#include "CsLock.h"
#include "CspContext.h"
#include "ModulePath.h"
#include "MsgLog.h"
#include "Pkcs11.h"
#include "SelectSlotUI.h"
#include "SlotMgr.h"

namespace {

bool BeginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The slot id of a "UpdateCert_TOVRA slotid <n>" name; 0 when no number
// follows. Both words are fixed by the prefix, so they fit their buffers.
int ReadSlotIdFromName(const std::string& name) {
  std::string text = ConvertCodePage(name, CP_ACP, CP_ACP);
  char first[MAX_PATH] = {0};
  char second[MAX_PATH] = {0};
  int id = 0;
  sscanf(text.c_str(), "%259s %259s %d", first, second, &id);
  return id;
}

}  // namespace

BOOL CCspContext::OnAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable) {
  (void)pVTable;
  if (phProv != NULL) *phProv = (HCRYPTPROV)m_hProv;

  const bool bNewKeySet = (dwFlags & CRYPT_NEWKEYSET) != 0;
  const bool bDeleteKeySet = (dwFlags & CRYPT_DELETEKEYSET) != 0;
  const bool bAnyTopBit = (dwFlags & CRYPT_VERIFYCONTEXT) != 0;
  if ((bNewKeySet && bDeleteKeySet) || (bAnyTopBit && (bNewKeySet || bDeleteKeySet)))
    return ReportAndFail((DWORD)NTE_BAD_FLAGS);

  std::string readerName;
  std::string containerName;
  if (!SplitContainerPath(szContainer != NULL ? szContainer : "", readerName, containerName))
    return ReportAndFail((DWORD)NTE_BAD_FLAGS);

  // The slot-id form chooses the slot; as a container name it counts as
  // empty.
  std::string slotIdName;
  if (BeginsWith(containerName, CONTAINER_SLOTID_PREFIX)) slotIdName.swap(containerName);

  const size_t guidPrefixLength = sizeof(CONTAINER_GUID_PREFIX) - 1;
  if (containerName.size() >= guidPrefixLength && containerName.compare(0, guidPrefixLength, CONTAINER_GUID_PREFIX) == 0)
    containerName.erase(0, guidPrefixLength);

  if (dwFlags & CRYPT_SILENT) m_bSilent = 1;
  if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    m_bVerifyOnly = 1;
    m_bHasContainer = containerName.empty() ? 0 : 1;
  } else {
    m_bHasContainer = 1;
  }

  if (bNewKeySet && containerName.empty()) containerName = MakeNewContainerName();

  CSlotMgr* pSlotMgr = CSlotMgr::GetInstance();
  {
    // One hold over both steps: a locked call of another thread never sees
    // the freshly enumerated slots before their containers are read again.
    CCsLock lock(&g_csProvider);
    if (!pSlotMgr->Init()) return ReportAndFail((DWORD)NTE_FAIL);
    pSlotMgr->ReloadAllContainers();
  }

  // The slot choice sees the slot-id form; the container name is again
  // the empty one afterwards.
  const bool bSlotIdForm = !slotIdName.empty();
  if (bSlotIdForm) slotIdName.swap(containerName);
  std::shared_ptr<CSlot> pSlot;
  BOOL bSlot = _GetSlotPtr(dwFlags, containerName, readerName, &pSlot);
  if (bSlotIdForm) slotIdName.swap(containerName);
  if (!bSlot) return FALSE;

  if (m_bVerifyOnly && !m_bHasContainer) {
    std::shared_ptr<CSlot> pDefault = pSlotMgr->GetDefaultSlot();
    if (!pDefault) return ReportAndFail((DWORD)NTE_FAIL);
    m_slotId = pDefault->m_slotId;
    return TRUE;
  }

  // A context that fails is destroyed with nobody left to close what it
  // opened; its sessions would stay on the token for the life of the process.
  // Also when the acquisition ends in an exception.
  struct CSessionsOfAFailure {
    CCspContext* pContext;
    bool bKeep;
    ~CSessionsOfAFailure() {
      if (!bKeep) pContext->_CloseSessions();
    }
  } sessions = {this, false};
  if (!pSlot) return ReportAndFail((DWORD)NTE_FAIL);
  sessions.bKeep = _OpenContainer(pSlot, dwFlags, containerName) != FALSE;
  return sessions.bKeep ? TRUE : FALSE;
}

BOOL CCspContext::_OpenContainer(const std::shared_ptr<CSlot>& pChosen, DWORD dwFlags, const std::string& containerName) {
  // Held from the lookup until the context records the container, so no
  // token event can destroy it in between.
  CCsLock lock(&g_csProvider);
  // Another acquisition may have enumerated the slots since the choice: the
  // container is looked up, made or deleted in the object that follows the
  // token now, whose table that acquisition has read again.
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(pChosen->m_slotId);
  if (!pSlot) pSlot = pChosen;
  if (dwFlags & CRYPT_NEWKEYSET) {
    // The slot layer sets the code of every failure.
    CContainer* pContainer = pSlot->CreateContainer(m_hSession, containerName, m_bSilent != 0);
    if (pContainer == NULL) return FALSE;
    _SetContainer(pSlot, pContainer, containerName);
    return TRUE;
  }

  if (dwFlags & CRYPT_DELETEKEYSET) return pSlot->DeleteContainer(m_hSession, containerName, m_bSilent != 0);

  CContainer* pContainer = pSlot->FindContainer(m_hSession, containerName);
  if (pContainer == NULL) return ReportAndFail((DWORD)NTE_BAD_KEYSET);
  _SetContainer(pSlot, pContainer, containerName);
  return TRUE;
}

void CCspContext::_SetContainer(const std::shared_ptr<CSlot>& pSlot, CContainer* pContainer,
                                const std::string& containerName) {
  CCsLock lock(&g_csProvider);
  auto entry = pSlot->m_containers.find(pContainer);
  m_tableName = entry != pSlot->m_containers.end() ? entry->second : containerName;
  memcpy(m_tokenSerial, pSlot->m_tokenInfo.serialNumber, sizeof(m_tokenSerial));
  m_pSlot = pSlot;
  m_pContainer = pContainer;
  m_containerSerial = pContainer->m_serial;
  m_containerName = containerName;
}

void CCspContext::CheckContainer() {
  if (m_pContainer == NULL) return;
  CCsLock lock(&g_csProvider);
  // Token events, removals, deletions and an enumeration that finds a new
  // token or a dead slot session replace slot and container objects, and
  // only the manager's current slot object follows the token; m_pContainer itself may be gone, so it is only
  // compared. The container is looked up there again by name, on the token
  // it was acquired on.
  CContainer* pFound = NULL;
  std::shared_ptr<CSlot> pCurrent = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (pCurrent && pCurrent->m_tokenPresent &&
      memcmp(pCurrent->m_tokenInfo.serialNumber, m_tokenSerial, sizeof(m_tokenSerial)) == 0) {
    for (const auto& entry : pCurrent->m_containers) {
      if (entry.second == m_tableName) {
        pFound = entry.first;
        break;
      }
    }
  }
  bool same = pFound != NULL && pCurrent == m_pSlot && pFound == m_pContainer && pFound->m_serial == m_containerSerial;
  // A new object of that name is the same container unless the token was
  // out meanwhile, which closed the context's session.
  if (pFound != NULL && !same && !_SessionOnSlot()) pFound = NULL;
  if (pFound == NULL) {
    m_pContainer = NULL;
    m_pSlot.reset();
    m_sessionKeys.clear();
    CSlotMgr::CloseRetiredSessions();
    return;
  }
  if (!same) _CarrySessionKeys(pFound);
  m_pSlot = pCurrent;
  m_pContainer = pFound;
  m_containerSerial = pFound->m_serial;
  CSlotMgr::CloseRetiredSessions();
}

void CCspContext::_CarrySessionKeys(CContainer* pContainer) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  for (auto it = m_sessionKeys.begin(); it != m_sessionKeys.end();) {
    CK_OBJECT_CLASS objectClass = 0;
    CK_ATTRIBUTE attribute = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    if (pFunctionList == NULL ||
        PKCS11_ENTRY(pFunctionList, C_GetAttributeValue)(m_hSession, *it, &attribute, 1) != CKR_OK) {
      it = m_sessionKeys.erase(it);
      continue;
    }
    pContainer->m_objects.insert(*it);
    ++it;
  }
}

BOOL CCspContext::_AddSessionKey(DWORD hKey) {
  if (!m_pContainer->AddObject(hKey)) return FALSE;
  m_sessionKeys.insert(hKey);
  return TRUE;
}

bool CCspContext::_SessionOnSlot() {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL || m_hSession == 0) return false;
  CK_SESSION_INFO info;
  memset(&info, 0, sizeof(info));
  if (PKCS11_ENTRY(pFunctionList, C_GetSessionInfo)(m_hSession, &info) != CKR_OK) return false;
  return info.slotID == m_slotId;
}

BOOL CCspContext::_GetSlotPtr(DWORD dwFlags, std::string containerName, std::string readerName,
                              std::shared_ptr<CSlot>* ppSlot) {
  ppSlot->reset();
  if (!m_bHasContainer) return TRUE;

  CSlotMgr* pSlotMgr = CSlotMgr::GetInstance();
  std::shared_ptr<CSlot> pSlot;

  if (BeginsWith(containerName, CONTAINER_SLOTID_PREFIX)) {
    int id = ReadSlotIdFromName(containerName);
    pSlot = pSlotMgr->GetSlot((DWORD)id);
    if (!pSlot) {
      CMsgLog::ReportError("no slot with id: %d", id);
      return ReportAndFail((DWORD)SCARD_E_UNKNOWN_READER);
    }
    if (!pSlot->m_tokenPresent) {
      CMsgLog::ReportError("no token in slot with id: %d", (int)pSlot->m_slotId);
      return ReportAndFail((DWORD)SCARD_E_NO_SMARTCARD);
    }
  } else if (!readerName.empty()) {
    pSlot = pSlotMgr->FindSlotByReaderName(readerName);
    if (!pSlot) {
      CMsgLog::ReportError("Error:CCspContext::_GetSlotPtr pSlot is NULL");
      return ReportAndFail((DWORD)SCARD_E_UNKNOWN_READER);
    }
    if (!pSlot->m_tokenPresent) {
      CMsgLog::ReportError("Error:CCspContext::_GetSlotPtr Token is removed");
      return ReportAndFail((DWORD)SCARD_E_NO_SMARTCARD);
    }
  } else {
    DWORD present = pSlotMgr->GetPresentTokenCount();
    if (present == 0) {
      CMsgLog::ReportError("Error:CCspContext::_GetSlotPtr No Token Present");
      return ReportAndFail((DWORD)SCARD_E_NO_SMARTCARD);
    }
    if (present == 1) {
      pSlot = pSlotMgr->GetFirstPresentSlot();
      if (!pSlot) return ReportAndFail((DWORD)NTE_BAD_UID);
    } else {
      CSlotMap candidates;
      if (containerName.empty())
        candidates = pSlotMgr->GetSlotsWithContainer(this, std::string());
      else if (dwFlags & CRYPT_NEWKEYSET)
        candidates = pSlotMgr->GetSlots();
      else
        candidates = pSlotMgr->GetSlotsWithContainer(this, containerName);

      if (candidates.empty()) {
        CMsgLog::ReportError("Error:CCspContext::_GetSlotPtr slot is empty");
        return ReportAndFail((DWORD)NTE_BAD_KEYSET);
      }
      if (candidates.size() == 1) {
        pSlot = candidates.begin()->second;
      } else {
        if (m_bSilent) return ReportAndFail((DWORD)NTE_SILENT_CONTEXT);
        DWORD code = CSelectSlotUI::SelectSlot(candidates, &pSlot);
        if (code != 0) {
          pSlot.reset();
          return ReportAndFail(code);
        }
        if (!pSlot) return ReportAndFail((DWORD)NTE_FAIL);
      }
    }
  }

  m_slotId = pSlot->m_slotId;
  if (!_OpenSessions()) return FALSE;
  *ppSlot = pSlot;
  return TRUE;
}

BOOL CCspContext::_OpenSessions() {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return ReportAndFail((DWORD)NTE_FAIL);

  DWORD* sessions[] = {&m_hSession, &m_hSessionEn, &m_hSessionDe};
  for (DWORD* pSession : sessions) {
    CK_SESSION_HANDLE hSession = 0;
    CK_RV rv = PKCS11_ENTRY(pFunctionList, C_OpenSession)(m_slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL,
                                                          &hSession);
    if (rv != CKR_OK) {
      _CloseSessions();
      return ReportAndFail((DWORD)NTE_FAIL);
    }
    *pSession = hSession;
  }
  return TRUE;
}

void CCspContext::_CloseSessions() {
  // Runs after a failure: the caller must see the failure's code, not what
  // the library left from closing (a Windows library doing device I/O may
  // set the thread's last error on success).
  DWORD lastError = GetLastError();
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  for (DWORD* pSession : {&m_hSession, &m_hSessionEn, &m_hSessionDe}) {
    if (*pSession != 0 && pFunctionList != NULL) PKCS11_ENTRY(pFunctionList, C_CloseSession)(*pSession);
    *pSession = 0;
  }
  SetLastError(lastError);
}

BOOL CCspContext::OnReleaseContext(DWORD dwFlags) {
  (void)dwFlags;
  // The session keys end with the context's sessions; their handles leave
  // the container, which outlives the context, so that a later key given
  // the same handle can be entered.
  if (m_pContainer != NULL) {
    for (DWORD hKey : m_sessionKeys) m_pContainer->RemoveObject(hKey);
  }
  m_sessionKeys.clear();
  // The bulk sessions end with the context too: left open, every released
  // context would keep two sessions on the token until the process ends.
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList != NULL) {
    for (DWORD* pSession : {&m_hSessionEn, &m_hSessionDe}) {
      if (*pSession != 0) PKCS11_ENTRY(pFunctionList, C_CloseSession)(*pSession);
      *pSession = 0;
    }
  }

  if (m_hSession == 0) return TRUE;
  if (pFunctionList != NULL && PKCS11_ENTRY(pFunctionList, C_CloseSession)(m_hSession) == CKR_OK) {
    m_hSession = 0;
    return TRUE;
  }
  return ReportAndFail((DWORD)NTE_FAIL);
}
