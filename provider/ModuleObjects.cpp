// The module's static objects, built at load in this order and destroyed at
// unload in reverse. MFC's module start-up object comes last: its
// construction runs the application's InitInstance once every object above
// exists, and its destruction, the first of this file's at unload, runs
// ExitInstance. The function-local singletons, built later on first use, are
// gone by then, so the locks outlive every user.
#include <afxwin.h>

#include "OSInfo.h"
#include "SecureEdit.h"
#include "SecurityAttributes.h"
#include "orvxcspApp.h"

COSInfo g_osInfo;
CString g_loginUiString;
std::map<int, CString> g_loginUiMap;
CORVXCSPApp theApp;
our_test_namespace::CSecurityAttributes g_securityAttributes;

CAfxModuleStartup g_afxModuleStartup;
