// One PKCS#11 slot of the maker's library and the token in it: the slot's
// own session, the token information, the login state, the PIN of the last
// login and the token's container table.
//
// Slot state changes only under g_csProvider, on every thread: each operation
// that changes it takes the (re-entrant) lock itself.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <string>

#include "PinText.h"
#include "Pkcs11.h"

class CContainer;

// A container table: each container object with its name, ordered by the
// objects themselves.
typedef std::map<CContainer*, std::string> CContainerMap;

// Registered window message broadcast when a slot's token is removed.
#define TOKEN_REMOVED_MESSAGE_NAME "brastelmon-token-removed"

// A blank-padded text field of the library (label, reader description) as
// text: trailing blanks cut, but never below index firstKept, then the text
// ends at its first NUL.
std::string TrimBlankPadded(const BYTE* field, size_t size, size_t firstKept);

// Certificate tests of the default-container choice, on DER bytes.
// A smart-card logon certificate: its enhanced-key-usage extension names
// smart-card logon, or it has no such extension. *pNotBefore gets the
// certificate's NotBefore whenever it decodes.
bool IsSmartCardLogonCert(const BYTE* pbCert, DWORD cbCert, FILETIME* pNotBefore);
// The user principal name and the e-mail name of the subject alternative
// names. The lengths are in characters: on input each buffer's size, on
// output the length of the last name of that kind found; a name is copied
// only when it is shorter than both.
bool GetCertAltNames(const BYTE* pbCert, DWORD cbCert, WCHAR* pUpn, DWORD* pUpnLength, WCHAR* pEmail,
                     DWORD* pEmailLength);

class CSlot {
 public:
  CSlot(DWORD slotId, const std::string& readerName);
  // Makes no library call and takes no lock, so a replaced slot can be
  // released from wherever its last owner lets it go; the manager closes
  // its session afterwards (CSlotMgr::CloseRetiredSessions).
  virtual ~CSlot();

  std::string GetLabel();
  std::string GetReaderName();

  bool OpenSession();
  void CloseSession();
  bool ReadTokenInfo();
  // Enumeration: whether this object still stands for what the slot holds:
  // no token then and now, or the same token (same serial) with the slot's
  // session still open on it. A kept object's token information is read
  // afresh.
  bool StillHolds(bool tokenInSlot);
  bool OnTokenPresent();
  void OnTokenRemoved();

  // Slot-monitor thread. The removal broadcast goes out before the provider
  // lock is touched, and the lock is only tried: false means it was busy and
  // the event should be handled again on the next pass.
  bool OnSlotEvent();

  // *pRv, when given, gets the token's answer (CKR_OK on success).
  BOOL LoginAsUser(const char* pin, DWORD pinLength, CK_RV* pRv = NULL);
  BOOL Logout();
  BOOL LogoutSession();
  BOOL GetPinInfo(AUX_PIN_INFO* pPinInfo);

  // PIN cache (per-user registry, enciphered by an outside writer).
  // *pLength is the length found; with a buffer it is also, on input, the
  // buffer's size, and a cached PIN that does not fit fails.
  BOOL ReadSecurityValue(const char* valueName, BYTE* buffer, DWORD* pLength);
  BOOL LoginWithCachedPin(const char* valueName);
  void CheckCachedPin(const char* valueName);
  DWORD CheckCachedLogin();
  BOOL LoginFromCache();

  // Container table. The session is the calling context's main session.
  bool LoadCtn();
  CContainerMap GetContainers();
  void DropContainers();
  CContainer* FindContainer(DWORD session, const std::string& name);
  // Every failure sets the last error; a silent caller is never shown the
  // PIN dialog.
  CContainer* CreateContainer(DWORD session, const std::string& name, bool bSilent = false);
  BOOL DeleteContainer(DWORD session, const std::string& name, bool bSilent = false);
  // Mode 0 forgets every handle of each container, mode 1 its private keys.
  void ReleaseContainerObjects(DWORD mode);
  // After a token event: fresh token information, session and table.
  void Refresh();

  // The computer's DNS domain, upper-cased, into the buffer (size in
  // characters); left unchanged when there is none.
  static void GetComputerDomain(WCHAR* buffer, DWORD size);
  // Upper-cases the name in place; true when it ends with the domain and is
  // longer than it.
  static bool DomainMatches(const WCHAR* domain, WCHAR* name);

  CPinText m_rememberedPin;
  std::atomic<BYTE> m_tokenPresent;
  DWORD m_loggedIn;
  std::string m_label;
  std::string m_readerName;
  DWORD m_slotId;
  CContainerMap m_containers;
  CK_SESSION_HANDLE m_hSession;
  CK_TOKEN_INFO m_tokenInfo;

 private:
  CSlot(const CSlot&) = delete;
  CSlot& operator=(const CSlot&) = delete;

  void ApplyTokenInfo(const CK_TOKEN_INFO& tokenInfo);
  // C_Login as the user, the PIN checked by the token (see LoginAsUser).
  CK_RV LoginVerified(const char* pin, DWORD pinLength);
  // After a successful login: every container loads its private objects.
  void LoadPrivateObjectsAfterLogin();
  CContainer* FindDefaultContainer(DWORD session);

  // The slot session's state, reopening the session once when the library
  // calls its handle invalid. False when that reopening failed.
  bool QuerySessionState(CK_FUNCTION_LIST* pFunctionList, CK_ULONG* pState);
  bool IsSerialKeyedModel() const;
  bool IsSerialKeyedCacheSet(AUX_FUNCTION_LIST* pAuxList);
  void MakeSlotValueName(char* name, size_t size) const;
  void MakeSerialValueName(char* name, size_t size) const;

  // A removal the monitor saw but could not apply yet (lock busy); monitor
  // thread only.
  bool m_removalSeen;
  // The removal broadcast went out for the token's current absence; a token
  // seen back clears it, so its next removal is broadcast. Monitor thread
  // only.
  bool m_absenceBroadcast;

  // Guards m_label for readers that do not hold g_csProvider (the
  // token-selection dialog runs outside it); writers hold both.
  CRITICAL_SECTION m_csLabel;
};
