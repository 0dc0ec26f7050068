// UI automation for tests: find windows, read their state, and act as the
// user would, from a thread of the test's own.
#include "user32_internal.h"

#include <winsub_uia.h>

#include <cstdlib>

using namespace winsub_user32;

namespace {

Clock::time_point Deadline(DWORD ms) { return Clock::now() + std::chrono::milliseconds(ms); }

bool SettledLocked(const QueuePtr& q, uint64_t generation) {
  // The caller's own queue cannot settle while the caller waits here; what it
  // holds is handled when the caller next retrieves messages.
  if (q == CurrentQueueIfAny()) return true;
  if (!q->alive || q->idleGeneration > generation) return true;
  return q->waiting && q->posted.empty() && q->sent.empty() && q->hookCalls.empty();
}

// Waits (lock held) until pred() holds; false with ERROR_TIMEOUT after the
// deadline. The waiting thread goes on answering what other threads send to
// it, so a test thread that owns windows never blocks a broadcast.
template <typename Pred>
bool WaitUntil(Lock& lock, Clock::time_point deadline, Pred pred) {
  QueuePtr me = CurrentQueue(lock);
  for (;;) {
    ProcessIncoming(lock, me);
    if (pred()) return true;
    if (G().changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      ProcessIncoming(lock, me);
      if (pred()) return true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
}

bool Visible(const WindowPtr& w) {
  for (WindowPtr c = w; c; c = (c->style & WS_CHILD) ? FindWindowLocked(c->parent) : nullptr) {
    if (!(c->style & WS_VISIBLE) || c->destroying) return false;
    if (!(c->style & WS_CHILD)) return true;
  }
  return false;
}

// The first visible top-level window that satisfies match; then waits until
// its thread has settled, so that keys typed next reach it.
template <typename Match>
HWND WaitForTopLevel(DWORD timeoutMs, Match match) {
  auto deadline = Deadline(timeoutMs);
  Lock lock(G().mx);
  WindowPtr found;
  bool ok = WaitUntil(lock, deadline, [&] {
    for (HWND h : G().topLevel) {
      WindowPtr w = FindWindowLocked(h);
      if (w && Visible(w) && match(w)) {
        found = w;
        return true;
      }
    }
    return false;
  });
  if (!ok) return nullptr;
  QueuePtr q = found->thread;
  uint64_t gen = q->idleGeneration;
  WaitUntil(lock, Deadline(SettleTimeoutMs()), [&] { return SettledLocked(q, gen); });
  return FindWindowLocked(found->handle) ? found->handle : nullptr;
}

// Posts to the window's thread and waits until that thread has handled it.
BOOL PostAndSettle(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool toThread = false) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return FALSE;
  QueuePtr q = w->thread;
  if (toThread) {
    q->posted.push_back(MSG{nullptr, msg, wParam, lParam, NowTicks(), {0, 0}});
    q->cv.notify_all();
  } else if (!PostLocked(w, msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  uint64_t gen = q->idleGeneration;
  return WaitUntil(lock, Deadline(SettleTimeoutMs()), [&] { return SettledLocked(q, gen); });
}

// A click activates the window it lands in.
void BringForward(HWND h) {
  HWND root;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w) return;
    root = RootOf(w);
    if (G().foreground == root) return;
  }
  SetForegroundWindow(root);
}

BOOL Key(WORD vk, bool up) {
  uint64_t gen = 0;
  QueuePtr q = InjectKey(vk, 0, up, 0, &gen);
  if (!q) return TRUE;
  return WaitSettled(q, gen, SettleTimeoutMs());
}

}  // namespace

namespace winsub_user32 {

DWORD SettleTimeoutMs() {
  static DWORD ms = [] {
    const char* v = getenv("WINSUB_UIA_SETTLE_MS");
    long n = v ? strtol(v, nullptr, 10) : 0;
    return n > 0 ? (DWORD)n : (DWORD)10000;
  }();
  return ms;
}

bool WaitSettled(const QueuePtr& q, uint64_t generation, DWORD timeoutMs) {
  Lock lock(G().mx);
  return WaitUntil(lock, Deadline(timeoutMs), [&] { return SettledLocked(q, generation); });
}

UINT FocusClickMessage() { return G().focusMessage; }

}  // namespace winsub_user32

WINUSERAPI HWND WinSubUiaWaitForWindow(LPCSTR title, DWORD timeoutMs) {
  std::string t = title ? title : "";
  return WaitForTopLevel(timeoutMs, [&](const WindowPtr& w) { return w->text == t; });
}

WINUSERAPI HWND WinSubUiaWaitForDialog(WORD templateId, DWORD timeoutMs) {
  return WaitForTopLevel(timeoutMs,
                         [&](const WindowPtr& w) { return w->dialog && w->dialog->templateId == templateId; });
}

WINUSERAPI HWND WinSubUiaWaitForMessageBox(HWND owner, DWORD timeoutMs) {
  return WaitForTopLevel(timeoutMs, [&](const WindowPtr& w) {
    return w->dialog && w->dialog->isMessageBox && (!owner || w->owner == owner);
  });
}

WINUSERAPI BOOL WinSubUiaWaitForWindowGone(HWND h, DWORD timeoutMs) {
  Lock lock(G().mx);
  return WaitUntil(lock, Deadline(timeoutMs), [&] {
    WindowPtr w = FindWindowLocked(h);
    return !w || !Visible(w);
  });
}

WINUSERAPI BOOL WinSubUiaWaitForIdle(HWND h, DWORD timeoutMs) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return FALSE;
  QueuePtr q = w->thread;
  uint64_t gen = q->idleGeneration;
  return WaitUntil(lock, Deadline(timeoutMs), [&] { return SettledLocked(q, gen); });
}

