// Windows, classes, queues, message sending and retrieval, focus,
// activation, timers and registered messages.
#include "user32_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace winsub_user32 {

namespace {

// Ends the thread's windows, hooks and pending calls when the thread ends,
// without calling into code that may already be gone.
struct QueueHolder {
  QueuePtr q;
  ~QueueHolder();
};
thread_local QueueHolder t_holder;
thread_local bool t_exited = false;

void RegisterSystemClass(Globals& g, const char* name, WNDPROC proc, Kind kind, int extra) {
  ClassInfo ci;
  ci.name = name;
  ci.proc = proc;
  ci.kind = kind;
  ci.cbWndExtra = extra;
  ci.system = true;
  ci.atom = g.nextAtom++;
  g.classes[Upper(name)] = ci;
}

void RemoveFromZOrder(HWND h) {
  auto& z = G().topLevel;
  z.erase(std::remove(z.begin(), z.end(), h), z.end());
}

// Front of its band: topmost windows stay in front of the others.
void MoveToFront(const WindowPtr& w) {
  RemoveFromZOrder(w->handle);
  auto& z = G().topLevel;
  auto it = z.begin();
  if (!w->topmost) {
    while (it != z.end()) {
      WindowPtr o = FindWindowLocked(*it);
      if (!o || !o->topmost) break;
      ++it;
    }
  }
  z.insert(it, w->handle);
}

// Window that takes the activation when w goes away (lock held).
WindowPtr NextActiveCandidate(const WindowPtr& w) {
  auto usable = [&](const WindowPtr& o) {
    return o && o != w && !o->destroying && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED) &&
           !(o->style & WS_CHILD);
  };
  if (WindowPtr o = FindWindowLocked(w->owner); usable(o)) return o;
  for (HWND h : G().topLevel) {
    WindowPtr o = FindWindowLocked(h);
    if (usable(o)) return o;
  }
  return nullptr;
}

void ActivateNextAfter(const WindowPtr& w) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  if (w->thread->active == w->handle) w->thread->active = nullptr;
  bool wasForeground = G().foreground == w->handle;
  WindowPtr next = NextActiveCandidate(w);
  if (!next) {
    if (wasForeground) G().foreground = nullptr;
    return;
  }
  if (!wasForeground && next->thread != w->thread) return;
  if (next->thread == q) {
    HWND h = next->handle;
    lock.unlock();
    ActivateWindow(h);
    return;
  }
  G().foreground = next->handle;
  next->thread->active = next->handle;
  MoveToFront(next);
  G().changed.notify_all();
}

void DestroyTree(HWND h) {
  WindowPtr w;
  std::vector<HWND> owned;
  bool wasActive = false;
  {
    Lock lock(G().mx);
    w = FindWindowLocked(h);
    if (!w || w->destroying) return;
    for (auto& [oh, o] : G().windows)
      if (!o->destroyed && o->owner == h && o->thread == w->thread) owned.push_back(oh);
  }
  for (HWND o : owned) DestroyTree(o);
  {
    Lock lock(G().mx);
    w->destroying = true;
    QueuePtr q = w->thread;
    if (q->focus && (q->focus == h || IsDescendant(h, q->focus))) q->focus = nullptr;
    if (!(w->style & WS_CHILD)) {
      wasActive = q->active == h || G().foreground == h;
      w->style &= ~WS_VISIBLE;
    }
    for (auto& [oh, o] : G().windows)
      if (o->owner == h) o->owner = nullptr;
    G().changed.notify_all();
  }
  if (wasActive) ActivateNextAfter(w);
  SendMessageA(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Lock lock(G().mx);
    children = w->children;
  }
  for (HWND c : children) DestroyTree(c);
  SendMessageA(h, WM_NCDESTROY, 0, 0);
  Lock lock(G().mx);
  w->destroyed = true;
  G().windows.erase(h);
  RemoveFromZOrder(h);
  if (WindowPtr p = FindWindowLocked(w->parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), h), c.end());
  } else if (w->parent) {
    // The parent is being torn down too; it drops its list when it goes.
    auto it = G().windows.find(w->parent);
    if (it != G().windows.end()) {
      auto& c = it->second->children;
      c.erase(std::remove(c.begin(), c.end(), h), c.end());
    }
  }
  auto& t = w->thread->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h; }), t.end());
  if (G().foreground == h) G().foreground = nullptr;
  if (w->thread->active == h) w->thread->active = nullptr;
  G().changed.notify_all();
}

bool MatchesFilter(const MSG& m, HWND filter, UINT mn, UINT mx) {
  if (filter == (HWND)-1) {
    if (m.hwnd) return false;
  } else if (filter) {
    if (m.hwnd != filter && !IsDescendant(filter, m.hwnd)) return false;
  }
  if (mn == 0 && mx == 0) return true;
  if (mn > mx) return true;
  return m.message >= mn && m.message <= mx;
}

