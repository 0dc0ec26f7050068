// A stand-in for tovrap11.dll that fails in one chosen way, for the loader's
// failure rows. Built once per variant, each copy in a folder of its own;
// VARIANT_GetCounts lets the test in the same process see what was called.
#include <string.h>

#include <atomic>

#include "pkcs11.h"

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

[[maybe_unused]] CK_FUNCTION_LIST* FunctionList() {
  static CK_FUNCTION_LIST list = [] {
    CK_FUNCTION_LIST l;
    memset(&l, 0, sizeof(l));
    CK_C_Initialize initialize = &Initialize;
    memcpy(reinterpret_cast<char*>(&l) + offsetof(CK_FUNCTION_LIST, C_Initialize), &initialize, sizeof(initialize));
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

struct VariantCounts {
  int getFunctionList;
  int getAuxFunctionList;
  int setEventCallback;
  int initialize;
  int initializeBeforeCallback;
  AUX_EVENT_CALLBACK callback;
};

VARIANT_EXPORT void VARIANT_GetCounts(VariantCounts* counts) {
  counts->getFunctionList = g_getFunctionList.load();
  counts->getAuxFunctionList = g_getAuxFunctionList.load();
  counts->setEventCallback = g_setEventCallback.load();
  counts->initialize = g_initialize.load();
  counts->initializeBeforeCallback = g_initializeBeforeCallback.load();
  counts->callback = g_callback.load();
}
