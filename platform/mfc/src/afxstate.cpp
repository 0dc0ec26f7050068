// Module state, the application object and the module's start-up and
// shut-down.
#include <afxwin.h>

#include <string.h>

#include <mutex>

#include "afximpl.h"

namespace {

// Constant-initialised, so that the application object may register itself
// while the module's static objects are being built.
AFX_MODULE_STATE g_afxModuleState;
// Makes the handle lookup run once, even when several threads ask for the state first.
std::once_flag g_instanceOnce;

// This thread's override of the module state; null selects the module's own g_afxModuleState.
thread_local AFX_MODULE_STATE* t_pModuleState;
// Set by CAfxModuleStartup on the thread that runs it. On other threads it stays null, so
// AfxGetThread and AfxGetMainWnd return null there.
thread_local CWinThread* t_pThread;

}  // namespace

AFX_MODULE_STATE* AFXAPI AfxGetStaticModuleState() {
  std::call_once(g_instanceOnce, [] {
    // This library is linked into the module, so its own data lies in the
    // module's image, whose allocation base is the module handle.
    MEMORY_BASIC_INFORMATION mbi;
    memset(&mbi, 0, sizeof(mbi));
    if (::VirtualQuery(&g_afxModuleState, &mbi, sizeof(mbi)) != 0) {
      HINSTANCE hInstance = static_cast<HINSTANCE>(mbi.AllocationBase);
      // Handles that are already set are kept. If VirtualQuery fails, both stay as they were.
      if (g_afxModuleState.m_hCurrentInstanceHandle == nullptr) g_afxModuleState.m_hCurrentInstanceHandle = hInstance;
      if (g_afxModuleState.m_hCurrentResourceHandle == nullptr) g_afxModuleState.m_hCurrentResourceHandle = hInstance;
    }
  });
  return &g_afxModuleState;
}

AFX_MODULE_STATE* AFXAPI AfxGetModuleState() {
  return t_pModuleState != nullptr ? t_pModuleState : AfxGetStaticModuleState();
}

BOOL AFXAPI AfxDeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie) {
  // No activation context is ever activated on this platform.
  return FALSE;
}

// Switches the calling thread to pModuleState for the lifetime of this object. The saved pointer
// lets such scopes nest, provided they end in reverse order and on the same thread.
AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pModuleState)
    : m_pPrevModuleState(t_pModuleState), m_bValidActCtxCookie(FALSE), m_ulActCtxCookie(0) {
  t_pModuleState = pModuleState;
}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() {
  if (m_bValidActCtxCookie) AfxDeactivateActCtx(0, m_ulActCtxCookie);
  t_pModuleState = m_pPrevModuleState;
}

CWinApp* AFXAPI AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

CWinThread* AFXAPI AfxGetThread() { return t_pThread; }

CWnd* AFXAPI AfxGetMainWnd() {
  CWinThread* pThread = AfxGetThread();
  return pThread != nullptr ? pThread->GetMainWnd() : nullptr;
}

HINSTANCE AFXAPI AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

HINSTANCE AFXAPI AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }

// Affects later resource lookups under the current module state, including the template search in
// CDialog::DoModal.
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource) {
  AfxGetModuleState()->m_hCurrentResourceHandle = hInstResource;
}

LPCSTR AFXAPI AfxGetAppName() {
  LPCSTR pszName = AfxGetModuleState()->m_lpszCurrentAppName;
  return pszName != nullptr ? pszName : "";
}

int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
  CWnd* pMainWnd = AfxGetMainWnd();
  return ::MessageBoxA(pMainWnd ? pMainWnd->m_hWnd : nullptr, lpszText, AfxGetAppName(), nType);
}

/////////////////////////////////////////////////////////////////////////////

CWinThread::CWinThread() : m_pMainWnd(nullptr) {}

CWinThread::~CWinThread() {
  if (t_pThread == this) t_pThread = nullptr;
}

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance() { return 0; }

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(nullptr), m_hInstance(nullptr) {
  if (lpszAppName != nullptr) {
    m_strAppName = lpszAppName;
    // Points into m_strAppName, so it must be set again whenever that string changes. A null
    // pointer tells CAfxModuleStartup to derive the name from the file name.
    m_pszAppName = m_strAppName;
  }
  g_afxModuleState.m_pCurrentWinApp = this;
}

