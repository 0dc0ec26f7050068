// Hooks, keyboard input and keyboard state. A low-level hook procedure runs
// on the thread that installed it, from whatever message loop that thread
// runs; the thread that injects a key hands the event over and waits for
// the verdict.
#include "user32_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace winsub_user32;

namespace {

thread_local std::vector<HookPtr> t_hookStack;  // hooks running on this thread
// Whether a key went down while Alt was held: its release then comes as
// WM_KEYUP, a lone Alt's as WM_SYSKEYUP.
bool g_altCombined = false;  // guarded by G().mx

DWORD HookTimeoutMs() {
  static DWORD ms = [] {
    const char* v = getenv("WINSUB_LL_HOOK_TIMEOUT_MS");
    long n = v ? strtol(v, nullptr, 10) : 0;
    return n > 0 ? (DWORD)n : (DWORD)10000;
  }();
  return ms;
}

bool Applies(const HookPtr& h, int type, DWORD tid) {
  if (h->removed || h->type != type) return false;
  return type != WH_CBT || h->filterThread == 0 || h->filterThread == tid;
}

// Next hook of the chain after `cur` (null: the first). Lock held.
HookPtr NextHook(const HookPtr& cur, int type, DWORD tid) {
  auto& hooks = G().hooks;
  auto it = hooks.begin();
  if (cur) {
    it = std::find(hooks.begin(), hooks.end(), cur);
    if (it != hooks.end()) ++it;
    else it = hooks.begin();  // removed meanwhile: the chain goes on from the start
  }
  for (; it != hooks.end(); ++it)
    if (Applies(*it, type, tid)) return *it;
  return nullptr;
}

bool IsExtendedKey(WORD vk) {
  switch (vk) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_DIVIDE: case VK_NUMLOCK: case VK_RCONTROL: case VK_RMENU:
    case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

const char kShiftedDigits[] = ")!@#$%^&*(";

struct OemKey {
  WORD vk;
  char plain;
  char shifted;
};
const OemKey kOemKeys[] = {
    {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},
    {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},
    {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
};

// The character a key gives on a US layout; 0 for none.
char CharForKey(WORD vk, bool shift, bool caps, bool ctrl) {
  if (ctrl) {
    if (vk >= 'A' && vk <= 'Z') return (char)(vk - 'A' + 1);
    if (vk == VK_BACK) return 0x7F;
    if (vk == VK_RETURN) return '\n';
    return 0;
  }
  if (vk >= 'A' && vk <= 'Z') return (char)((shift != caps) ? vk : vk + 0x20);
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : (char)vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return (char)('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return '\b';
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: break;
  }
  for (const OemKey& k : kOemKeys)
    if (k.vk == vk) return shift ? k.shifted : k.plain;
  return 0;
}

// Records a press or release in the key state, toggling the low bit on each
// press as Windows does. Lock held.
void SetKey(BYTE vk, bool down) {
  BYTE& s = G().keyState[vk];
  if (down) {
    if (!(s & 0x80)) s ^= 0x01;
    s |= 0x80;
  } else {
    s &= (BYTE)~0x80;
  }
}

WORD Generic(WORD vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

WORD Sided(WORD vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return vk;
  }
}

void UpdateKeyState(WORD vk, bool up) {
  WORD sided = Sided(vk), generic = Generic(vk);
  SetKey((BYTE)sided, !up);
  if (generic != sided) {
    WORD left = Sided(generic), right = (WORD)(left + 1);
    bool any = (G().keyState[left] & 0x80) || (G().keyState[right] & 0x80);
    SetKey((BYTE)generic, any);
  }
}

WORD ScanCode(WORD vk) {
  if (vk >= 'A' && vk <= 'Z') return (WORD)(0x10 + (vk - 'A'));
  if (vk >= '0' && vk <= '9') return (WORD)(0x02 + (vk == '0' ? 9 : vk - '1'));
  return (WORD)(vk & 0x7F);
}

}  // namespace

namespace winsub_user32 {

LRESULT CallHook(const HookPtr& hook, int code, WPARAM wParam, LPARAM lParam) {
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  bool lowLevel = hook->type == WH_KEYBOARD_LL || hook->type == WH_MOUSE_LL;
  if (!hook->removed && hook->owner->alive && (hook->owner == q || !lowLevel)) {
    HOOKPROC proc = hook->proc;
    lock.unlock();
    t_hookStack.push_back(hook);
    LRESULT r = proc(code, wParam, lParam);
    t_hookStack.pop_back();
    return r;
  }
  if (!hook->removed && hook->owner->alive) {
    auto hc = std::make_shared<HookCall>();
    hc->hook = hook;
    hc->code = code;
    hc->wParam = wParam;
    memcpy(&hc->data, (const void*)lParam, sizeof hc->data);
    hc->caller = q;
    hook->owner->hookCalls.push_back(hc);
    hook->owner->cv.notify_all();
    G().changed.notify_all();
    auto deadline = Clock::now() + std::chrono::milliseconds(HookTimeoutMs());
    while (!hc->done) {
      if (ProcessIncoming(lock, q)) continue;
      if (q->cv.wait_until(lock, deadline) == std::cv_status::timeout && !hc->done) {
        // The hook's thread does not answer: as Windows does after its
        // time-out, the event goes on without this hook's verdict.
        hc->abandoned = true;
        auto& calls = hook->owner->hookCalls;
        calls.erase(std::remove(calls.begin(), calls.end(), hc), calls.end());
        break;
      }
    }
    if (hc->done && !hc->skipped) return hc->result;
  }
  HookPtr next = NextHook(hook, hook->type, q->tid);
  lock.unlock();
  return next ? CallHook(next, code, wParam, lParam) : 0;
}

void RunCbtHooks(int code, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HookPtr first;
  {
    Lock lock(G().mx);
    if (G().hooks.empty()) return;
    first = NextHook(nullptr, WH_CBT, CurrentQueue(lock)->tid);
  }
  if (first) *result = CallHook(first, code, wParam, lParam);
}

void RemoveHooksOf(const QueuePtr& q) {
  auto& hooks = G().hooks;
  for (auto& h : hooks)
    if (h->owner == q) h->removed = true;
  hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [](const HookPtr& h) { return h->removed; }), hooks.end());
}

QueuePtr InjectKey(WORD vk, WORD scan, bool up, ULONG_PTR extra, uint64_t* generation) {
  vk &= 0xFF;
  if (!scan) scan = ScanCode(vk);
  WORD msgVk = Generic(vk), hookVk = Sided(vk);
  bool altDown, ctrlDown, prevDown;
  HookPtr first;
  {
    Lock lock(G().mx);
    CurrentQueue(lock);
    altDown = (G().keyState[VK_MENU] & 0x80) != 0;
    ctrlDown = (G().keyState[VK_CONTROL] & 0x80) != 0;
    prevDown = (G().keyState[hookVk] & 0x80) != 0;
    first = NextHook(nullptr, WH_KEYBOARD_LL, 0);
  }
  bool isAlt = msgVk == VK_MENU;
  bool altContext = isAlt ? !up : altDown;
  bool sys = vk == VK_F10 || (altDown && !ctrlDown);
  if (isAlt) {
    Lock lock(G().mx);
    if (!up) g_altCombined = false;
    sys = !up || !g_altCombined;
  } else if (altDown && !up) {
    Lock lock(G().mx);
    g_altCombined = true;
  }
  UINT msg = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
  bool extended = IsExtendedKey(vk);
  KBDLLHOOKSTRUCT ks{};
  ks.vkCode = hookVk;
  ks.scanCode = scan;
  ks.flags = LLKHF_INJECTED | (up ? LLKHF_UP : 0) | (altContext ? LLKHF_ALTDOWN : 0) | (extended ? LLKHF_EXTENDED : 0);
  ks.time = NowTicks();
  ks.dwExtraInfo = extra;
  if (first && CallHook(first, HC_ACTION, msg, (LPARAM)&ks)) {
    // Swallowed; the hook's own thread may still be busy with what the hook
    // started, so report the foreground thread for settling.
    Lock lock(G().mx);
    WindowPtr fg = FindWindowLocked(G().foreground);
    if (!fg) return nullptr;
    *generation = fg->thread->idleGeneration;
    return fg->thread;
  }
  Lock lock(G().mx);
  UpdateKeyState(vk, up);
  WindowPtr fg = FindWindowLocked(G().foreground);
  if (!fg) return nullptr;
  QueuePtr q = fg->thread;
  WindowPtr target = FindWindowLocked(q->focus);
  if (!target) target = fg;
  LPARAM lParam = 1 | ((LPARAM)(scan & 0xFF) << 16) | ((LPARAM)extended << 24) | ((LPARAM)altContext << 29) |
                  ((LPARAM)(up || prevDown) << 30) | ((LPARAM)up << 31);
  PostLocked(target, msg, msgVk, lParam);
  *generation = q->idleGeneration;
  return q;
}

bool KeyForChar(char c, WORD* vk, bool* shift) {
  *shift = false;
  if (c >= 'a' && c <= 'z') {
    *vk = (WORD)(c - 0x20);
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    *vk = (WORD)c;
    *shift = true;
    return true;
  }
  if (c >= '0' && c <= '9') {
    *vk = (WORD)c;
    return true;
  }
  for (int d = 0; d < 10; d++)
    if (kShiftedDigits[d] == c) {
      *vk = (WORD)('0' + d);
      *shift = true;
      return true;
    }
  switch (c) {
    case ' ': *vk = VK_SPACE; return true;
    case '\n': *vk = VK_RETURN; return true;
    case '\t': *vk = VK_TAB; return true;
    case '\b': *vk = VK_BACK; return true;
    default: break;
  }
  for (const OemKey& k : kOemKeys) {
    if (k.plain == c) {
      *vk = k.vk;
      return true;
    }
    if (k.shifted == c) {
      *vk = k.vk;
      *shift = true;
      return true;
    }
  }
  return false;
}

}  // namespace winsub_user32