// The one retrieval loop behind GetMessage, PeekMessage and WaitMessage:
// cross-thread sends and hook calls first, then posted messages, WM_QUIT,
// and WM_TIMER of a due timer.
bool RetrieveMessage(MSG* out, HWND filter, UINT mn, UINT mx, bool remove, bool wait) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  for (;;) {
    q->lastQueueCheck = std::chrono::steady_clock::now();
    ProcessIncoming(lock, q);
    bool handledInternal = false;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!it->hwnd && it->message == G().focusMessage) {
        if (!remove) continue;
        HWND target = (HWND)it->wParam;
        q->posted.erase(it);
        lock.unlock();
        SetFocusInternal(target);
        lock.lock();
        handledInternal = true;
        break;
      }
      if (!MatchesFilter(*it, filter, mn, mx)) continue;
      if (out) *out = *it;
      if (remove) q->posted.erase(it);
      return true;
    }
    if (handledInternal) continue;
    if (q->quitPosted && (mn == 0 && mx == 0 ? true : (WM_QUIT >= mn && WM_QUIT <= mx))) {
      if (out) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = (WPARAM)(INT_PTR)q->quitCode;
        out->time = NowTicks();
      }
      if (remove) q->quitPosted = false;
      return true;
    }
    Clock::time_point now = Clock::now();
    Clock::time_point nextDue = Clock::time_point::max();
    for (Timer& t : q->timers) {
      MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, 0, {0, 0}};
      if (!MatchesFilter(m, filter, mn, mx)) continue;
      if (t.due <= now) {
        m.time = NowTicks();
        if (out) *out = m;
        if (remove) t.due = now + std::chrono::milliseconds(t.period);
        return true;
      }
      nextDue = std::min(nextDue, t.due);
    }
    q->idleGeneration++;
    G().changed.notify_all();
    if (!wait) return false;
    q->waiting = true;
    if (nextDue == Clock::time_point::max())
      q->cv.wait(lock);
    else
      q->cv.wait_until(lock, nextDue);
    q->waiting = false;
  }
}

// Queues a cross-thread send for the receiving thread. Caller holds G().mx.
std::shared_ptr<SentMessage> QueueSend(const QueuePtr& receiver, const QueuePtr& sender, HWND h, UINT msg,
                                       WPARAM wParam, LPARAM lParam) {
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = h;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->sender = sender;
  receiver->sent.push_back(sm);
  receiver->cv.notify_all();
  G().changed.notify_all();  // the receiver may be waiting in the automation
  return sm;
}

// As IsHungAppWindow judges a window's thread.
bool IsHung(const ThreadQueue& q) {
  return !q.waiting && q.sendWaits == 0 && std::chrono::steady_clock::now() - q.lastQueueCheck > std::chrono::seconds(5);
}

// A cross-thread send that gives up after timeoutMs (per the flags of
// SendMessageTimeoutA); false on a timeout or a hung receiver.
bool SendWithTimeout(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs, LRESULT* result) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return false;
  QueuePtr q = CurrentQueue(lock);
  if (w->thread == q) {
    WNDPROC proc = w->proc;
    lock.unlock();
    *result = proc ? proc(h, msg, wParam, lParam) : 0;
    return true;
  }
  if (!w->thread->alive) {
    *result = 0;
    return true;
  }
  QueuePtr receiver = w->thread;
  if ((flags & SMTO_ABORTIFHUNG) && IsHung(*receiver)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  auto sm = QueueSend(receiver, q, h, msg, wParam, lParam);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  q->sendWaits++;
  for (;;) {
    if (sm->done) break;
    q->lastQueueCheck = std::chrono::steady_clock::now();
    // SMTO_BLOCK: nothing sent to this thread is answered meanwhile.
    if (!(flags & SMTO_BLOCK) && ProcessIncoming(lock, q)) continue;
    if (sm->done) break;
    bool late = std::chrono::steady_clock::now() >= deadline;
    if (late && (!(flags & SMTO_NOTIMEOUTIFNOTHUNG) || IsHung(*receiver))) break;
    if (late)
      q->cv.wait_for(lock, std::chrono::milliseconds(100));
    else
      q->cv.wait_until(lock, deadline);
  }
  q->sendWaits--;
  if (!sm->done) {
    // Not yet taken: it never reaches the window. Taken: its answer is lost.
    auto& pending = receiver->sent;
    pending.erase(std::remove(pending.begin(), pending.end(), sm), pending.end());
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  *result = sm->result;
  return true;
}

LRESULT Broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool post) {
  std::vector<HWND> targets;
  {
    Lock lock(G().mx);
    targets = G().topLevel;
  }
  for (HWND h : targets) {
    if (post)
      PostMessageA(h, msg, wParam, lParam);
    else if (IsWindow(h))
      SendMessageA(h, msg, wParam, lParam);
  }
  return TRUE;
}

LONG_PTR* DialogField(const WindowPtr& w, int index) {
  if (!w->dialog) return nullptr;
  switch (index) {
    case DWLP_MSGRESULT:
      return &w->dialog->msgResult;
    case DWLP_USER:
      return &w->dialog->user;
    default:
      return nullptr;
  }
}

}  // namespace

QueueHolder::~QueueHolder() {
  t_exited = true;
  if (!q) return;
  Lock lock(G().mx);
  q->alive = false;
  std::vector<HWND> mine;
  for (auto& [h, w] : G().windows)
    if (w->thread == q) mine.push_back(h);
  for (HWND h : mine) {
    WindowPtr w = G().windows[h];
    w->destroyed = true;
    G().windows.erase(h);
    RemoveFromZOrder(h);
  }
  for (auto& [h, w] : G().windows) {
    auto& c = w->children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](HWND x) { return G().windows.count(x) == 0; }), c.end());
    if (w->owner && G().windows.count(w->owner) == 0) w->owner = nullptr;
  }
  if (G().foreground && G().windows.count(G().foreground) == 0) {
    G().foreground = nullptr;
    for (HWND h : G().topLevel) {
      WindowPtr w = FindWindowLocked(h);
      if (w && (w->style & WS_VISIBLE)) {
        G().foreground = h;
        w->thread->active = h;
        break;
      }
    }
  }
  for (auto& sm : q->sent) {
    sm->done = true;
    sm->sender->cv.notify_all();
  }
  q->sent.clear();
  for (auto& hc : q->hookCalls) {
    hc->skipped = true;
    hc->done = true;
    hc->caller->cv.notify_all();
  }
  q->hookCalls.clear();
  q->timers.clear();
  RemoveHooksOf(q);
  for (auto it = G().attachedInput.begin(); it != G().attachedInput.end();) {
    if (it->first.first == q->tid || it->first.second == q->tid)
      it = G().attachedInput.erase(it);
    else
      ++it;
  }
  auto it = G().threads.find(q->tid);
  if (it != G().threads.end() && it->second == q) G().threads.erase(it);
  G().changed.notify_all();
}

