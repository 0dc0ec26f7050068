// The state behind one provider handle, and the operations the exported
// entry points hand their arguments to.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <provsdk.h>

#include <list>
#include <map>
#include <set>
#include <memory>
#include <string>

class CContainer;
class CSlot;
class XHashMan;
typedef struct x509_st X509;

// m_opInitialised: one byte per key type and direction.
enum {
  CSP_OP_RC4 = 0,
  CSP_OP_DES = 1,
  CSP_OP_3DES = 2,
  CSP_OP_RC2 = 3,
  CSP_OP_IDEA = 4,
  CSP_OP_AES = 5,
  CSP_OP_SSF33 = 6,
  CSP_OP_KEY_TYPES = 7,
  CSP_OP_ENCRYPT_BASE = 0,  // bytes 0..6
  CSP_OP_DECRYPT_BASE = 7,  // bytes 7..13
  CSP_OP_BLOCK_SIZE = 14
};

// m_ivs: initialisation vectors by key type.
struct CSP_IV_BLOCK {
  BYTE rc2[8];
  BYTE des3[8];
  BYTE des[8];
  BYTE idea[16];
  BYTE aes[16];
  BYTE ssf33[16];
};
static_assert(sizeof(CSP_IV_BLOCK) == 72, "IV block layout");

// m_salts: salts of RC2 and RC4 keys.
struct CSP_SALT_BLOCK {
  BYTE rc2Salt[12];
  DWORD rc2SaltLen;
  BYTE rc4Salt[12];
  DWORD rc4SaltLen;
};
static_assert(sizeof(CSP_SALT_BLOCK) == 32, "salt block layout");

// Flag block: bytes 0..2 are verify-only, silent and has-container.
#define CSP_FLAG_BLOCK_SIZE 3

// ALG_IDs of the two ciphers CryptoAPI has no constant for.
#define CSP_ALG_IDEA ((ALG_ID)0x6605)
#define CSP_ALG_SSF33 ((ALG_ID)0x6621)

// Key type of a block cipher operation: none in progress.
#define CSP_NO_KEY_TYPE 0x80000000

class CCspContext {
 public:
  explicit CCspContext(DWORD hProv);
  virtual ~CCspContext();

  CCspContext(const CCspContext&) = delete;
  CCspContext& operator=(const CCspContext&) = delete;

  DWORD GetSessionHandle();

