// A stand-in for tovrap11.dll that fails in one chosen way, for the loader's
// failure rows. Built once per variant, each copy in a folder of its own;
// VARIANT_GetCounts lets the test in the same process see what was called.
#include <string.h>

#include <atomic>

#include "pkcs11.h"
#include "variant_counts.h"

#ifndef VARIANT_INITIALIZE_RESULT
#define VARIANT_INITIALIZE_RESULT CKR_OK
#endif
#ifndef VARIANT_GET_FUNCTION_LIST_RESULT
#define VARIANT_GET_FUNCTION_LIST_RESULT CKR_OK
#endif
#ifndef VARIANT_GET_AUX_RESULT
#define VARIANT_GET_AUX_RESULT CKR_OK
#endif

#define VARIANT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_getFunctionList{0};
std::atomic<int> g_getAuxFunctionList{0};
std::atomic<int> g_setEventCallback{0};
std::atomic<int> g_initialize{0};
std::atomic<int> g_initializeBeforeCallback{0};
std::atomic<AUX_EVENT_CALLBACK> g_callback{nullptr};

CK_RV Initialize(CK_VOID_PTR) {
  if (g_callback.load() == nullptr) ++g_initializeBeforeCallback;
  ++g_initialize;
  return VARIANT_INITIALIZE_RESULT;
}

CK_RV SetEventCallback(AUX_EVENT_CALLBACK callback) {
  ++g_setEventCallback;
  g_callback.store(callback);
  return CKR_OK;
}

#ifdef VARIANT_SLOT_APPEARS
// Slot 1 is listed by the first three calls; from the fourth on, slot 2 is
// there too, as if it appeared between the second enumeration's count query
// and its list query. A short list is answered as the standard has it: the
// count and CKR_BUFFER_TOO_SMALL, the list left as it was.
std::atomic<int> g_getSlotList{0};

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  CK_ULONG slots = (g_getSlotList++ < 3) ? 1 : 2;
  if (pSlotList == nullptr) {
    *pulCount = slots;
    return CKR_OK;
  }
  CK_ULONG room = *pulCount;
  *pulCount = slots;
  if (slots > room) return CKR_BUFFER_TOO_SMALL;
  for (CK_ULONG i = 0; i < slots; ++i) pSlotList[i] = i + 1;
  return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR pInfo) {
  if (slot < 1 || slot > 2) return CKR_SLOT_ID_INVALID;
  memset(pInfo, ' ', sizeof(*pInfo));
  memcpy(pInfo->slotDescription, slot == 1 ? "Reader 1" : "Reader 2", 8);
  CK_FLAGS flags = 0;  // no token
  memcpy(reinterpret_cast<char*>(pInfo) + offsetof(CK_SLOT_INFO, flags), &flags, sizeof(flags));
  return CKR_OK;
}

CK_RV WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) { return CKR_NO_EVENT; }
#endif

template <typename Fn>
void SetEntry(CK_FUNCTION_LIST* list, size_t offset, Fn fn) {
  memcpy(reinterpret_cast<char*>(list) + offset, &fn, sizeof(fn));
}

[[maybe_unused]] CK_FUNCTION_LIST* FunctionList() {
  static CK_FUNCTION_LIST list = [] {
    CK_FUNCTION_LIST l;
    memset(&l, 0, sizeof(l));
    SetEntry(&l, offsetof(CK_FUNCTION_LIST, C_Initialize), &Initialize);
#ifdef VARIANT_SLOT_APPEARS
    SetEntry(&l, offsetof(CK_FUNCTION_LIST, C_GetSlotList), &GetSlotList);
    SetEntry(&l, offsetof(CK_FUNCTION_LIST, C_GetSlotInfo), &GetSlotInfo);
    SetEntry(&l, offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent), &WaitForSlotEvent);
#endif
    return l;
  }();
  return &list;
}

[[maybe_unused]] AUX_FUNCTION_LIST* AuxFunctionList() {
  static AUX_FUNCTION_LIST list = [] {
    AUX_FUNCTION_LIST l;
    memset(&l, 0, sizeof(l));
    AUX_E_SetEventCallback setCallback = &SetEventCallback;
    memcpy(reinterpret_cast<char*>(&l) + offsetof(AUX_FUNCTION_LIST, E_SetEventCallback), &setCallback,
           sizeof(setCallback));
    return l;
  }();
  return &list;
}

}  // namespace

#ifndef VARIANT_NO_GET_FUNCTION_LIST
VARIANT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  ++g_getFunctionList;
  // A failing call still writes a list: the loader must not keep it.
  *ppFunctionList = FunctionList();
  return VARIANT_GET_FUNCTION_LIST_RESULT;
}
#endif

#ifndef VARIANT_NO_GET_AUX_FUNCTION_LIST
VARIANT_EXPORT CK_RV E_GetAuxFunctionList(AUX_FUNCTION_LIST_PTR_PTR ppAuxFunctionList) {
  ++g_getAuxFunctionList;
  *ppAuxFunctionList = AuxFunctionList();
  return VARIANT_GET_AUX_RESULT;
}
#endif

VARIANT_EXPORT void VARIANT_GetCounts(VariantCounts* counts) {
  counts->getFunctionList = g_getFunctionList.load();
  counts->getAuxFunctionList = g_getAuxFunctionList.load();
  counts->setEventCallback = g_setEventCallback.load();
  counts->initialize = g_initialize.load();
  counts->initializeBeforeCallback = g_initializeBeforeCallback.load();
  counts->callback = g_callback.load();
}
