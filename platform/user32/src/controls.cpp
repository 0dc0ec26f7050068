// The edit, button and static controls.
#include "user32_internal.h"

#include <algorithm>
#include <cctype>

using namespace winsub_user32;

namespace {

// Replaces the selection of an edit with s. Returns whether the text changed;
// *truncated tells that the text limit cut the insertion.
bool ReplaceSelection(HWND h, std::string s, bool respectLimit, bool* truncated) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w) return false;
  EditData& e = w->edit;
  size_t len = w->text.size();
  size_t a = std::min({e.anchor, e.caret, len}), b = std::min(std::max(e.anchor, e.caret), len);
  if (w->style & ES_UPPERCASE)
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
  if (w->style & ES_LOWERCASE)
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
  if (respectLimit) {
    size_t rest = len - (b - a);
    size_t room = e.limit > rest ? e.limit - rest : 0;
    if (s.size() > room) {
      s.resize(room);
      if (truncated) *truncated = true;
    }
  }
  if (a == b && s.empty()) return false;
  w->text = w->text.substr(0, a) + s + w->text.substr(b);
  e.caret = e.anchor = a + s.size();
  e.modified = true;
  G().changed.notify_all();
  return true;
}

// Removes [a, b) of the edit text and puts the caret at a.
bool EraseRange(HWND h, bool beforeCaret) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w) return false;
  EditData& e = w->edit;
  size_t len = w->text.size();
  size_t a = std::min({e.anchor, e.caret, len}), b = std::min(std::max(e.anchor, e.caret), len);
  if (a == b) {
    if (beforeCaret) {
      if (a == 0) return false;
      a--;
    } else {
      if (b >= len) return false;
      b++;
    }
  }
  w->text.erase(a, b - a);
  e.caret = e.anchor = a;
  e.modified = true;
  G().changed.notify_all();
  return true;
}

void NotifyChange(HWND h) {
  // EN_UPDATE before the change is shown, EN_CHANGE after; a handler that
  // sets the text from EN_UPDATE re-enters here before this returns.
  NotifyParent(h, EN_UPDATE);
  NotifyParent(h, EN_CHANGE);
}

bool IsReadOnly(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  return !w || (w->style & ES_READONLY);
}

LRESULT EditKeyDown(HWND h, WPARAM vk) {
  if (vk == VK_DELETE) {
    if (!IsReadOnly(h) && EraseRange(h, false)) NotifyChange(h);
    return 0;
  }
  bool shift = GetKeyState(VK_SHIFT) < 0;
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w) return 0;
  EditData& e = w->edit;
  size_t len = w->text.size();
  switch (vk) {
    case VK_LEFT:
      if (e.caret > 0) e.caret--;
      break;
    case VK_RIGHT:
      if (e.caret < len) e.caret++;
      break;
    case VK_HOME:
      e.caret = 0;
      break;
    case VK_END:
      e.caret = len;
      break;
    default:
      return 0;
  }
  if (!shift) e.anchor = e.caret;
  return 0;
}

void ButtonClicked(HWND h) {
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w || (w->style & WS_DISABLED)) return;
    switch (w->style & BS_TYPEMASK) {
      case BS_AUTOCHECKBOX:
        w->button.check = w->button.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
      case BS_AUTO3STATE:
        w->button.check = (w->button.check + 1) % 3;
        break;
      case BS_AUTORADIOBUTTON: {
        w->button.check = BST_CHECKED;
        WindowPtr p = FindWindowLocked(w->parent);
        if (!p) break;
        // The group runs from the control with WS_GROUP before this one to
        // the next control with WS_GROUP.
        auto& kids = p->children;
        auto at = std::find(kids.begin(), kids.end(), h);
        if (at == kids.end()) break;
        auto begin = at;
        while (begin != kids.begin()) {
          WindowPtr c = FindWindowLocked(*begin);
          if (c && (c->style & WS_GROUP)) break;
          --begin;
        }
        for (auto it = begin; it != kids.end(); ++it) {
          WindowPtr c = FindWindowLocked(*it);
          if (!c) continue;
          if (it != begin && it > at && (c->style & WS_GROUP)) break;
          if (c != w && c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            c->button.check = BST_UNCHECKED;
        }
        break;
      }
      default:
        break;
    }
    G().changed.notify_all();
  }
  NotifyParent(h, BN_CLICKED);
}

}  // namespace