Globals& G() {
  static Globals* g = [] {
    auto* p = new Globals;  // never destroyed: threads may outlive static destruction
    RegisterSystemClass(*p, "Button", ButtonProc, Kind::Button, 0);
    RegisterSystemClass(*p, "Edit", EditProc, Kind::Edit, 0);
    RegisterSystemClass(*p, "Static", StaticProc, Kind::Static, 0);
    RegisterSystemClass(*p, WC_LISTVIEWA, ListViewProc, Kind::ListView, 0);
    RegisterSystemClass(*p, "#32770", DefDlgProcA, Kind::Dialog, DLGWINDOWEXTRA);
    p->focusMessage = p->nextRegisteredMessage++;
    p->registeredMessages["WINSUB.UIA.FOCUS"] = p->focusMessage;
    p->listClickMessage = p->nextRegisteredMessage++;
    p->registeredMessages["WINSUB.UIA.LISTCLICKROW"] = p->listClickMessage;
    return p;
  }();
  return *g;
}

QueuePtr CurrentQueue(Lock&) {
  if (t_holder.q) return t_holder.q;
  auto q = std::make_shared<ThreadQueue>();
  q->tid = GetCurrentThreadId();
  if (t_exited) {
    q->alive = false;  // a thread-exit handler of someone else's: nothing lasts
    return q;
  }
  G().threads[q->tid] = q;
  t_holder.q = q;
  return q;
}

QueuePtr CurrentQueueIfAny() { return t_holder.q; }

WindowPtr FindWindowLocked(HWND h) {
  if (!h) return nullptr;
  auto it = G().windows.find(h);
  if (it == G().windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

WindowPtr CheckWindow(HWND h) {
  WindowPtr w = FindWindowLocked(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

HWND RootOf(const WindowPtr& w) {
  WindowPtr cur = w;
  while (cur && (cur->style & WS_CHILD)) {
    WindowPtr p = FindWindowLocked(cur->parent);
    if (!p) break;
    cur = p;
  }
  return cur ? cur->handle : nullptr;
}

bool IsDescendant(HWND ancestor, HWND h) {
  WindowPtr w = FindWindowLocked(h);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == ancestor) return true;
    w = FindWindowLocked(w->parent);
  }
  return false;
}

DWORD NowTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (DWORD)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

std::string Upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = (char)std::toupper((unsigned char)c);
  return r;
}

void CopyText(const std::string& s, LPSTR buf, int cch, int* copied) {
  int n = 0;
  if (buf && cch > 0) {
    n = (int)std::min<size_t>(s.size(), (size_t)cch - 1);
    memcpy(buf, s.data(), (size_t)n);
    buf[n] = 0;
  }
  if (copied) *copied = n;
}

LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(h, msg, wParam, lParam) : 0;
}

bool ProcessIncoming(Lock& lock, const QueuePtr& q) {
  bool any = false;
  for (;;) {
    if (!q->sent.empty()) {
      std::shared_ptr<SentMessage> sm = q->sent.front();
      q->sent.pop_front();
      WindowPtr w = FindWindowLocked(sm->hwnd);
      WNDPROC proc = w ? w->proc : nullptr;
      LRESULT r = 0;
      q->inSend++;
      lock.unlock();
      if (proc) r = proc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
      lock.lock();
      q->inSend--;
      sm->result = r;
      sm->done = true;
      sm->sender->cv.notify_all();
      any = true;
      continue;
    }
    if (!q->hookCalls.empty()) {
      std::shared_ptr<HookCall> hc = q->hookCalls.front();
      q->hookCalls.pop_front();
      if (hc->abandoned || hc->hook->removed) {
        hc->skipped = true;
        hc->done = true;
        hc->caller->cv.notify_all();
        continue;
      }
      lock.unlock();
      LRESULT r = CallHook(hc->hook, hc->code, hc->wParam, (LPARAM)&hc->data);
      lock.lock();
      hc->result = r;
      hc->done = true;
      hc->caller->cv.notify_all();
      any = true;
      continue;
    }
    return any;
  }
}

bool PostLocked(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, bool front) {
  if (!w->thread->alive) return false;
  MSG m{w->handle, msg, wParam, lParam, NowTicks(), {0, 0}};
  if (front)
    w->thread->posted.push_front(m);
  else
    w->thread->posted.push_back(m);
  w->thread->cv.notify_all();
  return true;
}

bool ChildParentAndId(HWND h, HWND* parent, LONG_PTR* id) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w || !(w->style & WS_CHILD)) return false;
  *parent = w->parent;
  *id = w->id;
  return true;
}

void NotifyParent(HWND h, WORD code) {
  HWND parent;
  LONG_PTR id;
  if (!ChildParentAndId(h, &parent, &id)) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM((WORD)id, code), (LPARAM)h);
}

