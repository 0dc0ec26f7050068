#include "Pkcs11.h"

#include <atomic>

#include "ModulePath.h"
#include "MsgLog.h"
#include "SlotMgr.h"
#include "ProcAddress.h"

namespace {

const char kLibraryName[] = "tovrap11.dll";

typedef CK_RV (*PFN_C_GetFunctionList)(CK_FUNCTION_LIST** ppFunctionList);
typedef CK_RV (*PFN_E_GetAuxFunctionList)(AUX_FUNCTION_LIST** ppAuxFunctionList);

// The extension list through which the token-event callback was registered;
// both loaders see the same module, so one pointer serves for the detach.
std::atomic<AUX_FUNCTION_LIST*> s_pCallbackList{nullptr};

// A loader is built and tried exactly once; the constructor of a function-local
// static runs once even when the first calls come from several threads.
struct CTriedLoader {
  CPkcs11 loader;
  CTriedLoader() { loader.Initialize(); }
};

}  // namespace

CPkcs11::CPkcs11() : m_hModule(NULL), m_pFunctionList(NULL), m_initialised(0), m_pAuxFunctionList(NULL) {}

CPkcs11::~CPkcs11() {}

bool CPkcs11::MakeLibraryPath(const char* modulePath, char* libraryPath, size_t size) {
  if (libraryPath == NULL || size == 0) return false;
  libraryPath[0] = '\0';
  if (modulePath == NULL || modulePath[0] == '\0') return false;

  const char* lastBackslash = strrchr(modulePath, '\\');
  if (lastBackslash == NULL) return false;

  size_t folderLength = static_cast<size_t>(lastBackslash - modulePath);
  size_t needed = folderLength + 1 + (sizeof(kLibraryName) - 1) + 1;
  if (needed > size) return false;

  memcpy(libraryPath, modulePath, folderLength);
  libraryPath[folderLength] = '\\';
  memcpy(libraryPath + folderLength + 1, kLibraryName, sizeof(kLibraryName));
  return true;
}

bool CPkcs11::Initialize() {
  if (m_hModule != NULL && m_pFunctionList != NULL) return true;

  if (m_hModule == NULL) {
    std::string modulePath;
    if (!GetModulePathFromAddress(reinterpret_cast<const void*>(&GetModulePathFromAddress), modulePath)) {
      CMsgLog::ReportError("CPkcs11::Initialize() can not locate dll path. [ERR]");
      return false;
    }

    char libraryPath[MAX_PATH];
    if (!MakeLibraryPath(modulePath.c_str(), libraryPath, sizeof(libraryPath))) return false;
    CMsgLog::ReportError("CPkcs11::Initialize() ready to load [%s]", libraryPath);

    m_hModule = LoadLibraryA(libraryPath);
    if (m_hModule == NULL) {
      CMsgLog::ReportError("LoadLibrary(%s) failed!", libraryPath);
      return false;
    }
  }

  if (m_pFunctionList == NULL) {
    PFN_C_GetFunctionList pGetFunctionList = GetExport<PFN_C_GetFunctionList>(m_hModule, "C_GetFunctionList");
    if (pGetFunctionList == NULL) {
      CMsgLog::ReportError("Err: (pC_GetFunctionList == NULL)!");
      return false;
    }
    if (pGetFunctionList(&m_pFunctionList) != CKR_OK) {
      CMsgLog::ReportError("Get PKCS#11 function list failed!");
      m_pFunctionList = NULL;
      return false;
    }
  }

  if (m_pAuxFunctionList == NULL) {
    PFN_E_GetAuxFunctionList pGetAuxFunctionList =
        GetExport<PFN_E_GetAuxFunctionList>(m_hModule, "E_GetAuxFunctionList");
    if (pGetAuxFunctionList == NULL) return false;
    if (pGetAuxFunctionList(&m_pAuxFunctionList) != 0) {
      m_pAuxFunctionList = NULL;
      return false;
    }
    // Registered before C_Initialize: from then on the library may call it on
    // a thread of its own.
    PKCS11_ENTRY(m_pAuxFunctionList, E_SetEventCallback)(&CSlotMgr::OnTokenEvent);
    s_pCallbackList.store(m_pAuxFunctionList);
  }

  CK_RV rv = PKCS11_ENTRY(m_pFunctionList, C_Initialize)(NULL);
  if (rv == CKR_OK) {
    m_initialised = 1;
    return true;
  }
  return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

void CPkcs11::DetachEventCallback() {
  AUX_FUNCTION_LIST* pList = s_pCallbackList.exchange(nullptr);
  if (pList != NULL) PKCS11_ENTRY(pList, E_SetEventCallback)(NULL);
}

CK_FUNCTION_LIST* GetPkcs11FunctionList() {
  static CTriedLoader s_functionListLoader;
  return s_functionListLoader.loader.m_pFunctionList;
}

AUX_FUNCTION_LIST* GetPkcs11AuxFunctionList() {
  static CTriedLoader s_auxFunctionListLoader;
  return s_auxFunctionListLoader.loader.m_pAuxFunctionList;
}