WINUSERAPI WORD WinSubUiaGetTemplateId(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  return w && w->dialog ? w->dialog->templateId : 0;
}

WINUSERAPI HWND WinSubUiaGetFocus(void) {
  Lock lock(G().mx);
  WindowPtr fg = FindWindowLocked(G().foreground);
  if (!fg) return nullptr;
  return FindWindowLocked(fg->thread->focus) ? fg->thread->focus : nullptr;
}

WINUSERAPI int WinSubUiaGetText(HWND h, LPSTR buf, int cch) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  int n = 0;
  if (w)
    CopyText(w->text, buf, cch, &n);
  else if (buf && cch > 0)
    buf[0] = 0;
  return n;
}

WINUSERAPI BOOL WinSubUiaIsEnabled(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && !(w->style & WS_DISABLED);
}

WINUSERAPI BOOL WinSubUiaIsVisible(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && Visible(w);
}

WINUSERAPI int WinSubUiaGetCheck(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && w->kind == Kind::Button ? w->button.check : -1;
}

WINUSERAPI BOOL WinSubUiaGetEditSel(HWND h, DWORD* start, DWORD* end) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w || w->kind != Kind::Edit) return FALSE;
  if (start) *start = (DWORD)std::min(w->edit.anchor, w->edit.caret);
  if (end) *end = (DWORD)std::max(w->edit.anchor, w->edit.caret);
  return TRUE;
}

WINUSERAPI int WinSubUiaListGetRowCount(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && w->kind == Kind::ListView ? (int)w->list.items.size() : -1;
}

WINUSERAPI int WinSubUiaListGetCellText(HWND h, int row, int column, LPSTR buf, int cch) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  std::string s;
  if (w && w->kind == Kind::ListView && row >= 0 && row < (int)w->list.items.size() && column >= 0 &&
      column < (int)w->list.items[(size_t)row].texts.size())
    s = w->list.items[(size_t)row].texts[(size_t)column];
  int n;
  CopyText(s, buf, cch, &n);
  return n;
}

WINUSERAPI BOOL WinSubUiaListIsRowSelected(HWND h, int row) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && w->kind == Kind::ListView && row >= 0 && row < (int)w->list.items.size() &&
         (w->list.items[(size_t)row].state & LVIS_SELECTED);
}

WINUSERAPI int WinSubUiaListGetSelectedRow(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w || w->kind != Kind::ListView) return -1;
  for (size_t i = 0; i < w->list.items.size(); i++)
    if (w->list.items[i].state & LVIS_SELECTED) return (int)i;
  return -1;
}

