#include "Slot.h"

#include <string.h>

#include "CsLock.h"
#include "MsgLog.h"

namespace {

// Tries the provider lock once. The slot monitor must never wait for it:
// a PIN dialog may hold it while it waits for the monitor's broadcast.
class CTryLock {
 public:
  explicit CTryLock(CRITICAL_SECTION* pcs) : m_pcs(pcs), m_bOwned(TryEnterCriticalSection(pcs) != FALSE) {}
  ~CTryLock() {
    if (m_bOwned) LeaveCriticalSection(m_pcs);
  }
  bool Owned() const { return m_bOwned; }

  CTryLock(const CTryLock&) = delete;
  CTryLock& operator=(const CTryLock&) = delete;

 private:
  CRITICAL_SECTION* m_pcs;
  bool m_bOwned;
};

// How long the removal broadcast waits for each window.
const UINT kRemovalBroadcastTimeoutMs = 1000;

}  // namespace

std::string TrimBlankPadded(const BYTE* field, size_t size, size_t firstKept) {
  std::string text(reinterpret_cast<const char*>(field), size);
  size_t end = size;
  while (end > firstKept && text[end - 1] == ' ') --end;
  text.resize(end);
  return std::string(text.c_str());
}

CSlot::CSlot(DWORD slotId, const std::string& readerName)
    : m_tokenPresent(0),
      m_loggedIn(0),
      m_readerName(readerName),
      m_slotId(slotId),
      m_hSession(0),
      m_removalSeen(false),
      m_absenceBroadcast(false) {
  memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
  InitializeCriticalSection(&m_csLabel);
}

CSlot::~CSlot() {
  DropContainers();
  DeleteCriticalSection(&m_csLabel);
}

std::string CSlot::GetLabel() {
  CCsLock lock(&m_csLabel);
  return m_label;
}

std::string CSlot::GetReaderName() { return m_readerName; }

bool CSlot::OpenSession() {
  CCsLock lock(&g_csProvider);
  if (m_hSession != 0) return true;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;

  CK_SESSION_HANDLE hSession = 0;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_OpenSession)(m_slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, NULL,
                                                        NULL, &hSession);
  m_hSession = (rv == CKR_OK) ? hSession : 0;
  return rv == CKR_OK;
}

void CSlot::CloseSession() {
  CCsLock lock(&g_csProvider);
  if (m_hSession == 0) return;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList != NULL) PKCS11_ENTRY(pFunctionList, C_CloseSession)(m_hSession);
  m_hSession = 0;
}

bool CSlot::ReadTokenInfo() {
  CCsLock lock(&g_csProvider);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;

  CK_TOKEN_INFO tokenInfo;
  memset(&tokenInfo, 0, sizeof(tokenInfo));
  if (PKCS11_ENTRY(pFunctionList, C_GetTokenInfo)(m_slotId, &tokenInfo) != CKR_OK) return false;
  ApplyTokenInfo(tokenInfo);
  return true;
}

void CSlot::ApplyTokenInfo(const CK_TOKEN_INFO& tokenInfo) {
  memcpy(&m_tokenInfo, &tokenInfo, sizeof(m_tokenInfo));

  std::string label = TrimBlankPadded(tokenInfo.label, sizeof(tokenInfo.label), 0);
  {
    CCsLock labelLock(&m_csLabel);
    m_label.swap(label);
  }
  // The maker sets bit 0 of the token flags on a working token.
  if (tokenInfo.flags & 0x1) m_tokenPresent = 1;
}

bool CSlot::StillHolds(bool tokenInSlot) {
  CCsLock lock(&g_csProvider);
  if (!tokenInSlot) return m_hSession == 0 && !m_tokenPresent;
  if (m_hSession == 0 || !m_tokenPresent) return false;
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return false;

  CK_SESSION_INFO sessionInfo;
  memset(&sessionInfo, 0, sizeof(sessionInfo));
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_GetSessionInfo)(m_hSession, &sessionInfo);
  // A session the token ended is not closed again: its handle may be
  // another's by now.
  // A session on another slot is not ours either: the token ended ours and
  // gave its handle to another session.
  if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
      (rv == CKR_OK && sessionInfo.slotID != m_slotId))
    m_hSession = 0;
  if (rv != CKR_OK || sessionInfo.slotID != m_slotId) return false;

  CK_TOKEN_INFO tokenInfo;
  memset(&tokenInfo, 0, sizeof(tokenInfo));
  if (PKCS11_ENTRY(pFunctionList, C_GetTokenInfo)(m_slotId, &tokenInfo) != CKR_OK) return false;
  if (memcmp(tokenInfo.serialNumber, m_tokenInfo.serialNumber, sizeof(tokenInfo.serialNumber)) != 0) return false;
  ApplyTokenInfo(tokenInfo);
  return true;
}

bool CSlot::OnTokenPresent() {
  CCsLock lock(&g_csProvider);
  if (!OpenSession()) return false;
  return ReadTokenInfo();
}