namespace winsub_user32 {

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETDLGCODE: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (w && (w->style & ES_MULTILINE)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w) return FALSE;
        w->text = lParam ? (const char*)lParam : "";
        w->edit.caret = w->edit.anchor = 0;
        w->edit.modified = false;
        G().changed.notify_all();
      }
      NotifyChange(h);
      return TRUE;
    }
    case WM_CHAR: {
      char ch = (char)wParam;
      if (IsReadOnly(h)) return 0;
      if (ch == '\b') {
        if (EraseRange(h, true)) NotifyChange(h);
        return 0;
      }
      if ((unsigned char)ch < 0x20) return 0;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w || ((w->style & ES_NUMBER) && !std::isdigit((unsigned char)ch))) return 0;
      }
      bool truncated = false;
      bool changed = ReplaceSelection(h, std::string(1, ch), true, &truncated);
      if (truncated) NotifyParent(h, EN_MAXTEXT);
      if (changed) NotifyChange(h);
      return 0;
    }
    case WM_KEYDOWN:
      return EditKeyDown(h, wParam);
    case WM_CLEAR:
      if (!IsReadOnly(h)) {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w || w->edit.anchor == w->edit.caret) return 0;
        lock.unlock();
        if (EraseRange(h, true)) NotifyChange(h);
      }
      return 0;
    case EM_GETSEL: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      size_t s = std::min(w->edit.anchor, w->edit.caret), e = std::max(w->edit.anchor, w->edit.caret);
      if (wParam) *(DWORD*)wParam = (DWORD)s;
      if (lParam) *(DWORD*)lParam = (DWORD)e;
      if (s > 0xFFFF || e > 0xFFFF) return -1;
      return MAKELRESULT((WORD)s, (WORD)e);
    }
    case EM_SETSEL: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      long long len = (long long)w->text.size();
      long long s = (long long)(int)wParam, e = (long long)(int)lParam;
      if (s == -1) {
        w->edit.anchor = w->edit.caret;
        return 0;
      }
      if (e < 0 || e > len) e = len;
      if (s < 0 || s > len) s = len;
      w->edit.anchor = (size_t)s;
      w->edit.caret = (size_t)e;
      return 0;
    }
    case EM_SCROLLCARET:
      return TRUE;
    case EM_LIMITTEXT: {
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->edit.limit = wParam ? (size_t)wParam : 0x7FFFFFFE;
      return 0;
    }
    case EM_GETLIMITTEXT: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w ? (LRESULT)w->edit.limit : 0;
    }
    case EM_REPLACESEL: {
      std::string s = lParam ? (const char*)lParam : "";
      bool truncated = false;
      bool changed = ReplaceSelection(h, s, true, &truncated);
      if (truncated) NotifyParent(h, EN_MAXTEXT);
      if (changed) NotifyChange(h);
      return 0;
    }
    case EM_SETPASSWORDCHAR: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      w->edit.passwordChar = (char)wParam;
      if (wParam)
        w->style |= ES_PASSWORD;
      else
        w->style &= ~ES_PASSWORD;
      return 0;
    }
    case EM_GETPASSWORDCHAR: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w ? (unsigned char)w->edit.passwordChar : 0;
    }
    case EM_SETREADONLY: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return FALSE;
      if (wParam)
        w->style |= ES_READONLY;
      else
        w->style &= ~ES_READONLY;
      return TRUE;
    }
    case EM_GETMODIFY: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w && w->edit.modified;
    }
    case EM_SETMODIFY: {
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->edit.modified = wParam != 0;
      return 0;
    }
    case EM_GETLINECOUNT:
      return 1;
    case EM_LINEINDEX:
      return 0;
    case EM_LINELENGTH:
      return GetWindowTextLengthA(h);
    case EM_CANUNDO:
    case EM_UNDO:
    case EM_EMPTYUNDOBUFFER:
      return 0;
    case WM_SETFOCUS:
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocusInternal(h);
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD type = 0;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (w) type = w->style & BS_TYPEMASK;
  }
  bool checkable = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                   type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
  switch (msg) {
    case WM_GETDLGCODE:
      switch (type) {
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    case BM_GETCHECK: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w && checkable ? w->button.check : 0;
    }
    case BM_SETCHECK: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (w && checkable) {
        int v = (int)wParam;
        if (type != BS_3STATE && type != BS_AUTO3STATE && v == BST_INDETERMINATE) v = BST_CHECKED;
        w->button.check = v;
        G().changed.notify_all();
      }
      return 0;
    }
    case BM_GETSTATE: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      LRESULT s = checkable ? w->button.check : 0;
      if (w->button.pushed) s |= BST_PUSHED;
      if (w->thread->focus == h) s |= BST_FOCUS;
      return s;
    }
    case BM_SETSTATE: {
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->button.pushed = wParam != 0;
      return 0;
    }
    case BM_SETSTYLE: {
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->style = (w->style & ~BS_TYPEMASK) | ((DWORD)wParam & BS_TYPEMASK);
      return 0;
    }
    case BM_CLICK:
      // As a mouse click: press, release.
      if (!IsWindowEnabled(h)) return 0;
      SendMessageA(h, WM_LBUTTONDOWN, 0, 0);
      SendMessageA(h, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!IsWindowEnabled(h)) return 0;
      if (type != BS_GROUPBOX) SetFocusInternal(h);
      Lock lock(G().mx);
      if (WindowPtr w = FindWindowLocked(h)) w->button.pushed = true;
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_KEYUP: {
      if (msg == WM_KEYUP && wParam != VK_SPACE) return 0;
      bool wasPushed;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w) return 0;
        wasPushed = w->button.pushed;
        w->button.pushed = false;
      }
      if (wasPushed) ButtonClicked(h);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) {
        Lock lock(G().mx);
        if (WindowPtr w = FindWindowLocked(h)) w->button.pushed = true;
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      bool notify;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        notify = w && (w->style & BS_NOTIFY);
        if (w && msg == WM_KILLFOCUS) w->button.pushed = false;
      }
      if (notify) NotifyParent(h, msg == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
      return 0;
    }
    case WM_CHAR:
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON:
    case STM_GETICON:
    case STM_SETIMAGE:
    case STM_GETIMAGE: {
      if ((msg == STM_SETIMAGE || msg == STM_GETIMAGE) && wParam != IMAGE_ICON) return 0;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      HICON old = w->stat.icon;
      if (msg == STM_SETICON) w->stat.icon = (HICON)wParam;
      if (msg == STM_SETIMAGE) w->stat.icon = (HICON)lParam;
      return (LRESULT)old;
    }
    case WM_LBUTTONDOWN: {
      bool notify;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        notify = w && (w->style & SS_NOTIFY);
      }
      if (notify) NotifyParent(h, STN_CLICKED);
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

}  // namespace winsub_user32