WINUSERAPI int WinSubUiaGetMessageBoxText(HWND h, LPSTR buf, int cch) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  std::string s = w && w->dialog && w->dialog->isMessageBox ? w->dialog->messageText : std::string();
  int n;
  CopyText(s, buf, cch, &n);
  return n;
}

WINUSERAPI UINT WinSubUiaGetMessageBoxType(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && w->dialog && w->dialog->isMessageBox ? w->dialog->messageType : 0;
}

WINUSERAPI BOOL WinSubUiaKeyDown(WORD vk) { return Key(vk, false); }
WINUSERAPI BOOL WinSubUiaKeyUp(WORD vk) { return Key(vk, true); }

WINUSERAPI BOOL WinSubUiaPressKey(WORD vk) { return Key(vk, false) && Key(vk, true); }

WINUSERAPI BOOL WinSubUiaPressAltKey(WORD vk) {
  bool ok = Key(VK_MENU, false);
  ok = ok && Key(vk, false) && Key(vk, true);
  return Key(VK_MENU, true) && ok;
}

WINUSERAPI BOOL WinSubUiaTypeText(LPCSTR text) {
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WORD vk;
  bool shift;
  for (const char* p = text; *p; p++)
    if (!KeyForChar(*p, &vk, &shift)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  for (const char* p = text; *p; p++) {
    KeyForChar(*p, &vk, &shift);
    if (shift && !Key(VK_SHIFT, false)) return FALSE;
    bool ok = Key(vk, false) && Key(vk, true);
    if (shift && !Key(VK_SHIFT, true)) return FALSE;
    if (!ok) return FALSE;
  }
  return TRUE;
}

WINUSERAPI void WinSubUiaSetKeyToggle(WORD vk, BOOL on) {
  Lock lock(G().mx);
  BYTE& s = G().keyState[vk & 0xFF];
  s = (BYTE)((s & ~0x01) | (on ? 0x01 : 0));
}

WINUSERAPI BOOL WinSubUiaClick(HWND button) {
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(button);
    if (!w) return FALSE;
    for (WindowPtr c = w; c; c = (c->style & WS_CHILD) ? FindWindowLocked(c->parent) : nullptr)
      if (c->style & WS_DISABLED) return TRUE;  // a disabled button does not react
  }
  BringForward(button);
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(button);
  if (!w) return FALSE;
  PostLocked(w, WM_LBUTTONDOWN, 0, 0);
  PostLocked(w, WM_LBUTTONUP, 0, 0);
  QueuePtr q = w->thread;
  uint64_t gen = q->idleGeneration;
  return WaitUntil(lock, Deadline(SettleTimeoutMs()), [&] { return SettledLocked(q, gen); });
}

WINUSERAPI BOOL WinSubUiaFocus(HWND control) {
  BringForward(control);
  return PostAndSettle(control, FocusClickMessage(), (WPARAM)control, 0, true);
}

WINUSERAPI BOOL WinSubUiaListClickRow(HWND list, int row) {
  BringForward(list);
  return PostAndSettle(list, ListClickMessage(), (WPARAM)(INT_PTR)row, 0);
}

WINUSERAPI BOOL WinSubUiaClose(HWND h) {
  HWND root;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return FALSE;
    root = RootOf(w);
  }
  return PostAndSettle(root, WM_SYSCOMMAND, SC_CLOSE, 0);
}

WINUSERAPI BOOL WinSubUiaAnswerMessageBox(HWND box, int id) {
  HWND button = nullptr;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(box);
    if (!w) return FALSE;
    for (HWND c : w->children) {
      WindowPtr cw = FindWindowLocked(c);
      if (cw && cw->kind == Kind::Button && (int)cw->id == id) button = c;
    }
    if (!button) {
      SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
      return FALSE;
    }
  }
  return WinSubUiaClick(button);
}

WINUSERAPI void WinSubUiaSetHookInstallFails(BOOL fail) {
  Lock lock(G().mx);
  G().hookInstallFails = fail != FALSE;
}

WINUSERAPI void WinSubUiaSetHookRemovalFails(BOOL fail) {
  Lock lock(G().mx);
  G().hookRemovalFails = fail != FALSE;
}