void CSlot::OnTokenRemoved() {
  CCsLock lock(&g_csProvider);
  m_tokenPresent = 0;
  m_loggedIn = 0;
  memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
  DropContainers();
  CloseSession();
}

bool CSlot::OnSlotEvent() {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return true;

  CK_SLOT_INFO slotInfo;
  memset(&slotInfo, 0, sizeof(slotInfo));
  if (PKCS11_ENTRY(pFunctionList, C_GetSlotInfo)(m_slotId, &slotInfo) != CKR_OK) return true;

  bool present = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
  if (present) m_absenceBroadcast = false;
  if (!present && !m_absenceBroadcast) {
    // Before the lock: an open PIN dialog holds it and must learn of the
    // removal to let it go. Once per removal: a retry while the lock is
    // busy must not cancel the dialogs opened since. A window whose thread
    // does not answer holds the monitor for the timeout at most; the PIN
    // dialog's modal loop answers at once.
    UINT message = RegisterWindowMessageA(TOKEN_REMOVED_MESSAGE_NAME);
    DWORD_PTR result = 0;
    if (message != 0)
      SendMessageTimeoutA(HWND_BROADCAST, message, 0, 0, SMTO_ABORTIFHUNG, kRemovalBroadcastTimeoutMs, &result);
    m_absenceBroadcast = true;
  }
  if (!present) m_removalSeen = true;

  CTryLock lock(&g_csProvider);
  if (!lock.Owned()) return false;
  // A token put back while the lock was busy is another insertion: the old
  // session, login and containers go first.
  if (m_removalSeen) {
    m_removalSeen = false;
    OnTokenRemoved();
  }
  if (present) OnTokenPresent();
  return true;
}

BOOL CSlot::LoginAsUser(const char* pin, DWORD pinLength, CK_RV* pRv) {
  CCsLock lock(&g_csProvider);
  CK_RV rv = LoginVerified(pin, pinLength);
  if (pRv != NULL) *pRv = rv;
  if (rv != CKR_OK) {
    m_loggedIn = 0;
    return FALSE;
  }

  m_rememberedPin.Assign(pin, pin != NULL ? strlen(pin) : 0);
  LoadPrivateObjectsAfterLogin();
  m_loggedIn = 1;
  return TRUE;
}

CK_RV CSlot::LoginVerified(const char* pin, DWORD pinLength) {
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (m_hSession == 0) return CKR_SESSION_HANDLE_INVALID;

  // The PIN this slot logged in with needs no second login while the token
  // still holds it; only the session's state is asked.
  bool samePin =
      m_loggedIn != 0 && m_rememberedPin.Length() != 0 && pin != NULL && m_rememberedPin.Equals(pin, pinLength);
  CK_SESSION_INFO info;
  if (samePin && PKCS11_ENTRY(pFunctionList, C_GetSessionInfo)(m_hSession, &info) == CKR_OK &&
      (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS))
    return CKR_OK;

  CK_UTF8CHAR* pPin = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_Login)(m_hSession, CKU_USER, pPin, pinLength);
  if (rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN) {
    CMsgLog::ReportError("CSlot::LoginAsUser C_Login 0x%08x", static_cast<unsigned>(rv));
    rv = PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
    if (rv == CKR_OK) rv = PKCS11_ENTRY(pFunctionList, C_Login)(m_hSession, CKU_USER, pPin, pinLength);
  }
  if (rv != CKR_USER_ALREADY_LOGGED_IN) return rv;

  // A logged-in token does not look at the PIN. The one this slot logged in
  // with stands; any other is put to the token by logging in afresh, so a
  // wrong one fails and costs a try as it would on a token logged out. The
  // token stays logged out after a wrong one: logging in again with the
  // remembered PIN would reset the try counter and let PINs be guessed
  // without end.
  if (samePin) return CKR_OK;
  rv = PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
  if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN) return rv;
  return PKCS11_ENTRY(pFunctionList, C_Login)(m_hSession, CKU_USER, pPin, pinLength);
}

BOOL CSlot::Logout() {
  CCsLock lock(&g_csProvider);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList != NULL && m_hSession != 0) {
    PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
    m_loggedIn = 0;
  }
  return TRUE;
}

BOOL CSlot::LogoutSession() {
  CCsLock lock(&g_csProvider);
  CK_FUNCTION_LIST* pFunctionList = GetPkcs11FunctionList();
  if (pFunctionList == NULL) return FALSE;
  CK_RV rv = PKCS11_ENTRY(pFunctionList, C_Logout)(m_hSession);
  return (rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN) ? TRUE : FALSE;
}

BOOL CSlot::GetPinInfo(AUX_PIN_INFO* pPinInfo) {
  if (!m_tokenPresent) return FALSE;
  AUX_FUNCTION_LIST* pAuxList = GetPkcs11AuxFunctionList();
  if (pAuxList == NULL) return FALSE;
  return PKCS11_ENTRY(pAuxList, E_GetPinInfo)(m_slotId, pPinInfo) == 0 ? TRUE : FALSE;
}