HWND CreateWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y, int cx, int cy,
                          HWND parent, HMENU menu, HINSTANCE inst, LPVOID param,
                          std::unique_ptr<DialogData> dialog) {
  HWND h;
  bool visible = (style & WS_VISIBLE) != 0;
  bool child = (style & WS_CHILD) != 0;
  {
    Lock lock(G().mx);
    QueuePtr q = CurrentQueue(lock);
    const ClassInfo* ci = nullptr;
    if (!className) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (IS_INTRESOURCE(className)) {
      for (auto& [k, c] : G().classes)
        if (c.atom == (ATOM)(ULONG_PTR)className) ci = &c;
    } else {
      auto it = G().classes.find(Upper(className));
      if (it != G().classes.end()) ci = &it->second;
    }
    if (!ci) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    WindowPtr pw;
    HWND owner = nullptr;
    if (child) {
      if (!parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      pw = CheckWindow(parent);
      if (!pw) return nullptr;
    } else if (parent && parent != HWND_MESSAGE) {
      WindowPtr ow = CheckWindow(parent);
      if (!ow) return nullptr;
      owner = RootOf(ow);
    }
    auto w = std::make_shared<Window>();
    h = (HWND)(G().nextHandle += 4);
    w->handle = h;
    w->className = ci->name;
    w->kind = dialog ? Kind::Dialog : ci->kind;
    w->proc = ci->proc;
    w->instance = inst;
    if (text && !IS_INTRESOURCE(text)) w->text = text;
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    w->id = child ? (LONG_PTR)menu : 0;
    w->parent = child ? parent : nullptr;
    w->owner = owner;
    w->thread = q;
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
    w->rect = RECT{x, y, x + cx, y + cy};
    w->extra.resize((size_t)std::max(ci->cbWndExtra, dialog ? (int)DLGWINDOWEXTRA : 0));
    w->dialog = std::move(dialog);
    if (w->kind == Kind::Edit && (style & ES_PASSWORD)) w->edit.passwordChar = '*';
    if (w->kind == Kind::Edit) w->edit.caret = w->edit.anchor = 0;
    G().windows[h] = w;
    if (child)
      pw->children.push_back(h);
    else
      MoveToFront(w);
  }
  CREATESTRUCTA cs{param, inst, menu, parent, cy, cx, y, x, (LONG)style, text, className, exStyle};
  CBT_CREATEWNDA cbt{&cs, HWND_TOP};
  LRESULT veto = 0;
  RunCbtHooks(HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt, &veto);
  if (veto || !SendMessageA(h, WM_NCCREATE, 0, (LPARAM)&cs) || SendMessageA(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (visible) {
    if (child) {
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->style |= WS_VISIBLE;
    } else {
      ShowWindow(h, SW_SHOW);
    }
  }
  return IsWindow(h) ? h : nullptr;
}

void ActivateWindow(HWND h) {
  HWND root, prev;
  {
    Lock lock(G().mx);
    QueuePtr q = CurrentQueue(lock);
    WindowPtr w = FindWindowLocked(h);
    if (!w) return;
    WindowPtr rw = FindWindowLocked(RootOf(w));
    if (!rw || rw->thread != q || rw->destroying) return;
    root = rw->handle;
    prev = q->active;
    q->active = root;
    G().foreground = root;
    MoveToFront(rw);
    G().changed.notify_all();
  }
  if (prev == root) return;
  if (prev && IsWindow(prev)) SendMessageA(prev, WM_ACTIVATE, WA_INACTIVE, (LPARAM)root);
  SendMessageA(root, WM_ACTIVATE, WA_ACTIVE, (LPARAM)prev);
}

HWND SetFocusInternal(HWND h) {
  HWND old;
  QueuePtr q;
  {
    Lock lock(G().mx);
    QueuePtr me = CurrentQueue(lock);
    if (!h) {
      old = me->focus;
      me->focus = nullptr;
      lock.unlock();
      if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, 0, 0);
      return old;
    }
    WindowPtr w = CheckWindow(h);
    if (!w) return nullptr;
    q = w->thread;
    if (q != me && !G().attachedInput.count({me->tid, q->tid}) && !G().attachedInput.count({q->tid, me->tid})) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Disabled windows, and windows inside a disabled one, take no focus.
    for (WindowPtr c = w; c; c = (c->style & WS_CHILD) ? FindWindowLocked(c->parent) : nullptr)
      if ((c->style & WS_DISABLED) || c->destroying) return nullptr;
    old = q->focus;
    if (old == h) return old;
    q->focus = h;
    for (WindowPtr c = w; c; c = (c->style & WS_CHILD) ? FindWindowLocked(c->parent) : nullptr)
      if (c->dialog && c != w) {
        c->dialog->savedFocus = h;
        break;
      }
  }
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, (WPARAM)h, 0);
  bool still;
  {
    Lock lock(G().mx);
    still = q->focus == h && FindWindowLocked(h) != nullptr;
  }
  if (still) SendMessageA(h, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

}  // namespace winsub_user32

using namespace winsub_user32;

// ---------------------------------------------------------------------------
// Classes

namespace {
ATOM RegisterClassCommon(UINT style, WNDPROC proc, int cbWndExtra, HINSTANCE inst, LPCSTR name) {
  if (!name || !proc || IS_INTRESOURCE(name) || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lock(G().mx);
  std::string key = Upper(name);
  if (G().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassInfo ci;
  ci.name = name;
  ci.proc = proc;
  ci.cbWndExtra = std::max(0, cbWndExtra);
  ci.style = style;
  ci.instance = inst;
  ci.atom = G().nextAtom++;
  G().classes[key] = ci;
  return ci.atom;
}
}  // namespace

WINUSERAPI ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->lpszClassName);
}

WINUSERAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance, wc->lpszClassName);
}

