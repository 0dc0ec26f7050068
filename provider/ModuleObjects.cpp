// The module's static objects, built at load in this order and destroyed at
// unload in reverse. MFC's module start-up object comes last: its
// construction runs the application's InitInstance once every object above
// exists, and its destruction, the first of this file's at unload, runs
// ExitInstance. The function-local singletons, built later on first use, are
// gone by then, so the locks outlive every user.
#include <afxwin.h>

#include "orvxcspApp.h"

// The operating-system facts and the PIN dialog's two tables come first.

CORVXCSPApp theApp;

// The security attributes follow the application object.

CAfxModuleStartup g_afxModuleStartup;