  BOOL OnAcquireContext(HCRYPTPROV* phProv, LPCSTR szContainer, DWORD dwFlags, PVTableProvStruc pVTable);
  BOOL OnReleaseContext(DWORD dwFlags);
  BOOL OnSetProvParam(DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL OnGetProvParam(DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags);
  BOOL OnEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData, LPDWORD pdwDataLen,
                 DWORD cbBufLen);
  BOOL OnDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL OnCreateHash(ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
  BOOL OnHashData(HCRYPTHASH hHash, CONST BYTE* pbData, DWORD cbDataLen, DWORD dwFlags);
  BOOL OnSetHashParam(HCRYPTHASH hHash, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL OnGetHashParam(HCRYPTHASH hHash, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags);
  BOOL OnDestroyHash(HCRYPTHASH hHash);
  BOOL OnSignHash(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, LPBYTE pbSignature,
                  LPDWORD pcbSigLen);
  BOOL OnVerifySignature(HCRYPTHASH hHash, CONST BYTE* pbSignature, DWORD cbSigLen, HCRYPTKEY hPubKey,
                         LPCWSTR szDescription, DWORD dwFlags);
  BOOL OnGenKey(ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
  BOOL OnGenRandom(DWORD cbLen, BYTE* pbBuffer);
  BOOL OnDeriveKey(ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
  BOOL OnExportKey(HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags, LPBYTE pbData,
                   LPDWORD pdwDataLen);
  BOOL OnImportKey(CONST BYTE* pbData, DWORD cbDataLen, HCRYPTKEY hPubKey, DWORD dwFlags, HCRYPTKEY* phKey);
  BOOL OnGetUserKey(DWORD dwKeySpec, HCRYPTKEY* phUserKey);
  BOOL OnSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, CONST BYTE* pbData, DWORD dwFlags);
  BOOL OnGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags);
  BOOL OnDestroyKey(HCRYPTKEY hKey);

  std::map<CContainer*, std::string> m_enumContainers;
  std::map<CContainer*, std::string>::iterator m_enumContainerPos;  // end(): no position
  DWORD m_enumAlgsIndex;
  DWORD m_enumAlgsExIndex;
  DWORD m_hRc4EncryptKey;
  DWORD m_hRc4DecryptKey;
  DWORD m_decryptKeyType;
  DWORD m_encryptKeyType;
  std::list<XHashMan*> m_hashes;  // owned
  CContainer* m_pContainer;       // owned by its slot's container table
  std::string m_containerName;
  DWORD m_hProv;
  DWORD m_slotId;
  DWORD m_hSession;
  DWORD m_hSessionEn;
  DWORD m_hSessionDe;
  BYTE* m_opInitialised;     // CSP_OP_BLOCK_SIZE bytes, owned
  CSP_IV_BLOCK* m_ivs;       // owned
  CSP_SALT_BLOCK* m_salts;   // owned
  BYTE* m_flags;             // CSP_FLAG_BLOCK_SIZE bytes, owned
  BYTE& m_bVerifyOnly;       // m_flags[0]
  BYTE& m_bSilent;           // m_flags[1]
  BYTE& m_bHasContainer;     // m_flags[2]
  DWORD m_rc2EffectiveBits;

  // Key blobs: a PRIVATEKEYBLOB of cbBlob bytes becomes the container's pair.
  BOOL ImportRSAPriKey(const BLOBHEADER* pHeader, const BYTE* pbBlob, DWORD cbBlob, HCRYPTKEY* phKey);

  // Key generation and certificates on the token; the key operations call
  // them, and their tests reach them directly.
  BOOL _GenKeyRSA(DWORD Algid, DWORD dwFlags);
  BOOL _GenerateRSAKeyPair(DWORD Algid, DWORD bits, DWORD* phPublic, DWORD* phPrivate);
  BOOL _GenerateKey(DWORD Algid, DWORD bits, HCRYPTKEY* phKey);
  BOOL _WriteCert2Token(DWORD dwKeySpec, CONST BYTE* pbCert);
  BOOL _WriteX509ToToken(DWORD dwKeySpec, X509* pCert);
  void _SetObjectsLabel(LPCSTR szLabel);
  // Destroys the container's certificate objects of that CKA_ID.
  void _DestroyCertificates(const std::string& id);
  BOOL _ComparePublicKey(DWORD dwKeySpec, CONST BYTE* pbModulus, DWORD cbModulus);
  // The key spec's public modulus, big-endian as the token keeps it.
  BOOL _GetRSAPublicKey(DWORD dwKeySpec, BYTE* pbModulus, DWORD* pcbModulus);

  // Acquisition: forgets the container once its slot no longer holds it
  // (token removed, table read again without it, container deleted), so no
  // operation reaches a destroyed container. The entry points call it with
  // the provider lock held, before the operation.
  void CheckContainer();

  // Enters a session key the context made in its container's object table.
  BOOL _AddSessionKey(DWORD hKey);

 private:
  // Acquisition: the choice of the token and the context's three sessions.
  BOOL _GetSlotPtr(DWORD dwFlags, std::string containerName, std::string readerName, std::shared_ptr<CSlot>* ppSlot);
  BOOL _OpenSessions();
  void _CloseSessions();
  BOOL _OpenContainer(const std::shared_ptr<CSlot>& pSlot, DWORD dwFlags, const std::string& containerName);
  void _SetContainer(const std::shared_ptr<CSlot>& pSlot, CContainer* pContainer, const std::string& containerName);
  // The context's main session is still open on its slot.
  bool _SessionOnSlot();
  // The context's session keys that are still on the token go into the
  // container's object table; the others are forgotten.
  void _CarrySessionKeys(CContainer* pContainer);
  // The slot object whose table holds m_pContainer, kept alive with it;
  // m_tableName is the container's name in that table, m_containerSerial
  // the object's own serial (a new object may reuse the address) and
  // m_tokenSerial the serial of the token it was acquired on (see
  // CheckContainer).
  std::shared_ptr<CSlot> m_pSlot;
  // The session keys this context entered in its container's object table.
  // They live in the context's session, not in the container object: a new
  // object of the container learns them from here, and they leave the table
  // when the context is released.
  std::set<DWORD> m_sessionKeys;
  std::string m_tableName;
  ULONGLONG m_containerSerial = 0;
  BYTE m_tokenSerial[16];

  // Key blobs: pHeader and pbBlob are the same cbBlob bytes of the caller's blob.
  BOOL _GetSKBlob(HCRYPTKEY hKey, HCRYPTKEY hExpKey, BYTE* pbData, DWORD* pdwDataLen);
  BOOL _ImportKeySimpleBlob(ALG_ID algid, const BYTE* pbValue, DWORD cbValue, HCRYPTKEY* phKey);
  // False only when the exchange pair's modulus is known and not length
  // bytes long.
  bool _FitsExchangeModulus(DWORD length);
  BOOL _ImportKeyPubBlob(const BLOBHEADER* pHeader, const BYTE* pbBlob, DWORD cbBlob, HCRYPTKEY* phKey);

  // The hash object behind hHash when it is one of this context's; other
  // values are compared, never dereferenced.
  XHashMan* _FindHash(HCRYPTHASH hHash);

  // Provider parameters: one step of an algorithm list or of the container
  // snapshot, under the size protocol of every answer.
  BOOL _EnumAlgs(DWORD* pIndex, const void* pvRows, DWORD cbRow, const char* szEndText, LPBYTE pbData,
                 LPDWORD pdwDataLen, DWORD dwFlags);
  BOOL _EnumContainers(LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwFlags);

  // Login before private-key use. The login state is the slot's, shared by
  // every context on its token.
  BOOL _LoginWithUIMgr();
  BOOL _LoginWithUI();
  BOOL _ReLoginWithUI();
  // The machine's PIN-cache switch "isCachePin": on unless it reads as 0.
  // bTraced: a value that was read is also told to the debugger.
  static BOOL _IsPinCacheOn(BOOL bTraced);

  // Signing: the byte length of the key pair's signatures (its modulus).
  BOOL _GetMinSignSize(DWORD dwKeySpec, DWORD* pdwSize);

  // Unit tests reach the private operations through this.
  friend struct CCspContextTestAccess;

  // Key derivation: the session secret key of a derived value on the token.
  BOOL _DeriveKey(ALG_ID algid, DWORD cbValue, const BYTE* pbValue, HCRYPTKEY* phKey);

  // Key parameters: the pairs' values from the token, session keys' from the
  // token and from the per-type stores.
  DWORD _GetKeyType(DWORD hObject);
  BOOL _SetParamIV(DWORD keyType, CONST BYTE* pbData);
  BOOL _SetParamSalt(HCRYPTKEY hKey, DWORD dwParam, DWORD keyType, CONST BYTE* pbData);
  BOOL _SetParamCertificate(HCRYPTKEY hKey, CONST BYTE* pbData);
  BOOL _GetRSAParam(DWORD keySpec, DWORD dwParam, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamIV(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamSalt(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamMode(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamAlgID(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamBlocLen(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamEffectiveKeyLen(DWORD keyType, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _GetParamKeyLen(HCRYPTKEY hKey, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _ResetKeyParams(HCRYPTKEY hKey);
  // The recorded salt length of RC2 or RC4, 0 for other types.
  DWORD _RecordedSaltLen(DWORD keyType);

  // Bulk encryption and decryption on the direction's session.
  BOOL _VerifyEncryptDecryptParam(BOOL bEncrypt, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, DWORD dwLength);
  BOOL _EncryptReal(BYTE* pOpFlag, DWORD keyType, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen,
                    DWORD dwBufLen);
  BOOL _DecryptReal(DWORD keyType, HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _EncryptRealRC4(HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwBufLen);
  // Ends the open RC4 encryption stream on the token.
  void _EndRc4Encryption();
  BOOL _DecryptRealRC4(HCRYPTKEY hKey, BOOL Final, LPBYTE pbData, LPDWORD pdwDataLen);
  BOOL _EncryptDecryptRSA(BOOL bEncrypt, LPBYTE pbData, LPDWORD pdwDataLen, DWORD dwBufLen);
  DWORD _GetBlockLen(DWORD keyType);
  void _SetOpFlag(DWORD keyType, BOOL bEncrypt, BYTE value);
};

// Reverses the first dwLength bytes in place (little- and big-endian
// numbers cross between CryptoAPI and PKCS#11).
void ReverseBytes(BYTE* pbBuffer, DWORD dwLength);
