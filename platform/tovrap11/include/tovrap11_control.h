// Test control of the simulated token library tovrap11.dll.
//
// These calls reach states that only hardware makes (a token pulled out, a
// PIN counter run down, a failing device). Each changes the library's state
// before it returns; only the event callback runs later, on the library's own
// event thread. Tests must drive the very file that the provider loaded
// (<build>/bin/tovrap11.dll): another copy of the library is another token.
// Not part of the maker's interface; nothing in the system includes this.
#ifndef TOVRAP11_CONTROL_H
#define TOVRAP11_CONTROL_H

#include "pkcs11.h"

#ifdef __cplusplus
extern "C" {
#endif

// Text fields of a slot or its token for TSIM_SetText. Values are raw bytes,
// blank-padded to the field's width; longer values are refused.
#define TSIM_SLOT_DESCRIPTION 1u   // CK_SLOT_INFO.slotDescription, 64
#define TSIM_SLOT_MANUFACTURER 2u  // CK_SLOT_INFO.manufacturerID, 32
#define TSIM_TOKEN_LABEL 3u        // CK_TOKEN_INFO.label, 32
#define TSIM_TOKEN_MANUFACTURER 4u // CK_TOKEN_INFO.manufacturerID, 32
#define TSIM_TOKEN_MODEL 5u        // CK_TOKEN_INFO.model, 16
#define TSIM_TOKEN_SERIAL 6u       // CK_TOKEN_INFO.serialNumber, 16

// Event codes that insertion and removal hand to the event callback by
// default (TSIM_SetPresenceEventCodes changes them; 0 = no callback).
#define TSIM_EVENT_TOKEN_REMOVED 2u
#define TSIM_EVENT_TOKEN_INSERTED 11u

// TSIM_SetPinFlags: report the flags derived from the counter again.
#define TSIM_PIN_FLAGS_DERIVED 0xFFFFFFFFu

// Slots. A new slot has a default reader description and no token.
CK_RV TSIM_AddSlot(CK_SLOT_ID slot);
CK_RV TSIM_DeleteSlot(CK_SLOT_ID slot);
CK_RV TSIM_SetText(CK_SLOT_ID slot, CK_ULONG field, const void* bytes, CK_ULONG len);
// Slot flags other than CKF_TOKEN_PRESENT, which follows insertion.
CK_RV TSIM_SetSlotFlags(CK_SLOT_ID slot, CK_FLAGS flags);
// The token's own flags (bit 0 = CKF_RNG is what marks a working token); the
// PIN-state flags are added to them as the counters say.
CK_RV TSIM_SetTokenFlags(CK_SLOT_ID slot, CK_FLAGS flags);

// Insertion puts the slot's token back (a token in factory state when the
// slot never had one); removal takes it out with its contents kept. Both
// change the slot information and queue a slot event at once, then call the
// event callback from the event thread.
CK_RV TSIM_InsertToken(CK_SLOT_ID slot);
CK_RV TSIM_RemoveToken(CK_SLOT_ID slot);
CK_RV TSIM_SetPresenceEventCodes(CK_ULONG insertedCode, CK_ULONG removedCode);

// Calls the registered callback with an AUX_EVENT of the given code, on the
// event thread. TSIM_WaitEventsDelivered waits until every event fired so far
// has been handed over and its callback has returned (CKR_FUNCTION_FAILED
// when timeoutMs passes first).
CK_RV TSIM_FireEvent(CK_SLOT_ID slot, CK_ULONG code);
CK_RV TSIM_WaitEventsDelivered(CK_ULONG timeoutMs);

// PINs (CKU_USER or CKU_SO). Setting tries also sets the counter's maximum
// when maxTries is non-zero. TSIM_SetPinFlags overrides the user-PIN state
// flags reported by E_GetPinInfo and C_GetTokenInfo.
CK_RV TSIM_SetPin(CK_SLOT_ID slot, CK_USER_TYPE user, const void* pin, CK_ULONG len);
CK_RV TSIM_SetPinTries(CK_SLOT_ID slot, CK_USER_TYPE user, CK_ULONG triesLeft, CK_ULONG maxTries);
CK_RV TSIM_SetPinFlags(CK_SLOT_ID slot, CK_FLAGS flags);

// Token properties (E_GetTokenProperty), the setting (E_GetTokenSetting)
// and the raw container list (NUL-separated names; duplicates are kept).
CK_RV TSIM_SetTokenProperty(CK_SLOT_ID slot, CK_ULONG propertyId, const void* value, CK_ULONG len);
CK_RV TSIM_SetTokenSetting(CK_SLOT_ID slot, const void* value, CK_ULONG len);
CK_RV TSIM_SetContainerNames(CK_SLOT_ID slot, const char* names, CK_ULONG len);

// Faults. After `skip` calls of the named function (a C_ or E_ name) have run
// normally, the next `times` calls return rv without doing anything.
// TSIM_FailNextCall(f, rv) is TSIM_FailCall(f, rv, 0, 1).
CK_RV TSIM_FailCall(const char* function, CK_RV rv, CK_ULONG skip, CK_ULONG times);
CK_RV TSIM_FailNextCall(const char* function, CK_RV rv);
CK_RV TSIM_ClearFailures(void);
// The next object created gets this handle; an object that holds it already
// is replaced.
CK_RV TSIM_ForceNextObjectHandle(CK_OBJECT_HANDLE handle);
// CK_TRUE: an Init of an encryption, decryption, signing or verification
// while one is active on the session answers CKR_OPERATION_ACTIVE and
// leaves the active one as it was (some tokens do); CK_FALSE (the default):
// the Init replaces it. Per process.
CK_RV TSIM_RefuseInitWhileActive(CK_BBOOL refuse);
// The next write of the store stops the process with SIGKILL after this many
// bytes of the new file are written (a crash in the middle of a write).
CK_RV TSIM_CrashDuringNextWrite(CK_ULONG bytesWritten);
// The next write of the store stops the process with SIGKILL once the new
// file has replaced the old, before anything else.
CK_RV TSIM_CrashAfterNextReplace(void);
// CKR_OK when the store could be read, CKR_DEVICE_ERROR when it is corrupt.
CK_RV TSIM_GetStoreStatus(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <type_traits>

// Loads a given copy of the library (dlopen or LoadLibrary of the path the provider used
// returns the same module) and resolves every control function.
struct Tovrap11Control {
  void* module = nullptr;
  decltype(&TSIM_AddSlot) AddSlot = nullptr;
  decltype(&TSIM_DeleteSlot) DeleteSlot = nullptr;
  decltype(&TSIM_SetText) SetText = nullptr;
  decltype(&TSIM_SetSlotFlags) SetSlotFlags = nullptr;
  decltype(&TSIM_SetTokenFlags) SetTokenFlags = nullptr;
  decltype(&TSIM_InsertToken) InsertToken = nullptr;
  decltype(&TSIM_RemoveToken) RemoveToken = nullptr;
  decltype(&TSIM_SetPresenceEventCodes) SetPresenceEventCodes = nullptr;
  decltype(&TSIM_FireEvent) FireEvent = nullptr;
  decltype(&TSIM_WaitEventsDelivered) WaitEventsDelivered = nullptr;
  decltype(&TSIM_SetPin) SetPin = nullptr;
  decltype(&TSIM_SetPinTries) SetPinTries = nullptr;
  decltype(&TSIM_SetPinFlags) SetPinFlags = nullptr;
  decltype(&TSIM_SetTokenProperty) SetTokenProperty = nullptr;
  decltype(&TSIM_SetTokenSetting) SetTokenSetting = nullptr;
  decltype(&TSIM_SetContainerNames) SetContainerNames = nullptr;
  decltype(&TSIM_FailCall) FailCall = nullptr;
  decltype(&TSIM_FailNextCall) FailNextCall = nullptr;
  decltype(&TSIM_ClearFailures) ClearFailures = nullptr;
  decltype(&TSIM_ForceNextObjectHandle) ForceNextObjectHandle = nullptr;
  decltype(&TSIM_RefuseInitWhileActive) RefuseInitWhileActive = nullptr;
  decltype(&TSIM_CrashDuringNextWrite) CrashDuringNextWrite = nullptr;
  decltype(&TSIM_CrashAfterNextReplace) CrashAfterNextReplace = nullptr;
  decltype(&TSIM_GetStoreStatus) GetStoreStatus = nullptr;

  // True when the library loaded and every function was found. The module
  // stays loaded (the provider may hold it too).
  bool Load(const char* path) {
#ifdef _WIN32
    HMODULE h = LoadLibraryA(path);
    module = h;
    if (module == nullptr) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      auto p = reinterpret_cast<void (*)(void)>(GetProcAddress(h, name));
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
      if (p == nullptr) ok = false;
    };
#else
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      void* p = dlsym(module, name);
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
      if (p == nullptr) ok = false;
    };
#endif
    get(AddSlot, "TSIM_AddSlot");
    get(DeleteSlot, "TSIM_DeleteSlot");
    get(SetText, "TSIM_SetText");
    get(SetSlotFlags, "TSIM_SetSlotFlags");
    get(SetTokenFlags, "TSIM_SetTokenFlags");
    get(InsertToken, "TSIM_InsertToken");
    get(RemoveToken, "TSIM_RemoveToken");
    get(SetPresenceEventCodes, "TSIM_SetPresenceEventCodes");
    get(FireEvent, "TSIM_FireEvent");
    get(WaitEventsDelivered, "TSIM_WaitEventsDelivered");
    get(SetPin, "TSIM_SetPin");
    get(SetPinTries, "TSIM_SetPinTries");
    get(SetPinFlags, "TSIM_SetPinFlags");
    get(SetTokenProperty, "TSIM_SetTokenProperty");
    get(SetTokenSetting, "TSIM_SetTokenSetting");
    get(SetContainerNames, "TSIM_SetContainerNames");
    get(FailCall, "TSIM_FailCall");
    get(FailNextCall, "TSIM_FailNextCall");
    get(ClearFailures, "TSIM_ClearFailures");
    get(ForceNextObjectHandle, "TSIM_ForceNextObjectHandle");
    get(RefuseInitWhileActive, "TSIM_RefuseInitWhileActive");
    get(CrashDuringNextWrite, "TSIM_CrashDuringNextWrite");
    get(CrashAfterNextReplace, "TSIM_CrashAfterNextReplace");
    get(GetStoreStatus, "TSIM_GetStoreStatus");
    return ok;
  }
};
#endif  // __cplusplus

#endif  // TOVRAP11_CONTROL_H
