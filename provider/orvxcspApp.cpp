#include "orvxcspApp.h"

#include "AppLanguage.h"
#include "CsLock.h"
#include "SlotMgr.h"

namespace {

// Each lock is deleted once, and only when it was created.
bool g_bLocksCreated = false;

}  // namespace

BEGIN_MESSAGE_MAP(CORVXCSPApp, CWinApp)
END_MESSAGE_MAP()

CORVXCSPApp::CORVXCSPApp() : CWinApp(NULL) {}

CORVXCSPApp::~CORVXCSPApp() {}

BOOL CORVXCSPApp::InitInstance() {
  if (!g_bLocksCreated) {
    InitializeCriticalSection(&g_csProvider);
    InitializeCriticalSection(&g_csTokenEvent);
    g_bLocksCreated = true;
  }
  InitLanguage();
  return CWinApp::InitInstance();
}

void CORVXCSPApp::InitLanguage() { InitModuleLanguage(); }

int CORVXCSPApp::ExitInstance() {
  // The monitor thread and the token-event callback take the locks; neither
  // may outlive them.
  CSlotMgr::StopMonitor();
  if (g_bLocksCreated) {
    DeleteCriticalSection(&g_csProvider);
    DeleteCriticalSection(&g_csTokenEvent);
    g_bLocksCreated = false;
  }
  return CWinApp::ExitInstance();
}