WINUSERAPI BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  Lock lock(G().mx);
  std::string key;
  if (name && IS_INTRESOURCE(name)) {
    for (auto& [k, c] : G().classes)
      if (c.atom == (ATOM)(ULONG_PTR)name) key = k;
  } else {
    key = Upper(name);
  }
  auto it = G().classes.find(key);
  if (it == G().classes.end() || it->second.system) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [h, w] : G().windows)
    if (!w->destroyed && Upper(w->className.c_str()) == key) {
      SetLastError(1412L);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  G().classes.erase(it);
  return TRUE;
}

WINUSERAPI BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR name, LPWNDCLASSA wc) {
  Lock lock(G().mx);
  auto it = G().classes.find(Upper(name && !IS_INTRESOURCE(name) ? name : ""));
  if (it == G().classes.end() || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASSA{};
  wc->style = it->second.style;
  wc->lpfnWndProc = it->second.proc;
  wc->cbWndExtra = it->second.cbWndExtra;
  wc->hInstance = it->second.instance;
  wc->lpszClassName = name;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Windows

WINUSERAPI HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style, int x, int y,
                                       int cx, int cy, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
  return CreateWindowInternal(exStyle, className, name, style, x, y, cx, cy, parent, menu, inst, param, nullptr);
}

WINUSERAPI BOOL WINAPI DestroyWindow(HWND h) {
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return FALSE;
    if (w->thread != CurrentQueue(lock)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
  }
  LRESULT veto = 0;
  RunCbtHooks(HCBT_DESTROYWND, (WPARAM)h, 0, &veto);
  if (veto) return FALSE;
  DestroyTree(h);
  return TRUE;
}

WINUSERAPI LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT: {
      Lock lock(G().mx);
      WindowPtr w = CheckWindow(h);
      if (!w) return FALSE;
      w->text = lParam ? (const char*)lParam : "";
      G().changed.notify_all();
      return TRUE;
    }
    case WM_GETTEXT: {
      Lock lock(G().mx);
      WindowPtr w = CheckWindow(h);
      if (!w || wParam == 0) return 0;
      int n;
      CopyText(w->text, (LPSTR)lParam, (int)std::min<WPARAM>(wParam, 0x7FFFFFFF), &n);
      return n;
    }
    case WM_GETTEXTLENGTH: {
      Lock lock(G().mx);
      WindowPtr w = CheckWindow(h);
      return w ? (LRESULT)w->text.size() : 0;
    }
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(h, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1 << 29))) {
        Lock lock(G().mx);
        if (WindowPtr w = FindWindowLocked(h))
          if (WindowPtr r = FindWindowLocked(RootOf(w))) PostLocked(r, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        HWND focus = GetFocus();
        bool inside;
        {
          Lock lock(G().mx);
          inside = focus && (focus == h || IsDescendant(h, focus));
        }
        if (!inside) SetFocusInternal(h);
      }
      return 0;
    case WM_SETICON:
    case WM_GETICON: {
      Lock lock(G().mx);
      WindowPtr w = CheckWindow(h);
      if (!w) return 0;
      HICON old = w->icon;
      if (msg == WM_SETICON) w->icon = (HICON)lParam;
      return (LRESULT)old;
    }
    case WM_NOTIFYFORMAT:
      return 1;  // NFR_ANSI
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    default:
      return 0;
  }
}

WINUSERAPI LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(h, msg, wParam, lParam);
}

WINUSERAPI LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int index) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE:
      return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT:
      return (LONG_PTR)((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWL_STYLE:
      return (LONG_PTR)(LONG)w->style;
    case GWL_EXSTYLE:
      return (LONG_PTR)(LONG)w->exStyle;
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    default:
      break;
  }
  if (w->dialog && index == DWLP_DLGPROC) return (LONG_PTR)w->dialog->proc;
  if (LONG_PTR* f = DialogField(w, index)) return *f;
  if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

WINUSERAPI LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return 0;
  LONG_PTR old;
  switch (index) {
    case GWLP_WNDPROC:
      old = (LONG_PTR)w->proc;
      w->proc = (WNDPROC)value;
      return old;
    case GWLP_HINSTANCE:
      old = (LONG_PTR)w->instance;
      w->instance = (HINSTANCE)value;
      return old;
    case GWLP_HWNDPARENT:
      if (w->style & WS_CHILD) return (LONG_PTR)w->parent;
      old = (LONG_PTR)w->owner;
      w->owner = (HWND)value;
      return old;
    case GWL_STYLE:
      old = (LONG_PTR)(LONG)w->style;
      w->style = (DWORD)value;
      G().changed.notify_all();
      return old;
    case GWL_EXSTYLE:
      old = (LONG_PTR)(LONG)w->exStyle;
      w->exStyle = (DWORD)value;
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    default:
      break;
  }
  if (w->dialog && index == DWLP_DLGPROC) {
    old = (LONG_PTR)w->dialog->proc;
    w->dialog->proc = (DLGPROC)value;
    return old;
  }
  if (LONG_PTR* f = DialogField(w, index)) {
    old = *f;
    *f = value;
    return old;
  }
  if (index >= 0 && (size_t)index + sizeof(LONG_PTR) <= w->extra.size()) {
    memcpy(&old, w->extra.data() + index, sizeof old);
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

WINUSERAPI LONG WINAPI GetWindowLongA(HWND h, int index) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return (LONG)GetWindowLongPtrA(h, index);
}

WINUSERAPI LONG WINAPI SetWindowLongA(HWND h, int index, LONG value) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return (LONG)SetWindowLongPtrA(h, index, value);
}

