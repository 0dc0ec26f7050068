// The token maker's PKCS#11 interface for tovrap11.dll.
//
// The maker builds its interface with 32-bit CK_ULONG and every structure
// packed to one byte, and its function list carries one entry of its own
// before C_GetSlotList (E_GetAuxFunctionList at offset 34, the same call as
// the export), which moves every later standard entry one slot down. Callers pass DWORD* straight in as
// CK_ULONG*, so none of this may be "corrected" to the stock layout.
//
// Function pointers in packed structures sit at odd offsets: copy one out
// with memcpy before calling it, and never take the address of a member.
#ifndef TOVRAP11_PKCS11_H
#define TOVRAP11_PKCS11_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CK_PTR *
#define CK_CALL_SPEC

typedef uint8_t CK_BYTE;
typedef uint8_t CK_CHAR;
typedef uint8_t CK_UTF8CHAR;
typedef uint8_t CK_BBOOL;
typedef uint32_t CK_ULONG;
typedef int32_t CK_LONG;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_ULONG CK_KEY_TYPE;
typedef CK_ULONG CK_CERTIFICATE_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_NOTIFICATION;
typedef CK_ULONG CK_RC2_PARAMS;

typedef void* CK_VOID_PTR;
typedef CK_VOID_PTR* CK_VOID_PTR_PTR;
typedef CK_BYTE* CK_BYTE_PTR;
typedef CK_CHAR* CK_CHAR_PTR;
typedef CK_UTF8CHAR* CK_UTF8CHAR_PTR;
typedef CK_ULONG* CK_ULONG_PTR;
typedef CK_BBOOL* CK_BBOOL_PTR;
typedef CK_SLOT_ID* CK_SLOT_ID_PTR;
typedef CK_SESSION_HANDLE* CK_SESSION_HANDLE_PTR;
typedef CK_OBJECT_HANDLE* CK_OBJECT_HANDLE_PTR;
typedef CK_MECHANISM_TYPE* CK_MECHANISM_TYPE_PTR;

#define CK_TRUE 1
#define CK_FALSE 0
#define CK_INVALID_HANDLE 0
#define CK_UNAVAILABLE_INFORMATION 0xFFFFFFFFu
#define CK_EFFECTIVELY_INFINITE 0

#pragma pack(push, 1)

