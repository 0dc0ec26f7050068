// The module's static objects that the PIN dialog uses, in the order the
// module builds them at load. The Windows 98 program chooses that Windows
// before the system facts are read, as a module loaded there would find it.
#include <winsub_control.h>

#include <map>

#include "OSInfo.h"
#include "SecureEdit.h"

#ifdef LOGIN_UI_TEST_WIN98
static const bool s_onWindows98 = (WinSubEmulateWindows(WinSubWin98), true);
#endif

COSInfo g_osInfo;
CString g_loginUiString;
std::map<int, CString> g_loginUiMap;
