// UI automation of the window-manager substitute, for tests (not a Windows
// API). Tests play the user from a thread of their own while the windows run
// on other threads. Reading calls look at the window's state directly and
// never wait for its thread. Acting calls hand the input to the window's
// thread and then wait, up to WINSUB_UIA_SETTLE_MS (10000 by default), until
// that thread has handled it and is waiting in a message loop again; they
// return FALSE (last error ERROR_TIMEOUT) when it does not settle.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- Finding windows -------------------------------------------------------

// A visible top-level window whose title is exactly lpTitle; NULL (last error
// ERROR_TIMEOUT) when none is shown within timeoutMs.
WINUSERAPI HWND WinSubUiaWaitForWindow(LPCSTR lpTitle, DWORD timeoutMs);

// A visible dialog built from the template with this id (by DialogBoxParamA,
// CreateDialogParamA, or the Indirect calls on a template that
// LockResource handed out).
WINUSERAPI HWND WinSubUiaWaitForDialog(WORD templateId, DWORD timeoutMs);

// A visible message box; with hOwner, only one owned by that window.
WINUSERAPI HWND WinSubUiaWaitForMessageBox(HWND hOwner, DWORD timeoutMs);

// Waits until the window is destroyed or hidden.
WINUSERAPI BOOL WinSubUiaWaitForWindowGone(HWND hWnd, DWORD timeoutMs);

// Waits until the thread of the window has handled everything queued to it
// and waits for messages again.
WINUSERAPI BOOL WinSubUiaWaitForIdle(HWND hWnd, DWORD timeoutMs);

// Template id the dialog was built from; 0 for other windows.
WINUSERAPI WORD WinSubUiaGetTemplateId(HWND hWnd);

// The window that has the keyboard focus on the foreground window's thread.
WINUSERAPI HWND WinSubUiaGetFocus(void);

// --- Reading state ---------------------------------------------------------

// The window's text (what GetWindowTextA would give), cut to cchMax - 1
// characters; returns its length, 0 for no window.
WINUSERAPI int WinSubUiaGetText(HWND hWnd, LPSTR lpBuf, int cchMax);
WINUSERAPI BOOL WinSubUiaIsEnabled(HWND hWnd);
WINUSERAPI BOOL WinSubUiaIsVisible(HWND hWnd);
// BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE of a button; -1 for no
// button.
WINUSERAPI int WinSubUiaGetCheck(HWND hWnd);
// Caret position and selection of an edit control.
WINUSERAPI BOOL WinSubUiaGetEditSel(HWND hWnd, DWORD* pStart, DWORD* pEnd);

// List view: rows, a cell's text, whether a row is selected, the first
// selected row (-1 when none).
WINUSERAPI int WinSubUiaListGetRowCount(HWND hList);
WINUSERAPI int WinSubUiaListGetCellText(HWND hList, int row, int column, LPSTR lpBuf, int cchMax);
WINUSERAPI BOOL WinSubUiaListIsRowSelected(HWND hList, int row);
WINUSERAPI int WinSubUiaListGetSelectedRow(HWND hList);

// Message box: its text and the uType it was opened with.
WINUSERAPI int WinSubUiaGetMessageBoxText(HWND hBox, LPSTR lpBuf, int cchMax);
WINUSERAPI UINT WinSubUiaGetMessageBoxType(HWND hBox);

// --- Acting ----------------------------------------------------------------

// Presses (down) or releases a key as the keyboard would: the low-level
// keyboard hooks see it first, each on its own thread, then the focused
// window of the foreground thread gets the key messages. VK_SHIFT,
// VK_CONTROL and VK_MENU reach the hooks as their left-hand keys.
WINUSERAPI BOOL WinSubUiaKeyDown(WORD vk);
WINUSERAPI BOOL WinSubUiaKeyUp(WORD vk);
// Down and up.
WINUSERAPI BOOL WinSubUiaPressKey(WORD vk);
// Down and up with Alt held (a dialog mnemonic, Alt+F4, ...).
WINUSERAPI BOOL WinSubUiaPressAltKey(WORD vk);
// Types the text key by key on a US layout: Shift is held around capital
// letters and shifted symbols; '\n' is Enter, '\t' is Tab, '\b' Backspace.
// Fails (ERROR_INVALID_PARAMETER) on a character that layout has no key for.
WINUSERAPI BOOL WinSubUiaTypeText(LPCSTR lpText);
// Sets the toggle state of VK_CAPITAL (or another toggle key) without a key
// press, as if it had been switched before the test started.
WINUSERAPI void WinSubUiaSetKeyToggle(WORD vk, BOOL bOn);

// Clicks a button as the mouse would (nothing happens when it is disabled).
WINUSERAPI BOOL WinSubUiaClick(HWND hButton);
// Clicks into a control: it gets the keyboard focus.
WINUSERAPI BOOL WinSubUiaFocus(HWND hControl);
// Clicks a list row (row -1: the empty space below the rows, which clears
// the selection).
WINUSERAPI BOOL WinSubUiaListClickRow(HWND hList, int row);
// The close box of a top-level window (WM_SYSCOMMAND SC_CLOSE).
WINUSERAPI BOOL WinSubUiaClose(HWND hWnd);
// Presses the message box's button with that id (IDOK, IDYES, ...).
WINUSERAPI BOOL WinSubUiaAnswerMessageBox(HWND hBox, int buttonId);

// --- Faults ----------------------------------------------------------------

// While set, SetWindowsHookExA(WH_KEYBOARD_LL) fails with ERROR_ACCESS_DENIED
// (as when a desktop refuses hooks), or UnhookWindowsHookEx fails with
// ERROR_ACCESS_DENIED and leaves the hook installed.
WINUSERAPI void WinSubUiaSetHookInstallFails(BOOL bFail);
WINUSERAPI void WinSubUiaSetHookRemovalFails(BOOL bFail);

#ifdef __cplusplus
}
#endif
