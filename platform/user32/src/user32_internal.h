// Internal state of the window manager. One process-wide lock guards every
// window, queue, timer and hook; window procedures and hook procedures are
// always called with it released.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_WINDOW_NOT_DIALOG
#define ERROR_WINDOW_NOT_DIALOG 1420L
#endif
#ifndef ERROR_INVALID_FILTER_PROC
#define ERROR_INVALID_FILTER_PROC 1427L
#endif
#ifndef ERROR_GLOBAL_ONLY_HOOK
#define ERROR_GLOBAL_ONLY_HOOK 1429L
#endif

namespace winsub_user32 {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

enum class Kind { Generic, Dialog, Edit, Button, Static, ListView };

struct EditData {
  size_t anchor = 0;  // selection is [min(anchor, caret), max(...)]
  size_t caret = 0;
  size_t limit = 30000;
  char passwordChar = 0;
  bool modified = false;
};

struct ButtonData {
  int check = BST_UNCHECKED;
  bool pushed = false;
};

struct StaticData {
  HICON icon = nullptr;
};

struct LvColumn {
  int fmt = LVCFMT_LEFT;
  int cx = 0;
  std::string text;
  int subItem = 0;
};

struct LvItem {
  std::vector<std::string> texts;
  LPARAM param = 0;
  UINT state = 0;
};

struct ListViewData {
  std::vector<LvColumn> columns;
  std::vector<LvItem> items;
  DWORD exStyle = 0;
  int selectionMark = -1;
};

struct DialogData {
  DLGPROC proc = nullptr;
  LONG_PTR msgResult = 0;
  LONG_PTR user = 0;
  bool ended = false;
  INT_PTR result = 0;
  int defId = 0;
  HWND savedFocus = nullptr;
  WORD templateId = 0;
  int baseX = 6;  // dialog base units of the template's font
  int baseY = 13;
  bool isMessageBox = false;
  std::string messageText;
  UINT messageType = 0;
};

struct Window {
  HWND handle = nullptr;
  std::string className;
  Kind kind = Kind::Generic;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;  // creation order = tab and z-order
  std::shared_ptr<ThreadQueue> thread;
  RECT rect{};  // relative to the parent's client area, or the screen
  LONG_PTR userData = 0;
  std::vector<unsigned char> extra;
  HICON icon = nullptr;
  bool destroying = false;
  bool destroyed = false;
  bool topmost = false;

