// Resource registration of the window-manager substitute (not a Windows
// API). A module's resources are compiled into it and registered under its
// module handle when it loads, after which FindResourceA, LoadResource,
// LockResource, SizeofResource, LoadIconA, DialogBoxParamA and
// DialogBoxIndirectParamA find them as on Windows.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// lpType and lpName are MAKEINTRESOURCEA values (RT_DIALOG, RT_GROUP_ICON,
// ...) or strings (compared without regard to case). The data is copied.
// Registering the same module, type and name again replaces the data.
// Fails with ERROR_INVALID_PARAMETER for a null type or name, or null data
// with a non-zero size.
WINUSERAPI BOOL WinSubRegisterResource(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, const void* pData,
                                       DWORD cbData);

// Drops every resource of the module (at unload); pointers that
// LockResource gave out for them become invalid.
WINUSERAPI void WinSubUnregisterResources(HMODULE hModule);

#ifdef __cplusplus
}
#endif