CWinApp::~CWinApp() {
  // Unregisters only itself; another application object constructed later may have taken the slot.
  if (g_afxModuleState.m_pCurrentWinApp == this) g_afxModuleState.m_pCurrentWinApp = nullptr;
  if (g_afxModuleState.m_lpszCurrentAppName == m_pszAppName) g_afxModuleState.m_lpszCurrentAppName = nullptr;
}

// Start-up treats FALSE as failure, so an application without its own InitInstance still counts as
// started.
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

/////////////////////////////////////////////////////////////////////////////

CAfxModuleStartup::CAfxModuleStartup() {
  AFX_MODULE_STATE* pState = AfxGetStaticModuleState();
  // The application object registers itself in its constructor, so it must be built before this
  // object; otherwise start-up does nothing.
  CWinApp* pApp = pState->m_pCurrentWinApp;
  if (pApp == nullptr) return;

  pApp->m_hInstance = pState->m_hCurrentInstanceHandle;
  if (pApp->m_pszAppName == nullptr) {
    // The module's file name without folder and extension.
    char szPath[MAX_PATH] = {0};
    DWORD n = ::GetModuleFileNameA(pApp->m_hInstance, szPath, MAX_PATH);
    // A truncated path is reported as n == MAX_PATH, so the length is capped at MAX_PATH - 1.
    CString name(szPath, n < MAX_PATH ? static_cast<int>(n) : MAX_PATH - 1);
    int nSlash = name.ReverseFind('\\');
    if (name.ReverseFind('/') > nSlash) nSlash = name.ReverseFind('/');
    // For C:\bin\my.tool.dll, nSlash is 6 and leaves my.tool.dll; the last dot at 7 then leaves
    // my.tool. Without a slash, -1 + 1 keeps the whole name, and a dot at position 0 is not taken
    // for an extension.
    name = name.Mid(nSlash + 1);
    int nDot = name.ReverseFind('.');
    if (nDot > 0) name = name.Left(nDot);
    pApp->m_strAppName = name;
    pApp->m_pszAppName = pApp->m_strAppName;
  }
  pState->m_lpszCurrentAppName = pApp->m_pszAppName;
  // Set before InitInstance, so that AfxGetThread and AfxGetMainWnd already work inside it.
  t_pThread = pApp;

  BOOL bStarted = FALSE;
  try {
    bStarted = pApp->InitInstance();
  } catch (...) {
    bStarted = FALSE;
  }
  if (bStarted) {
    pState->m_bInitialized = TRUE;
    return;
  }
  // A failed start-up fails the load: the shut-down runs at once, and the
  // module is left without its application.
  try {
    // ExitInstance also runs after a failed or throwing InitInstance, so it must cope with a
    // half-finished set-up.
    pApp->ExitInstance();
  } catch (...) {
  }
  pState->m_bInitFailed = TRUE;
  // With no application registered and m_bInitialized not set here, the destructor does not call
  // ExitInstance a second time.
  pState->m_pCurrentWinApp = nullptr;
  t_pThread = nullptr;
}

// Uses the module's own state directly, whatever override the thread has. The application object
// must still be alive here, or have unregistered itself in its destructor.
CAfxModuleStartup::~CAfxModuleStartup() {
  AFX_MODULE_STATE* pState = &g_afxModuleState;
  CWinApp* pApp = pState->m_pCurrentWinApp;
  if (pState->m_bInitialized && pApp != nullptr) {
    // Cleared before the call, so ExitInstance is not repeated. An exception is swallowed because
    // one leaving a destructor would terminate the process.
    pState->m_bInitialized = FALSE;
    try {
      pApp->ExitInstance();
    } catch (...) {
    }
  }
  // MFC's own per-module state goes before the static objects do.
  AfxReleaseWindowMaps();
  pState->m_pCurrentWinApp = nullptr;
  pState->m_lpszCurrentAppName = nullptr;
  if (t_pThread == pApp) t_pThread = nullptr;
}
