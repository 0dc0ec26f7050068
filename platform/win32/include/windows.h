// The Win32 API as the system sees it on Linux: the same header names and
// declarations as on Windows, implemented by the substitute libraries.
#pragma once
#define _WINDOWS_

#include <windef.h>
#include <winerror.h>
#include <winbase.h>
#include <winreg.h>
#include <winuser.h>