WINUSERAPI HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE mod, DWORD tid) {
  if (!proc) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  switch (type) {
    case WH_KEYBOARD_LL:
    case WH_MOUSE_LL:
      if (tid != 0) {
        SetLastError(ERROR_GLOBAL_ONLY_HOOK);
        return nullptr;
      }
      break;
    case WH_CBT:
      if (tid == 0 && !mod) {
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
      }
      break;
    default:
      SetLastError(ERROR_INVALID_HOOK_FILTER);
      return nullptr;
  }
  Lock lock(G().mx);
  QueuePtr q = CurrentQueue(lock);
  if (type == WH_KEYBOARD_LL && G().hookInstallFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (type == WH_CBT && tid != 0 && tid != q->tid && !G().threads.count(tid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = std::make_shared<Hook>();
  h->handle = (HHOOK)(G().nextHook += 4);
  h->type = type;
  h->proc = proc;
  h->owner = q;
  h->filterThread = tid;
  G().hooks.insert(G().hooks.begin(), h);
  return h->handle;
}

WINUSERAPI BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
  Lock lock(G().mx);
  auto& hooks = G().hooks;
  auto it = std::find_if(hooks.begin(), hooks.end(), [&](const HookPtr& h) { return h->handle == hhk; });
  if (!hhk || it == hooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  if (G().hookRemovalFails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  (*it)->removed = true;
  hooks.erase(it);
  return TRUE;
}

WINUSERAPI LRESULT WINAPI CallNextHookEx(HHOOK hhk, int code, WPARAM wParam, LPARAM lParam) {
  HookPtr cur, next;
  {
    Lock lock(G().mx);
    QueuePtr q = CurrentQueue(lock);
    if (!t_hookStack.empty()) {
      cur = t_hookStack.back();
    } else {
      for (auto& h : G().hooks)
        if (h->handle == hhk) cur = h;
    }
    if (!cur) return 0;
    next = NextHook(cur, cur->type, q->tid);
  }
  return next ? CallHook(next, code, wParam, lParam) : 0;
}

WINUSERAPI BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP) return TRUE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  Lock lock(G().mx);
  const BYTE* ks = G().keyState;
  bool shift = (ks[VK_SHIFT] & 0x80) != 0;
  bool caps = (ks[VK_CAPITAL] & 0x01) != 0;
  bool alt = msg->message == WM_SYSKEYDOWN;
  bool ctrl = (ks[VK_CONTROL] & 0x80) != 0;
  if (alt && ctrl) return TRUE;
  char c = CharForKey((WORD)msg->wParam, shift, caps, ctrl);
  if (!c) return TRUE;
  WindowPtr w = FindWindowLocked(msg->hwnd);
  if (!w) return TRUE;
  PostLocked(w, alt ? WM_SYSCHAR : WM_CHAR, (WPARAM)(unsigned char)c, msg->lParam, true);
  return TRUE;
}

WINUSERAPI BOOL WINAPI GetKeyboardState(PBYTE state) {
  if (!state) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  Lock lock(G().mx);
  memcpy(state, G().keyState, 256);
  return TRUE;
}

WINUSERAPI BOOL WINAPI SetKeyboardState(LPBYTE state) {
  if (!state) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  Lock lock(G().mx);
  memcpy(G().keyState, state, 256);
  return TRUE;
}

WINUSERAPI SHORT WINAPI GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  Lock lock(G().mx);
  BYTE s = G().keyState[vk];
  return (SHORT)(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

WINUSERAPI SHORT WINAPI GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  Lock lock(G().mx);
  return (SHORT)((G().keyState[vk] & 0x80) ? 0x8000 : 0);
}

WINUSERAPI VOID WINAPI keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra) {
  uint64_t gen;
  InjectKey(vk, scan, (flags & KEYEVENTF_KEYUP) != 0, extra, &gen);
}

WINUSERAPI UINT WINAPI SendInput(UINT count, LPINPUT inputs, int cbSize) {
  if (!inputs || cbSize != (int)sizeof(INPUT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT done = 0;
  for (UINT i = 0; i < count; i++) {
    const INPUT& in = inputs[i];
    if (in.type == INPUT_KEYBOARD) {
      if (in.ki.dwFlags & KEYEVENTF_UNICODE) continue;  // no layout-free characters here
      uint64_t gen;
      InjectKey(in.ki.wVk, in.ki.wScan, (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0, in.ki.dwExtraInfo, &gen);
    }
    done++;
  }
  return done;
}