typedef struct CK_VERSION {
  CK_BYTE major;
  CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION* CK_VERSION_PTR;

typedef struct CK_INFO {
  CK_VERSION cryptokiVersion;
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_UTF8CHAR libraryDescription[32];
  CK_VERSION libraryVersion;
} CK_INFO;
typedef CK_INFO* CK_INFO_PTR;

typedef struct CK_SLOT_INFO {
  CK_UTF8CHAR slotDescription[64];
  CK_UTF8CHAR manufacturerID[32];
  CK_FLAGS flags;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO* CK_SLOT_INFO_PTR;

typedef struct CK_TOKEN_INFO {
  CK_UTF8CHAR label[32];
  CK_UTF8CHAR manufacturerID[32];
  CK_UTF8CHAR model[16];
  CK_CHAR serialNumber[16];
  CK_FLAGS flags;
  CK_ULONG ulMaxSessionCount;
  CK_ULONG ulSessionCount;
  CK_ULONG ulMaxRwSessionCount;
  CK_ULONG ulRwSessionCount;
  CK_ULONG ulMaxPinLen;
  CK_ULONG ulMinPinLen;
  CK_ULONG ulTotalPublicMemory;
  CK_ULONG ulFreePublicMemory;
  CK_ULONG ulTotalPrivateMemory;
  CK_ULONG ulFreePrivateMemory;
  CK_VERSION hardwareVersion;
  CK_VERSION firmwareVersion;
  CK_CHAR utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO* CK_TOKEN_INFO_PTR;

typedef struct CK_SESSION_INFO {
  CK_SLOT_ID slotID;
  CK_STATE state;
  CK_FLAGS flags;
  CK_ULONG ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO* CK_SESSION_INFO_PTR;

typedef struct CK_ATTRIBUTE {
  CK_ATTRIBUTE_TYPE type;
  CK_VOID_PTR pValue;
  CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE* CK_ATTRIBUTE_PTR;

typedef struct CK_MECHANISM {
  CK_MECHANISM_TYPE mechanism;
  CK_VOID_PTR pParameter;
  CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM* CK_MECHANISM_PTR;

typedef struct CK_MECHANISM_INFO {
  CK_ULONG ulMinKeySize;
  CK_ULONG ulMaxKeySize;
  CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO* CK_MECHANISM_INFO_PTR;

typedef struct CK_RC2_CBC_PARAMS {
  CK_ULONG ulEffectiveBits;
  CK_BYTE iv[8];
} CK_RC2_CBC_PARAMS;
typedef CK_RC2_CBC_PARAMS* CK_RC2_CBC_PARAMS_PTR;

typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

typedef struct CK_C_INITIALIZE_ARGS {
  CK_CREATEMUTEX CreateMutex;
  CK_DESTROYMUTEX DestroyMutex;
  CK_LOCKMUTEX LockMutex;
  CK_UNLOCKMUTEX UnlockMutex;
  CK_FLAGS flags;
  CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS* CK_C_INITIALIZE_ARGS_PTR;

typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event, CK_VOID_PTR pApplication);

struct CK_FUNCTION_LIST;
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST* CK_FUNCTION_LIST_PTR;
typedef CK_FUNCTION_LIST_PTR* CK_FUNCTION_LIST_PTR_PTR;

// Standard function-pointer types, with the maker's 32-bit CK_ULONG.
typedef CK_RV (*CK_C_Initialize)(CK_VOID_PTR pInitArgs);
typedef CK_RV (*CK_C_Finalize)(CK_VOID_PTR pReserved);
typedef CK_RV (*CK_C_GetInfo)(CK_INFO_PTR pInfo);
typedef CK_RV (*CK_C_GetFunctionList)(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
typedef CK_RV (*CK_C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_C_GetSlotInfo)(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
typedef CK_RV (*CK_C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
typedef CK_RV (*CK_C_GetMechanismList)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
typedef CK_RV (*CK_C_GetMechanismInfo)(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
typedef CK_RV (*CK_C_InitToken)(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel);
typedef CK_RV (*CK_C_InitPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV (*CK_C_SetPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen);
typedef CK_RV (*CK_C_OpenSession)(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession);
typedef CK_RV (*CK_C_CloseSession)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_CloseAllSessions)(CK_SLOT_ID slotID);
typedef CK_RV (*CK_C_GetSessionInfo)(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
typedef CK_RV (*CK_C_GetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen);
typedef CK_RV (*CK_C_SetOperationState)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey);
typedef CK_RV (*CK_C_Login)(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
typedef CK_RV (*CK_C_Logout)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_CreateObject)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject);
typedef CK_RV (*CK_C_CopyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject);
typedef CK_RV (*CK_C_DestroyObject)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
typedef CK_RV (*CK_C_GetObjectSize)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
typedef CK_RV (*CK_C_GetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
typedef CK_RV (*CK_C_SetAttributeValue)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
typedef CK_RV (*CK_C_FindObjectsInit)(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
typedef CK_RV (*CK_C_FindObjects)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
typedef CK_RV (*CK_C_FindObjectsFinal)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_EncryptInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_Encrypt)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
typedef CK_RV (*CK_C_EncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_C_EncryptFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen);
typedef CK_RV (*CK_C_DecryptInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_Decrypt)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
typedef CK_RV (*CK_C_DecryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_DecryptFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
typedef CK_RV (*CK_C_DigestInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
typedef CK_RV (*CK_C_Digest)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_C_DigestUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_C_DigestKey)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_DigestFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
typedef CK_RV (*CK_C_SignInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_Sign)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_C_SignUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_C_SignFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_C_SignRecoverInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_SignRecover)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
typedef CK_RV (*CK_C_VerifyInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_Verify)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_C_VerifyUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
typedef CK_RV (*CK_C_VerifyFinal)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
typedef CK_RV (*CK_C_VerifyRecoverInit)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
typedef CK_RV (*CK_C_VerifyRecover)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
typedef CK_RV (*CK_C_DigestEncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_C_DecryptDigestUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_SignEncryptUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
typedef CK_RV (*CK_C_DecryptVerifyUpdate)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
typedef CK_RV (*CK_C_GenerateKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_C_GenerateKeyPair)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
typedef CK_RV (*CK_C_WrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
typedef CK_RV (*CK_C_UnwrapKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_C_DeriveKey)(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
typedef CK_RV (*CK_C_SeedRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
typedef CK_RV (*CK_C_GenerateRandom)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);
typedef CK_RV (*CK_C_GetFunctionStatus)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_CancelFunction)(CK_SESSION_HANDLE hSession);
typedef CK_RV (*CK_C_WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

// ---- The maker's extension list ----

// Tries left and PIN state of the user PIN, as E_GetPinInfo reports them.
typedef struct AUX_PIN_INFO {
  CK_BYTE reserved[3];
  CK_BYTE bUserPinTriesLeft;
  CK_FLAGS flags;  // CKF_USER_PIN_COUNT_LOW / _FINAL_TRY / _LOCKED
} AUX_PIN_INFO;
typedef AUX_PIN_INFO* AUX_PIN_INFO_PTR;

// What the event callback's second argument points to; valid only during
// the call.
typedef struct AUX_EVENT {
  CK_ULONG ulEventCode;
  CK_SLOT_ID slotID;
} AUX_EVENT;

typedef void (*AUX_EVENT_CALLBACK)(CK_ULONG slotId, void* pEvent);

typedef CK_RV (*AUX_Reserved)(void);
typedef CK_RV (*AUX_E_GetTokenProperty)(CK_SLOT_ID slotID, CK_ULONG ulPropertyId, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pValue, CK_ULONG_PTR pulValueLen);
typedef CK_RV (*AUX_E_EnumContainers)(CK_SLOT_ID slotID, char* pNames, CK_ULONG_PTR pulNamesLen);
typedef CK_RV (*AUX_E_CreateContainer)(CK_SLOT_ID slotID, const char* pName);
typedef CK_RV (*AUX_E_DeleteContainer)(CK_SLOT_ID slotID, const char* pName);
typedef CK_RV (*AUX_E_GetPinInfo)(CK_SLOT_ID slotID, AUX_PIN_INFO_PTR pInfo);
typedef CK_RV (*AUX_E_SetEventCallback)(AUX_EVENT_CALLBACK pCallback);
typedef CK_RV (*AUX_E_GetTokenSetting)(CK_SLOT_ID slotID, char* pSetting, CK_ULONG_PTR pulSettingLen);

typedef struct AUX_FUNCTION_LIST {
  AUX_Reserved Reserved00;
  AUX_Reserved Reserved08;
  AUX_E_GetTokenProperty E_GetTokenProperty;
  AUX_Reserved Reserved18;
  AUX_Reserved Reserved20;
  AUX_E_EnumContainers E_EnumContainers;
  AUX_E_CreateContainer E_CreateContainer;
  AUX_E_DeleteContainer E_DeleteContainer;
  AUX_E_GetPinInfo E_GetPinInfo;
  AUX_Reserved Reserved48;
  AUX_E_SetEventCallback E_SetEventCallback;
  AUX_E_GetTokenSetting E_GetTokenSetting;
} AUX_FUNCTION_LIST;
typedef AUX_FUNCTION_LIST* AUX_FUNCTION_LIST_PTR;
typedef AUX_FUNCTION_LIST_PTR* AUX_FUNCTION_LIST_PTR_PTR;

typedef CK_RV (*CK_E_GetAuxFunctionList)(AUX_FUNCTION_LIST_PTR_PTR ppAuxFunctionList);

struct CK_FUNCTION_LIST {
  CK_VERSION version;
  CK_C_Initialize C_Initialize;
  CK_C_Finalize C_Finalize;
  CK_C_GetInfo C_GetInfo;
  CK_C_GetFunctionList C_GetFunctionList;
  CK_E_GetAuxFunctionList E_GetAuxFunctionList;  // the maker's entry
  CK_C_GetSlotList C_GetSlotList;
  CK_C_GetSlotInfo C_GetSlotInfo;
  CK_C_GetTokenInfo C_GetTokenInfo;
  CK_C_GetMechanismList C_GetMechanismList;
  CK_C_GetMechanismInfo C_GetMechanismInfo;
  CK_C_InitToken C_InitToken;
  CK_C_InitPIN C_InitPIN;
  CK_C_SetPIN C_SetPIN;
  CK_C_OpenSession C_OpenSession;
  CK_C_CloseSession C_CloseSession;
  CK_C_CloseAllSessions C_CloseAllSessions;
  CK_C_GetSessionInfo C_GetSessionInfo;
  CK_C_GetOperationState C_GetOperationState;
  CK_C_SetOperationState C_SetOperationState;
  CK_C_Login C_Login;
  CK_C_Logout C_Logout;
  CK_C_CreateObject C_CreateObject;
  CK_C_CopyObject C_CopyObject;
  CK_C_DestroyObject C_DestroyObject;
  CK_C_GetObjectSize C_GetObjectSize;
  CK_C_GetAttributeValue C_GetAttributeValue;
  CK_C_SetAttributeValue C_SetAttributeValue;
  CK_C_FindObjectsInit C_FindObjectsInit;
  CK_C_FindObjects C_FindObjects;
  CK_C_FindObjectsFinal C_FindObjectsFinal;
  CK_C_EncryptInit C_EncryptInit;
  CK_C_Encrypt C_Encrypt;
  CK_C_EncryptUpdate C_EncryptUpdate;
  CK_C_EncryptFinal C_EncryptFinal;
  CK_C_DecryptInit C_DecryptInit;
  CK_C_Decrypt C_Decrypt;
  CK_C_DecryptUpdate C_DecryptUpdate;
  CK_C_DecryptFinal C_DecryptFinal;
  CK_C_DigestInit C_DigestInit;
  CK_C_Digest C_Digest;
  CK_C_DigestUpdate C_DigestUpdate;
  CK_C_DigestKey C_DigestKey;
  CK_C_DigestFinal C_DigestFinal;
  CK_C_SignInit C_SignInit;
  CK_C_Sign C_Sign;
  CK_C_SignUpdate C_SignUpdate;
  CK_C_SignFinal C_SignFinal;
  CK_C_SignRecoverInit C_SignRecoverInit;
  CK_C_SignRecover C_SignRecover;
  CK_C_VerifyInit C_VerifyInit;
  CK_C_Verify C_Verify;
  CK_C_VerifyUpdate C_VerifyUpdate;
  CK_C_VerifyFinal C_VerifyFinal;
  CK_C_VerifyRecoverInit C_VerifyRecoverInit;
  CK_C_VerifyRecover C_VerifyRecover;
  CK_C_DigestEncryptUpdate C_DigestEncryptUpdate;
  CK_C_DecryptDigestUpdate C_DecryptDigestUpdate;
  CK_C_SignEncryptUpdate C_SignEncryptUpdate;
  CK_C_DecryptVerifyUpdate C_DecryptVerifyUpdate;
  CK_C_GenerateKey C_GenerateKey;
  CK_C_GenerateKeyPair C_GenerateKeyPair;
  CK_C_WrapKey C_WrapKey;
  CK_C_UnwrapKey C_UnwrapKey;
  CK_C_DeriveKey C_DeriveKey;
  CK_C_SeedRandom C_SeedRandom;
  CK_C_GenerateRandom C_GenerateRandom;
  CK_C_GetFunctionStatus C_GetFunctionStatus;
  CK_C_CancelFunction C_CancelFunction;
  CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

#pragma pack(pop)

// Exports of tovrap11.dll (resolved by name; the provider never links to it).
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST_PTR_PTR ppAuxFunctionList);

// ---- Extension values ----
#define AUX_TOKEN_PROPERTY_SERIAL_KEYED_CACHE 1u  // 1 byte: 1 = PIN cache keyed by serial
#define AUX_TOKEN_SETTING_LEN 11u
#define AUXR_CONTAINER_NOT_FOUND 0x8043544Fu

// ---- Return values ----
#define CKR_OK 0x00000000u
#define CKR_CANCEL 0x00000001u
#define CKR_HOST_MEMORY 0x00000002u
#define CKR_SLOT_ID_INVALID 0x00000003u
#define CKR_GENERAL_ERROR 0x00000005u
#define CKR_FUNCTION_FAILED 0x00000006u
#define CKR_ARGUMENTS_BAD 0x00000007u
#define CKR_NO_EVENT 0x00000008u
#define CKR_NEED_TO_CREATE_THREADS 0x00000009u
#define CKR_CANT_LOCK 0x0000000Au
#define CKR_ATTRIBUTE_READ_ONLY 0x00000010u
#define CKR_ATTRIBUTE_SENSITIVE 0x00000011u
#define CKR_ATTRIBUTE_TYPE_INVALID 0x00000012u
#define CKR_ATTRIBUTE_VALUE_INVALID 0x00000013u
#define CKR_DATA_INVALID 0x00000020u
#define CKR_DATA_LEN_RANGE 0x00000021u
#define CKR_DEVICE_ERROR 0x00000030u
#define CKR_DEVICE_MEMORY 0x00000031u
#define CKR_DEVICE_REMOVED 0x00000032u
#define CKR_ENCRYPTED_DATA_INVALID 0x00000040u
#define CKR_ENCRYPTED_DATA_LEN_RANGE 0x00000041u
#define CKR_FUNCTION_CANCELED 0x00000050u
#define CKR_FUNCTION_NOT_PARALLEL 0x00000051u
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054u
#define CKR_KEY_HANDLE_INVALID 0x00000060u
#define CKR_KEY_SIZE_RANGE 0x00000062u
#define CKR_KEY_TYPE_INCONSISTENT 0x00000063u
#define CKR_KEY_FUNCTION_NOT_PERMITTED 0x00000068u
#define CKR_MECHANISM_INVALID 0x00000070u
#define CKR_MECHANISM_PARAM_INVALID 0x00000071u
#define CKR_OBJECT_HANDLE_INVALID 0x00000082u
#define CKR_OPERATION_ACTIVE 0x00000090u
#define CKR_OPERATION_NOT_INITIALIZED 0x00000091u
#define CKR_PIN_INCORRECT 0x000000A0u
#define CKR_PIN_INVALID 0x000000A1u
#define CKR_PIN_LEN_RANGE 0x000000A2u
#define CKR_PIN_EXPIRED 0x000000A3u
#define CKR_PIN_LOCKED 0x000000A4u
#define CKR_SESSION_CLOSED 0x000000B0u
#define CKR_SESSION_COUNT 0x000000B1u
#define CKR_SESSION_HANDLE_INVALID 0x000000B3u
#define CKR_SESSION_PARALLEL_NOT_SUPPORTED 0x000000B4u
#define CKR_SESSION_READ_ONLY 0x000000B5u
#define CKR_SESSION_EXISTS 0x000000B6u
#define CKR_SESSION_READ_ONLY_EXISTS 0x000000B7u
#define CKR_SESSION_READ_WRITE_SO_EXISTS 0x000000B8u
#define CKR_SIGNATURE_INVALID 0x000000C0u
#define CKR_SIGNATURE_LEN_RANGE 0x000000C1u
#define CKR_TEMPLATE_INCOMPLETE 0x000000D0u
#define CKR_TEMPLATE_INCONSISTENT 0x000000D1u
#define CKR_TOKEN_NOT_PRESENT 0x000000E0u
#define CKR_TOKEN_NOT_RECOGNIZED 0x000000E1u
#define CKR_TOKEN_WRITE_PROTECTED 0x000000E2u
#define CKR_USER_ALREADY_LOGGED_IN 0x00000100u
#define CKR_USER_NOT_LOGGED_IN 0x00000101u
#define CKR_USER_PIN_NOT_INITIALIZED 0x00000102u
#define CKR_USER_TYPE_INVALID 0x00000103u
#define CKR_USER_ANOTHER_ALREADY_LOGGED_IN 0x00000104u
#define CKR_USER_TOO_MANY_TYPES 0x00000105u
#define CKR_RANDOM_SEED_NOT_SUPPORTED 0x00000120u
#define CKR_RANDOM_NO_RNG 0x00000121u
#define CKR_BUFFER_TOO_SMALL 0x00000150u
#define CKR_SAVED_STATE_INVALID 0x00000160u
#define CKR_INFORMATION_SENSITIVE 0x00000170u
#define CKR_STATE_UNSAVEABLE 0x00000180u
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190u
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191u
#define CKR_MUTEX_BAD 0x000001A0u
#define CKR_MUTEX_NOT_LOCKED 0x000001A1u
#define CKR_VENDOR_DEFINED 0x80000000u

// ---- Object classes, key and certificate types ----
#define CKO_DATA 0x00000000u
#define CKO_CERTIFICATE 0x00000001u
#define CKO_PUBLIC_KEY 0x00000002u
#define CKO_PRIVATE_KEY 0x00000003u
#define CKO_SECRET_KEY 0x00000004u
#define CKO_VENDOR_DEFINED 0x80000000u

#define CKK_RSA 0x00000000u
#define CKK_DSA 0x00000001u
#define CKK_DH 0x00000002u
#define CKK_GENERIC_SECRET 0x00000010u
#define CKK_RC2 0x00000011u
#define CKK_RC4 0x00000012u
#define CKK_DES 0x00000013u
#define CKK_DES2 0x00000014u
#define CKK_DES3 0x00000015u
#define CKK_IDEA 0x0000001Au
#define CKK_AES 0x0000001Fu
#define CKK_VENDOR_DEFINED 0x80000000u
#define CKK_SSF33 0x80000021u

#define CKC_X_509 0x00000000u

// ---- Attributes ----
#define CKA_CLASS 0x00000000u
#define CKA_TOKEN 0x00000001u
#define CKA_PRIVATE 0x00000002u
#define CKA_LABEL 0x00000003u
#define CKA_APPLICATION 0x00000010u
#define CKA_VALUE 0x00000011u
#define CKA_OBJECT_ID 0x00000012u
#define CKA_CERTIFICATE_TYPE 0x00000080u
#define CKA_ISSUER 0x00000081u
#define CKA_SERIAL_NUMBER 0x00000082u
#define CKA_KEY_TYPE 0x00000100u
#define CKA_SUBJECT 0x00000101u
#define CKA_ID 0x00000102u
#define CKA_SENSITIVE 0x00000103u
#define CKA_ENCRYPT 0x00000104u
#define CKA_DECRYPT 0x00000105u
#define CKA_WRAP 0x00000106u
#define CKA_UNWRAP 0x00000107u
#define CKA_SIGN 0x00000108u
#define CKA_SIGN_RECOVER 0x00000109u
#define CKA_VERIFY 0x0000010Au
#define CKA_VERIFY_RECOVER 0x0000010Bu
#define CKA_DERIVE 0x0000010Cu
#define CKA_START_DATE 0x00000110u
#define CKA_END_DATE 0x00000111u
#define CKA_MODULUS 0x00000120u
#define CKA_MODULUS_BITS 0x00000121u
#define CKA_PUBLIC_EXPONENT 0x00000122u
#define CKA_PRIVATE_EXPONENT 0x00000123u
#define CKA_PRIME_1 0x00000124u
#define CKA_PRIME_2 0x00000125u
#define CKA_EXPONENT_1 0x00000126u
#define CKA_EXPONENT_2 0x00000127u
#define CKA_COEFFICIENT 0x00000128u
#define CKA_VALUE_BITS 0x00000160u
#define CKA_VALUE_LEN 0x00000161u
#define CKA_EXTRACTABLE 0x00000162u
#define CKA_LOCAL 0x00000163u
#define CKA_NEVER_EXTRACTABLE 0x00000164u
#define CKA_ALWAYS_SENSITIVE 0x00000165u
#define CKA_MODIFIABLE 0x00000170u
#define CKA_VENDOR_DEFINED 0x80000000u
// Ties an object to a key container: the container name and a NUL, or at
// creation that value behind CKA_VENDOR_CONTAINER_PREFIX.
#define CKA_VENDOR_CONTAINER 0x80514B56u
#define CKA_VENDOR_CONTAINER_PREFIX "CFF4AF05-FFE7-4E0D-81F2-4BC5991E19DC"
#define CKA_VENDOR_CONTAINER_PREFIX_LEN 36u

// ---- Mechanisms ----
#define CKM_RSA_PKCS_KEY_PAIR_GEN 0x00000000u
#define CKM_RSA_PKCS 0x00000001u
#define CKM_RSA_X_509 0x00000003u
#define CKM_RC2_KEY_GEN 0x00000100u
#define CKM_RC2_ECB 0x00000101u
#define CKM_RC2_CBC 0x00000102u
#define CKM_RC2_CBC_PAD 0x00000105u
#define CKM_RC4_KEY_GEN 0x00000110u
#define CKM_RC4 0x00000111u
#define CKM_DES_KEY_GEN 0x00000120u
#define CKM_DES_ECB 0x00000121u
#define CKM_DES_CBC 0x00000122u
#define CKM_DES_CBC_PAD 0x00000125u
#define CKM_DES2_KEY_GEN 0x00000130u
#define CKM_DES3_KEY_GEN 0x00000131u
#define CKM_DES3_ECB 0x00000132u
#define CKM_DES3_CBC 0x00000133u
#define CKM_DES3_CBC_PAD 0x00000136u
#define CKM_IDEA_KEY_GEN 0x00000340u
#define CKM_IDEA_ECB 0x00000341u
#define CKM_IDEA_CBC 0x00000342u
#define CKM_IDEA_CBC_PAD 0x00000345u
#define CKM_AES_KEY_GEN 0x00001080u
#define CKM_AES_ECB 0x00001081u
#define CKM_AES_CBC 0x00001082u
#define CKM_AES_CBC_PAD 0x00001085u
#define CKM_VENDOR_DEFINED 0x80000000u
#define CKM_SSF33_KEY_GEN 0x80000021u
#define CKM_SSF33_CBC 0x80000023u
#define CKM_SSF33_CBC_PAD 0x80000025u

// ---- Flags ----
// CK_INFO / CK_SLOT_INFO
#define CKF_TOKEN_PRESENT 0x00000001u
#define CKF_REMOVABLE_DEVICE 0x00000002u
#define CKF_HW_SLOT 0x00000004u
// CK_TOKEN_INFO
#define CKF_RNG 0x00000001u
#define CKF_WRITE_PROTECTED 0x00000002u
#define CKF_LOGIN_REQUIRED 0x00000004u
#define CKF_USER_PIN_INITIALIZED 0x00000008u
#define CKF_RESTORE_KEY_NOT_NEEDED 0x00000020u
#define CKF_CLOCK_ON_TOKEN 0x00000040u
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100u
#define CKF_DUAL_CRYPTO_OPERATIONS 0x00000200u
#define CKF_TOKEN_INITIALIZED 0x00000400u
#define CKF_USER_PIN_COUNT_LOW 0x00010000u
#define CKF_USER_PIN_FINAL_TRY 0x00020000u
#define CKF_USER_PIN_LOCKED 0x00040000u
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000u
#define CKF_SO_PIN_COUNT_LOW 0x00100000u
#define CKF_SO_PIN_FINAL_TRY 0x00200000u
#define CKF_SO_PIN_LOCKED 0x00400000u
#define CKF_SO_PIN_TO_BE_CHANGED 0x00800000u
// CK_SESSION_INFO / C_OpenSession
#define CKF_RW_SESSION 0x00000002u
#define CKF_SERIAL_SESSION 0x00000004u
// C_WaitForSlotEvent
#define CKF_DONT_BLOCK 0x00000001u
// CK_C_INITIALIZE_ARGS
#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001u
#define CKF_OS_LOCKING_OK 0x00000002u
// CK_MECHANISM_INFO
#define CKF_HW 0x00000001u
#define CKF_ENCRYPT 0x00000100u
#define CKF_DECRYPT 0x00000200u
#define CKF_SIGN 0x00000800u
#define CKF_VERIFY 0x00002000u
#define CKF_GENERATE 0x00008000u
#define CKF_GENERATE_KEY_PAIR 0x00010000u
#define CKF_WRAP 0x00020000u
#define CKF_UNWRAP 0x00040000u

// ---- Session states and user types ----
#define CKS_RO_PUBLIC_SESSION 0u
#define CKS_RO_USER_FUNCTIONS 1u
#define CKS_RW_PUBLIC_SESSION 2u
#define CKS_RW_USER_FUNCTIONS 3u
#define CKS_RW_SO_FUNCTIONS 4u

#define CKU_SO 0u
#define CKU_USER 1u

#ifdef __cplusplus
}  // extern "C"
#endif

// ---- Layout guards ----
#ifdef __cplusplus
#define TOVRAP11_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TOVRAP11_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

TOVRAP11_STATIC_ASSERT(sizeof(CK_ULONG) == 4 && sizeof(CK_RV) == 4 && sizeof(CK_SLOT_ID) == 4 &&
                           sizeof(CK_SESSION_HANDLE) == 4 && sizeof(CK_OBJECT_HANDLE) == 4 &&
                           sizeof(CK_ATTRIBUTE_TYPE) == 4 && sizeof(CK_MECHANISM_TYPE) == 4 &&
                           sizeof(CK_FLAGS) == 4 && sizeof(CK_USER_TYPE) == 4,
                       "CK_ULONG and its kin are 32 bits");
TOVRAP11_STATIC_ASSERT(sizeof(void*) == 8, "the maker's layout has 64-bit pointers");
TOVRAP11_STATIC_ASSERT(sizeof(CK_BBOOL) == 1, "CK_BBOOL is one byte");
TOVRAP11_STATIC_ASSERT(sizeof(CK_VERSION) == 2, "CK_VERSION");
TOVRAP11_STATIC_ASSERT(sizeof(CK_INFO) == 72, "CK_INFO");
TOVRAP11_STATIC_ASSERT(sizeof(CK_ATTRIBUTE) == 16, "CK_ATTRIBUTE");
TOVRAP11_STATIC_ASSERT(offsetof(CK_ATTRIBUTE, pValue) == 4 && offsetof(CK_ATTRIBUTE, ulValueLen) == 12, "CK_ATTRIBUTE layout");
TOVRAP11_STATIC_ASSERT(sizeof(CK_MECHANISM) == 16, "CK_MECHANISM");
TOVRAP11_STATIC_ASSERT(offsetof(CK_MECHANISM, pParameter) == 4 && offsetof(CK_MECHANISM, ulParameterLen) == 12, "CK_MECHANISM layout");
TOVRAP11_STATIC_ASSERT(sizeof(CK_MECHANISM_INFO) == 12, "CK_MECHANISM_INFO");
TOVRAP11_STATIC_ASSERT(sizeof(CK_SLOT_INFO) == 104, "CK_SLOT_INFO");
TOVRAP11_STATIC_ASSERT(offsetof(CK_SLOT_INFO, flags) == 96, "CK_SLOT_INFO layout");
TOVRAP11_STATIC_ASSERT(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO");
TOVRAP11_STATIC_ASSERT(offsetof(CK_TOKEN_INFO, model) == 64 && offsetof(CK_TOKEN_INFO, serialNumber) == 80 &&
                           offsetof(CK_TOKEN_INFO, flags) == 96 && offsetof(CK_TOKEN_INFO, utcTime) == 144,
                       "CK_TOKEN_INFO layout");
TOVRAP11_STATIC_ASSERT(sizeof(CK_SESSION_INFO) == 16, "CK_SESSION_INFO");
TOVRAP11_STATIC_ASSERT(sizeof(CK_RC2_CBC_PARAMS) == 12, "CK_RC2_CBC_PARAMS");
TOVRAP11_STATIC_ASSERT(sizeof(AUX_PIN_INFO) == 8, "AUX_PIN_INFO");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_PIN_INFO, bUserPinTriesLeft) == 3 && offsetof(AUX_PIN_INFO, flags) == 4, "AUX_PIN_INFO layout");
TOVRAP11_STATIC_ASSERT(sizeof(AUX_EVENT) == 8, "AUX_EVENT");

// The function list: version, then 69 eight-byte pointers without gaps.
TOVRAP11_STATIC_ASSERT(sizeof(CK_FUNCTION_LIST) == 2 + 8 * 69, "CK_FUNCTION_LIST size");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Initialize) == 0x002, "C_Initialize");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Finalize) == 10, "C_Finalize");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetInfo) == 18, "C_GetInfo");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetFunctionList) == 26, "C_GetFunctionList");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, E_GetAuxFunctionList) == 34, "E_GetAuxFunctionList");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetSlotList) == 0x02a, "C_GetSlotList");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetSlotInfo) == 0x032, "C_GetSlotInfo");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetTokenInfo) == 0x03a, "C_GetTokenInfo");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_OpenSession) == 0x06a, "C_OpenSession");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_CloseSession) == 0x072, "C_CloseSession");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetSessionInfo) == 0x082, "C_GetSessionInfo");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Login) == 0x09a, "C_Login");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Logout) == 0x0a2, "C_Logout");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_CreateObject) == 0x0aa, "C_CreateObject");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_DestroyObject) == 0x0ba, "C_DestroyObject");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GetAttributeValue) == 0x0ca, "C_GetAttributeValue");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_SetAttributeValue) == 0x0d2, "C_SetAttributeValue");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_FindObjectsInit) == 0x0da, "C_FindObjectsInit");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_FindObjects) == 0x0e2, "C_FindObjects");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_FindObjectsFinal) == 0x0ea, "C_FindObjectsFinal");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_EncryptInit) == 0x0f2, "C_EncryptInit");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Encrypt) == 0x0fa, "C_Encrypt");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_EncryptUpdate) == 0x102, "C_EncryptUpdate");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_EncryptFinal) == 0x10a, "C_EncryptFinal");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_DecryptInit) == 0x112, "C_DecryptInit");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Decrypt) == 0x11a, "C_Decrypt");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_DecryptUpdate) == 0x122, "C_DecryptUpdate");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_DecryptFinal) == 0x12a, "C_DecryptFinal");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_SignInit) == 0x15a, "C_SignInit");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Sign) == 0x162, "C_Sign");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_VerifyInit) == 0x18a, "C_VerifyInit");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_Verify) == 0x192, "C_Verify");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GenerateKey) == 0x1da, "C_GenerateKey");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GenerateKeyPair) == 0x1e2, "C_GenerateKeyPair");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_GenerateRandom) == 0x20a, "C_GenerateRandom");
TOVRAP11_STATIC_ASSERT(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == 0x222, "C_WaitForSlotEvent");

TOVRAP11_STATIC_ASSERT(sizeof(AUX_FUNCTION_LIST) == 0x60, "AUX_FUNCTION_LIST size");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_GetTokenProperty) == 0x10, "E_GetTokenProperty");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_EnumContainers) == 0x28, "E_EnumContainers");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_CreateContainer) == 0x30, "E_CreateContainer");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_DeleteContainer) == 0x38, "E_DeleteContainer");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_GetPinInfo) == 0x40, "E_GetPinInfo");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_SetEventCallback) == 0x50, "E_SetEventCallback");
TOVRAP11_STATIC_ASSERT(offsetof(AUX_FUNCTION_LIST, E_GetTokenSetting) == 0x58, "E_GetTokenSetting");

#undef TOVRAP11_STATIC_ASSERT

#endif  // TOVRAP11_PKCS11_H