WINUSERAPI int WINAPI GetClassNameA(HWND h, LPSTR buf, int cch) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return 0;
  if (!buf || cch <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  int n;
  CopyText(w->className, buf, cch, &n);
  return n;
}

WINUSERAPI BOOL WINAPI SetWindowTextA(HWND h, LPCSTR text) {
  {
    Lock lock(G().mx);
    if (!CheckWindow(h)) return FALSE;
  }
  return (BOOL)SendMessageA(h, WM_SETTEXT, 0, (LPARAM)text);
}

WINUSERAPI int WINAPI GetWindowTextA(HWND h, LPSTR buf, int cch) {
  {
    Lock lock(G().mx);
    if (!CheckWindow(h)) {
      if (buf && cch > 0) buf[0] = 0;
      return 0;
    }
  }
  if (!buf || cch <= 0) return 0;
  buf[0] = 0;
  return (int)SendMessageA(h, WM_GETTEXT, (WPARAM)cch, (LPARAM)buf);
}

WINUSERAPI int WINAPI GetWindowTextLengthA(HWND h) {
  {
    Lock lock(G().mx);
    if (!CheckWindow(h)) return 0;
  }
  return (int)SendMessageA(h, WM_GETTEXTLENGTH, 0, 0);
}

namespace {
void CollectDescendants(const WindowPtr& w, std::vector<HWND>& out) {
  for (HWND c : w->children) {
    WindowPtr cw = FindWindowLocked(c);
    if (!cw) continue;
    out.push_back(c);
    CollectDescendants(cw, out);
  }
}
}  // namespace

WINUSERAPI BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!parent) return EnumWindows(proc, lParam);
  std::vector<HWND> list;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(parent);
    if (!w || !proc) return FALSE;
    CollectDescendants(w, list);
  }
  for (HWND h : list)
    if (IsWindow(h) && !proc(h, lParam)) break;
  return TRUE;
}

WINUSERAPI BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> list;
  {
    Lock lock(G().mx);
    list = G().topLevel;
  }
  for (HWND h : list)
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

WINUSERAPI HWND WINAPI FindWindowA(LPCSTR cls, LPCSTR title) {
  Lock lock(G().mx);
  for (HWND h : G().topLevel) {
    WindowPtr w = FindWindowLocked(h);
    if (!w) continue;
    if (cls && !IS_INTRESOURCE(cls) && Upper(cls) != Upper(w->className.c_str())) continue;
    if (title && w->text != title) continue;
    return h;
  }
  return nullptr;
}

WINUSERAPI HWND WINAPI GetParent(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

WINUSERAPI HWND WINAPI GetAncestor(HWND h, UINT flags) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return (w->style & WS_CHILD) ? w->parent : nullptr;
    case GA_ROOT:
      return RootOf(w);
    case GA_ROOTOWNER: {
      WindowPtr r = FindWindowLocked(RootOf(w));
      while (r && r->owner) {
        WindowPtr o = FindWindowLocked(r->owner);
        if (!o) break;
        r = o;
      }
      return r ? r->handle : nullptr;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

WINUSERAPI HWND WINAPI GetWindow(HWND h, UINT cmd) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return nullptr;
  auto firstLive = [](const std::vector<HWND>& v, bool reverse) -> HWND {
    if (reverse) {
      for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (FindWindowLocked(*it)) return *it;
    } else {
      for (HWND x : v)
        if (FindWindowLocked(x)) return x;
    }
    return nullptr;
  };
  const std::vector<HWND>* siblings = &G().topLevel;
  if (w->style & WS_CHILD) {
    WindowPtr p = FindWindowLocked(w->parent);
    if (!p) return nullptr;
    siblings = &p->children;
  }
  switch (cmd) {
    case GW_CHILD:
      return firstLive(w->children, false);
    case GW_OWNER:
      return (w->style & WS_CHILD) ? nullptr : w->owner;
    case GW_HWNDFIRST:
      return firstLive(*siblings, false);
    case GW_HWNDLAST:
      return firstLive(*siblings, true);
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      auto it = std::find(siblings->begin(), siblings->end(), h);
      if (it == siblings->end()) return nullptr;
      if (cmd == GW_HWNDNEXT) {
        for (++it; it != siblings->end(); ++it)
          if (FindWindowLocked(*it)) return *it;
      } else {
        while (it != siblings->begin()) {
          --it;
          if (FindWindowLocked(*it)) return *it;
        }
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

WINUSERAPI HWND WINAPI GetDesktopWindow(void) { return nullptr; }

WINUSERAPI BOOL WINAPI IsWindow(HWND h) {
  Lock lock(G().mx);
  return FindWindowLocked(h) != nullptr;
}

WINUSERAPI BOOL WINAPI IsChild(HWND parent, HWND h) {
  Lock lock(G().mx);
  return parent && IsDescendant(parent, h);
}

WINUSERAPI BOOL WINAPI IsWindowVisible(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD)) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

WINUSERAPI BOOL WINAPI IsWindowEnabled(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w && !(w->style & WS_DISABLED);
}

WINUSERAPI BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
  bool wasDisabled, focusInside;
  bool sameThread;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (wasDisabled == !enable) return wasDisabled;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    QueuePtr q = w->thread;
    focusInside = !enable && q->focus && (q->focus == h || IsDescendant(h, q->focus));
    sameThread = q == CurrentQueue(lock);
    if (focusInside && !sameThread) q->focus = nullptr;
    G().changed.notify_all();
  }
  SendMessageA(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  if (focusInside && sameThread) SetFocusInternal(nullptr);
  return wasDisabled;
}

WINUSERAPI BOOL WINAPI ShowWindow(HWND h, int cmd) {
  bool wasVisible, child, sameThread, activeOrForeground, noActivate;
  WindowPtr w;
  bool show = cmd != SW_HIDE;
  {
    Lock lock(G().mx);
    w = CheckWindow(h);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    child = (w->style & WS_CHILD) != 0;
    sameThread = w->thread == CurrentQueue(lock);
    activeOrForeground = w->thread->active == h || G().foreground == h;
    noActivate = cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || cmd == SW_SHOWMINNOACTIVE ||
                 (w->exStyle & WS_EX_NOACTIVATE);
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
    G().changed.notify_all();
  }
  if (show != wasVisible) SendMessageA(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!child && sameThread) {
    if (show && !noActivate)
      ActivateWindow(h);
    else if (!show && activeOrForeground)
      ActivateNextAfter(w);
  }
  return wasVisible;
}

WINUSERAPI HWND WINAPI SetFocus(HWND h) { return SetFocusInternal(h); }

WINUSERAPI HWND WINAPI GetFocus(void) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  return FindWindowLocked(q->focus) ? q->focus : nullptr;
}

WINUSERAPI HWND WINAPI GetActiveWindow(void) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  return FindWindowLocked(q->active) ? q->active : nullptr;
}

