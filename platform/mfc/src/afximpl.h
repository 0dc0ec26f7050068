// Internal to the MFC library.
#pragma once

#include <afxwin.h>

// Drops every window object binding (module shut-down).
void AfxReleaseWindowMaps();
// Detaches the window objects of windows that no longer exist (after a modal
// dialog ended, in case the window manager sent no WM_NCDESTROY).
void AfxDetachDeadWindows();