  EditData edit;
  ButtonData button;
  StaticData stat;
  ListViewData list;
  std::unique_ptr<DialogData> dialog;
};
using WindowPtr = std::shared_ptr<Window>;

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Hook {
  HHOOK handle;
  int type;
  HOOKPROC proc;
  std::shared_ptr<ThreadQueue> owner;
  DWORD filterThread;  // WH_CBT: the thread whose windows it watches; 0 = all
  bool removed = false;
};
using HookPtr = std::shared_ptr<Hook>;

struct HookCall {
  HookPtr hook;
  int code;
  WPARAM wParam;
  KBDLLHOOKSTRUCT data;
  LRESULT result = 0;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting
  bool skipped = false;    // the hook was gone: the event goes to the next one
  std::shared_ptr<ThreadQueue> caller;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  Clock::time_point due;
  TIMERPROC proc;
};

struct ThreadQueue {
  DWORD tid = 0;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<std::shared_ptr<HookCall>> hookCalls;
  std::vector<Timer> timers;
  bool quitPosted = false;
  int quitCode = 0;
  HWND focus = nullptr;
  HWND active = nullptr;
  uint64_t idleGeneration = 0;  // counts the times the thread found nothing to do
  bool waiting = false;         // blocked in a message retrieval
  bool alive = true;
  int inSend = 0;
  int sendWaits = 0;  // waiting for a cross-thread send, answering what is sent to it
  // The last time the thread looked at its queue; one that has not for five
  // seconds, and is not waiting in a retrieval, counts as hung.
  std::chrono::steady_clock::time_point lastQueueCheck = std::chrono::steady_clock::now();
};
using QueuePtr = std::shared_ptr<ThreadQueue>;

struct ClassInfo {
  std::string name;
  WNDPROC proc = nullptr;
  int cbWndExtra = 0;
  UINT style = 0;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
  Kind kind = Kind::Generic;
  bool system = false;
};

struct Globals {
  std::mutex mx;
  std::condition_variable changed;  // windows shown, hidden, destroyed; threads idle
  std::map<HWND, WindowPtr> windows;
  std::vector<HWND> topLevel;  // z-order, front first
  std::map<std::string, ClassInfo> classes;  // key: upper-case name
  std::map<DWORD, QueuePtr> threads;
  std::map<std::string, UINT> registeredMessages;  // key: upper-case name
  UINT nextRegisteredMessage = 0xC000;
  uintptr_t nextHandle = 0x10010;
  uintptr_t nextHook = 0x20010;
  UINT_PTR nextThreadTimer = 0x7FF0;
  ATOM nextAtom = 0xC100;
  std::vector<HookPtr> hooks;  // newest first
  HWND foreground = nullptr;
  BYTE keyState[256] = {};
  std::map<std::pair<DWORD, DWORD>, int> attachedInput;
  // Messages of the automation, registered up front so that the retrieval
  // loop can recognise them without taking the lock again.
  UINT focusMessage = 0;
  UINT listClickMessage = 0;
  bool hookInstallFails = false;  // faults set by tests
  bool hookRemovalFails = false;
};

Globals& G();

// Lock helpers -------------------------------------------------------------
using Lock = std::unique_lock<std::mutex>;

// The calling thread's queue (created on first use). Lock held.
QueuePtr CurrentQueue(Lock& lock);
QueuePtr CurrentQueueIfAny();  // without creating one
// A live window or null. Lock held.
WindowPtr FindWindowLocked(HWND h);
// Same, setting ERROR_INVALID_WINDOW_HANDLE when there is none. Lock held.
WindowPtr CheckWindow(HWND h);
HWND RootOf(const WindowPtr& w);  // lock held
bool IsDescendant(HWND ancestor, HWND h);  // lock held
DWORD NowTicks();

// Messages -----------------------------------------------------------------
// Calls the window procedure on the calling thread (lock released).
LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles queued cross-thread sends and hook calls of q. Lock held (released
// around each call). Returns whether anything ran.
bool ProcessIncoming(Lock& lock, const QueuePtr& q);
// Posts to the window's queue (lock held); front = as the next message.
bool PostLocked(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, bool front = false);
// The parent and control id of a child window; false for a top-level or a
// destroyed window (lock released).
bool ChildParentAndId(HWND h, HWND* parent, LONG_PTR* id);
// Notifies a parent with WM_COMMAND (lock released).
void NotifyParent(HWND h, WORD code);

// Window management (lock released) ----------------------------------------
HWND CreateWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y, int cx, int cy,
                          HWND parent, HMENU menu, HINSTANCE inst, LPVOID param,
                          std::unique_ptr<DialogData> dialog);
void ActivateWindow(HWND h);  // makes a top-level window of the calling thread active and foreground
HWND SetFocusInternal(HWND h);

// Class window procedures
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);

// Dialogs
INT_PTR RunModal(HWND dlg, HWND owner);
void DialogSetFocus(HWND dlg, HWND ctl);
bool IsPushButton(HWND h);

// Input
LRESULT CallHook(const HookPtr& hook, int code, WPARAM wParam, LPARAM lParam);
// Injects one key transition; returns the queue that the key messages went
// to (null when the hooks swallowed it or no window takes keyboard input)
// and the idle generation of that queue right after posting.
QueuePtr InjectKey(WORD vk, WORD scan, bool up, ULONG_PTR extra, uint64_t* generation);
void RunCbtHooks(int code, WPARAM wParam, LPARAM lParam, LRESULT* result);
void RemoveHooksOf(const QueuePtr& q);  // lock held

// Resources
WORD TemplateIdOf(const void* templ);
bool TemplateSize(const void* templ, size_t* size);

// The internal messages that automation uses to click a list row (sent to
// the list) and to click into a control (a thread message that the
// retrieval loop handles itself).
UINT ListClickMessage();
UINT FocusClickMessage();
// The US-layout key for a character, and whether Shift is needed.
bool KeyForChar(char c, WORD* vk, bool* shift);
// Waits until q has handled what was queued after `generation` was read.
bool WaitSettled(const QueuePtr& q, uint64_t generation, DWORD timeoutMs);
DWORD SettleTimeoutMs();

std::string Upper(const char* s);
void CopyText(const std::string& s, LPSTR buf, int cch, int* copied);

}  // namespace winsub_user32
