// The module's static objects as a module loaded on Windows 98 builds them:
// that Windows is chosen before the system facts are read.
#include <winsub_control.h>

#include <map>

#include "OSInfo.h"
#include "SecureEdit.h"
#include "SecurityAttributes.h"

static const bool s_onWindows98 = (WinSubEmulateWindows(WinSubWin98), true);

COSInfo g_osInfo;
CString g_loginUiString;
std::map<int, CString> g_loginUiMap;
our_test_namespace::CSecurityAttributes g_securityAttributes;
