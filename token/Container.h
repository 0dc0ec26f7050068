// One key container on a token: its exchange and signature key pairs and
// their certificates as found on the token, and every object handle the
// provider knows for it. The slot's container table owns the objects.
//
// No lock of its own: every caller holds g_csProvider.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <set>
#include <string>

#include "pkcs11.h"

// CryptoAPI handles of the container's two key pairs. They are values, not
// token objects.
#define EXCHANGE_PAIR_HANDLE ((HCRYPTKEY)0xFFFF0F1A)
#define SIGNATURE_PAIR_HANDLE ((HCRYPTKEY)0xFFFF0E1B)

// Key handles are pointer-sized: only the full value names a key pair, so a
// handle whose low half happens to match is still an object handle.
inline bool IsKeyPairHandle(HCRYPTKEY hKey) { return hKey == EXCHANGE_PAIR_HANDLE || hKey == SIGNATURE_PAIR_HANDLE; }

#define CONTAINER_ID_DIGEST_SIZE 20

// One key pair of a container; handle 0 means none.
struct CKeyRecord {
  CK_OBJECT_HANDLE hPriKey;
  CK_OBJECT_HANDLE hPubKey;
  CK_OBJECT_HANDLE hCert;
  // SHA-1 of the key's CKA_ID, which ties a certificate to it; all zero
  // until a key of the record was found.
  BYTE idDigest[CONTAINER_ID_DIGEST_SIZE];
  // The public key is a session object made from the certificate.
  bool bPubKeyMade;
};

typedef std::set<CK_OBJECT_HANDLE> CObjectHandleSet;

class CContainer {
 public:
  CContainer(CK_SLOT_ID slotId, const std::string& name);
  ~CContainer();

  std::string GetName();
  CObjectHandleSet GetObjectHandles();
  CKeyRecord* GetKeyRecord(DWORD keySpec);
  CK_OBJECT_HANDLE GetRSAPriKeyHandle(DWORD keySpec);
  CK_OBJECT_HANDLE GetRSAPubKeyHandle(DWORD keySpec);
  CK_OBJECT_HANDLE GetCertHandle(DWORD keySpec);
  void SetCertHandle(DWORD keySpec, CK_OBJECT_HANDLE hCert);
  void ResetLoaded();

  BOOL AddObject(CK_OBJECT_HANDLE hObject);
  void RemoveObject(CK_OBJECT_HANDLE hObject);
  bool HasObject(CK_OBJECT_HANDLE hObject);

  // A pass runs once until ResetLoaded; the private pass finds private
  // objects only while the user is logged in.
  bool LoadKeys(CK_SESSION_HANDLE hSession, bool bPrivate);
  CK_RV ClassifyKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  CK_RV MatchCertObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  // The key is made in the slot's own session, which lasts as long as the
  // container table, and made again when its session has ended.
  bool CreatePubKeyFromCert(CK_SESSION_HANDLE hSession, DWORD keySpec);
  // The certificate object's RSA key is the public key object's.
  bool CertifiesKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert, CK_OBJECT_HANDLE hPubKey);
  BOOL GetUserKey(CK_SESSION_HANDLE hSession, DWORD keySpec, HCRYPTKEY* phKey);

  // *pcbBlob: on input with a buffer, its size; on output the blob's size.
  BOOL GetRSAPubKeyBlob(CK_SESSION_HANDLE hSession, DWORD keySpec, BYTE* pbBlob, DWORD* pcbBlob);
  BOOL GetSecretKeyValue(CK_SESSION_HANDLE hSession, HCRYPTKEY hKey, BYTE* pbValue, DWORD* pcbValue);
  BOOL GetCertValue(DWORD keySpec, CK_SESSION_HANDLE hSession, BYTE* pbCert, DWORD* pcbCert);
  BOOL SetAttribute(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE* pTemplate,
                    CK_ULONG count);

  void SetKeyPair(CK_SESSION_HANDLE hSession, DWORD keySpec, CK_OBJECT_HANDLE hPubKey, CK_OBJECT_HANDLE hPriKey);
  BOOL DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  BOOL DestroyAllObjects(CK_SESSION_HANDLE hSession);
  bool ClearDataFlagGenByNewKeySet(CK_SESSION_HANDLE hSession);

  // After a token event: forget handles, delete nothing on the token.
  void DestroyPrivateKeys(CK_SESSION_HANDLE hSession);
  void DestroyPublicKeys(CK_SESSION_HANDLE hSession);
  void DestroyAllKeys(CK_SESSION_HANDLE hSession);

  // Codes, 0 on success; the thread's last error is left alone. May show
  // the PIN dialog, unless bSilent.
  DWORD EnsureLogin(bool bSilent = false);
  DWORD CreateOnToken(bool bSilent = false);

  CK_SLOT_ID m_slotId;
  std::string m_name;
  // Unique for the life of the process: a new object may take the address
  // of a destroyed one, and a context must tell them apart.
  const ULONGLONG m_serial;
  CKeyRecord m_signatureKeys;
  CKeyRecord m_exchangeKeys;
  CObjectHandleSet m_objects;
  bool m_bPublicLoaded;
  bool m_bPrivateLoaded;

 private:
  CContainer(const CContainer&) = delete;
  CContainer& operator=(const CContainer&) = delete;

  // The session of the container's slot, else hSession.
  CK_SESSION_HANDLE SlotSession(CK_SESSION_HANDLE hSession);
  // Forgets a public key made from the certificate, destroying it first
  // when bDestroy is set.
  void DropMadePubKey(CK_SESSION_HANDLE hSession, CKeyRecord* pRecord, bool bDestroy);

  // The container name and its NUL: CKA_VENDOR_CONTAINER in searches.
  CK_ATTRIBUTE NameFormAttribute();
  // One search loop of LoadKeys; true when it ended cleanly.
  bool LoadFound(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool bCertificates,
                 bool* pSearchStarted);
};
