// A module laid out as the provider is: static objects, the application
// object between them, and MFC's module object last. Every step is recorded.
#include <afxwin.h>
#include <stdlib.h>

#include "order_log.h"

#define ORDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Recorder {
  explicit Recorder(const char* name) : m_name(name) { Record("construct "); }
  ~Recorder() { Record("destroy "); }
  void Record(const char* what) {
    CString step(what);
    step += m_name;
    OrderLogAppend(step);
  }
  const char* m_name;
};

class COrderApp : public CWinApp {
 public:
  COrderApp() : CWinApp(nullptr) { OrderLogAppend("construct theApp"); }
  ~COrderApp() { OrderLogAppend("destroy theApp"); }

  BOOL InitInstance() override {
    OrderLogAppend("InitInstance");
    static Recorder singleton("singleton built at load");
    (void)singleton;
    const char* fail = getenv("ORDER_MODULE_FAIL_INIT");
    return fail != nullptr && *fail == '1' ? FALSE : CWinApp::InitInstance();
  }
  int ExitInstance() override {
    OrderLogAppend(AfxGetApp() == this ? "ExitInstance" : "ExitInstance without app");
    return CWinApp::ExitInstance();
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COrderApp, CWinApp)
END_MESSAGE_MAP()

}  // namespace

Recorder g_first("first");
COrderApp theApp;
Recorder g_last("last");
CAfxModuleStartup g_afxModuleStartup;

ORDER_EXPORT void OrderModuleUseSingleton() {
  static Recorder singleton("singleton built after load");
  (void)singleton;
}

ORDER_EXPORT BOOL OrderModuleHasApp() { return AfxGetApp() == &theApp; }

ORDER_EXPORT BOOL OrderModuleInitFailed() { return AfxGetStaticModuleState()->m_bInitFailed; }

ORDER_EXPORT HINSTANCE OrderModuleInstance() { return AfxGetInstanceHandle(); }

ORDER_EXPORT HINSTANCE OrderModuleResourceHandle() { return AfxGetResourceHandle(); }

ORDER_EXPORT const char* OrderModuleAppName() { return AfxGetAppName(); }

ORDER_EXPORT BOOL OrderModuleThreadIsApp() { return AfxGetThread() == static_cast<CWinThread*>(&theApp); }

// Enters the module state the way the provider's entry points do.
ORDER_EXPORT BOOL OrderModuleManagedCall() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxGetModuleState() == AfxGetStaticModuleState() && AfxGetApp() == &theApp;
}