WINUSERAPI HWND WINAPI SetActiveWindow(HWND h) {
  HWND prev;
  {
    Lock lock(G().mx);
    QueuePtr q = CurrentQueue(lock);
    WindowPtr w = CheckWindow(h);
    if (!w) return nullptr;
    if (w->thread != q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prev = FindWindowLocked(q->active) ? q->active : nullptr;
  }
  ActivateWindow(h);
  return prev;
}

WINUSERAPI HWND WINAPI GetForegroundWindow(void) {
  Lock lock(G().mx);
  return FindWindowLocked(G().foreground) ? G().foreground : nullptr;
}

WINUSERAPI BOOL WINAPI SetForegroundWindow(HWND h) {
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return FALSE;
    WindowPtr r = FindWindowLocked(RootOf(w));
    if (!r) return FALSE;
    if (r->thread != CurrentQueue(lock)) {
      G().foreground = r->handle;
      r->thread->active = r->handle;
      MoveToFront(r);
      G().changed.notify_all();
      return TRUE;
    }
    h = r->handle;
  }
  ActivateWindow(h);
  return TRUE;
}

WINUSERAPI BOOL WINAPI BringWindowToTop(HWND h) {
  return SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

WINUSERAPI BOOL WINAPI SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  bool activate = false, child;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(h);
    if (!w) return FALSE;
    child = (w->style & WS_CHILD) != 0;
    if (!(flags & SWP_NOMOVE)) {
      LONG wd = w->rect.right - w->rect.left, ht = w->rect.bottom - w->rect.top;
      w->rect = RECT{x, y, x + wd, y + ht};
    }
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + cx;
      w->rect.bottom = w->rect.top + cy;
    }
    if (!(flags & SWP_NOZORDER) && !child) {
      if (after == HWND_TOPMOST) {
        w->topmost = true;
        w->exStyle |= WS_EX_TOPMOST;
        MoveToFront(w);
      } else if (after == HWND_NOTOPMOST) {
        w->topmost = false;
        w->exStyle &= ~WS_EX_TOPMOST;
        MoveToFront(w);
      } else if (after == HWND_BOTTOM) {
        RemoveFromZOrder(h);
        G().topLevel.push_back(h);
      } else if (after == HWND_TOP) {
        MoveToFront(w);
      } else if (FindWindowLocked(after)) {
        RemoveFromZOrder(h);
        auto& z = G().topLevel;
        auto it = std::find(z.begin(), z.end(), after);
        z.insert(it == z.end() ? z.end() : it + 1, h);
      }
    }
    activate = !child && !(flags & SWP_NOACTIVATE) && w->thread == CurrentQueue(lock);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  if (activate && IsWindowVisible(h)) ActivateWindow(h);
  return TRUE;
}

WINUSERAPI BOOL WINAPI MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

WINUSERAPI BOOL WINAPI AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach) {
  Lock lock(G().mx);
  if (idAttach == idAttachTo || !G().threads.count(idAttach) || !G().threads.count(idAttachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto key = std::make_pair(idAttach, idAttachTo);
  if (attach) {
    G().attachedInput[key]++;
    return TRUE;
  }
  auto it = G().attachedInput.find(key);
  if (it == G().attachedInput.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (--it->second == 0) G().attachedInput.erase(it);
  return TRUE;
}

WINUSERAPI DWORD WINAPI GetWindowThreadProcessId(HWND h, LPDWORD pid) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return 0;
  if (pid) *pid = (DWORD)getpid();
  return w->thread->tid;
}

WINUSERAPI BOOL WINAPI GetClientRect(HWND h, LPRECT rc) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w || !rc) return FALSE;
  *rc = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

WINUSERAPI BOOL WINAPI GetWindowRect(HWND h, LPRECT rc) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w || !rc) return FALSE;
  RECT r = w->rect;
  for (WindowPtr p = (w->style & WS_CHILD) ? FindWindowLocked(w->parent) : nullptr; p;
       p = (p->style & WS_CHILD) ? FindWindowLocked(p->parent) : nullptr) {
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += p->rect.top;
    r.bottom += p->rect.top;
  }
  *rc = r;
  return TRUE;
}

WINUSERAPI BOOL WINAPI InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }
WINUSERAPI BOOL WINAPI UpdateWindow(HWND h) { return IsWindow(h); }
WINUSERAPI BOOL WINAPI MessageBeep(UINT) { return TRUE; }

// ---------------------------------------------------------------------------
// Messages

WINUSERAPI LRESULT WINAPI SendMessageA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) return Broadcast(msg, wParam, lParam, false);
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return 0;
  QueuePtr q = CurrentQueue(lock);
  if (w->thread == q) {
    WNDPROC proc = w->proc;
    lock.unlock();
    return proc ? proc(h, msg, wParam, lParam) : 0;
  }
  if (!w->thread->alive) return 0;  // a window made during its thread's exit: nobody answers
  auto sm = QueueSend(w->thread, q, h, msg, wParam, lParam);
  // While waiting, this thread still answers what is sent to it, so two
  // threads sending to each other never deadlock.
  q->sendWaits++;
  while (!sm->done) {
    q->lastQueueCheck = std::chrono::steady_clock::now();
    if (!ProcessIncoming(lock, q)) q->cv.wait(lock);
  }
  q->sendWaits--;
  return sm->result;
}

WINUSERAPI LRESULT WINAPI SendMessageTimeoutA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                              UINT uTimeout, PDWORD_PTR lpdwResult) {
  LRESULT result = 0;
  if (h == HWND_BROADCAST) {
    // The timeout holds for each window; a window that does not answer
    // holds the sender no longer than that, and no single result is given.
    std::vector<HWND> targets;
    {
      Lock lock(G().mx);
      targets = G().topLevel;
    }
    for (HWND target : targets)
      if (IsWindow(target)) SendWithTimeout(target, msg, wParam, lParam, fuFlags, uTimeout, &result);
    if (lpdwResult) *lpdwResult = 0;
    return TRUE;
  }
  if (!SendWithTimeout(h, msg, wParam, lParam, fuFlags, uTimeout, &result)) return 0;
  if (lpdwResult) *lpdwResult = (DWORD_PTR)result;
  return TRUE;
}

WINUSERAPI BOOL WINAPI PostMessageA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (h == HWND_BROADCAST) return (BOOL)Broadcast(msg, wParam, lParam, true);
  if (!h) return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return FALSE;
  return PostLocked(w, msg, wParam, lParam);
}

WINUSERAPI BOOL WINAPI PostThreadMessageA(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam) {
  Lock lock(G().mx);
  if (tid == GetCurrentThreadId()) CurrentQueue(lock);
  auto it = G().threads.find(tid);
  if (it == G().threads.end() || !it->second->alive) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->posted.push_back(MSG{nullptr, msg, wParam, lParam, NowTicks(), {0, 0}});
  it->second->cv.notify_all();
  return TRUE;
}

WINUSERAPI BOOL WINAPI GetMessageA(LPMSG msg, HWND h, UINT mn, UINT mx) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return -1;
  }
  if (h && h != (HWND)-1 && !IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  RetrieveMessage(msg, h, mn, mx, true, true);
  return msg->message != WM_QUIT;
}

WINUSERAPI BOOL WINAPI PeekMessageA(LPMSG msg, HWND h, UINT mn, UINT mx, UINT remove) {
  return RetrieveMessage(msg, h, mn, mx, (remove & PM_REMOVE) != 0, false);
}

WINUSERAPI BOOL WINAPI WaitMessage(void) {
  RetrieveMessage(nullptr, nullptr, 0, 0, false, true);
  return TRUE;
}

WINUSERAPI LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    TIMERPROC proc = nullptr;
    {
      Lock lock(G().mx);
      QueuePtr q = CurrentQueue(lock);
      for (Timer& t : q->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && (LPARAM)t.proc == msg->lParam) proc = t.proc;
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, NowTicks());
    return 0;
  }
  if (!msg->hwnd) return 0;
  WNDPROC proc;
  {
    Lock lock(G().mx);
    WindowPtr w = CheckWindow(msg->hwnd);
    if (!w) return 0;
    if (w->thread != CurrentQueue(lock)) {
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

WINUSERAPI VOID WINAPI PostQuitMessage(int code) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  q->quitPosted = true;
  q->quitCode = code;
  q->cv.notify_all();
}

WINUSERAPI BOOL WINAPI InSendMessage(void) {
  Lock lock(G().mx);
  return CurrentQueue(lock)->inSend > 0;
}

WINUSERAPI UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  if (!name || IS_INTRESOURCE(name) || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lock(G().mx);
  std::string key = Upper(name);
  auto it = G().registeredMessages.find(key);
  if (it != G().registeredMessages.end()) return it->second;
  if (G().nextRegisteredMessage > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT id = G().nextRegisteredMessage++;
  G().registeredMessages[key] = id;
  return id;
}

// ---------------------------------------------------------------------------
// Timers

WINUSERAPI UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  if (h) {
    WindowPtr w = CheckWindow(h);
    if (!w) return 0;
    if (w->thread != q) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(elapse);
  if (!h) {
    bool known = false;
    for (Timer& t : q->timers)
      if (!t.hwnd && t.id == id && id) known = true;
    if (!known) id = G().nextThreadTimer++;
  }
  for (Timer& t : q->timers) {
    if (t.hwnd == h && t.id == id) {
      t.period = elapse;
      t.due = due;
      t.proc = proc;
      return h ? (id ? id : 1) : id;
    }
  }
  q->timers.push_back(Timer{h, id, elapse, due, proc});
  return h ? (id ? id : 1) : id;
}

WINUSERAPI BOOL WINAPI KillTimer(HWND h, UINT_PTR id) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  auto& t = q->timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h && x.id == id; });
  if (it == t.end()) {
    SetLastError(h && !FindWindowLocked(h) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.erase(it);
  return TRUE;
}
