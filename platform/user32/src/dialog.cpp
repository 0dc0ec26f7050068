// Dialogs: templates (classic and extended), creation, the modal loop, the
// dialog manager's keyboard handling, default button, and message boxes.
#include "user32_internal.h"

#include <winsub_resources.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace winsub_user32;

namespace {

struct ItemTemplate {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::string className;
  bool titleIsOrdinal = false;
  WORD titleOrdinal = 0;
  std::string title;
  const void* creationData = nullptr;
};

struct DialogTemplate {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string className;
  std::string title;
  WORD pointSize = 0;
  std::string face;
  std::vector<ItemTemplate> items;
};

class Reader {
 public:
  Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  WORD Word() {
    if (pos_ + 2 > n_) return Fail();
    WORD v;
    memcpy(&v, p_ + pos_, 2);
    pos_ += 2;
    return v;
  }
  DWORD Dword() {
    DWORD lo = Word();
    DWORD hi = Word();
    return lo | (hi << 16);
  }
  BYTE Byte() {
    if (pos_ + 1 > n_) return (BYTE)Fail();
    return p_[pos_++];
  }
  void Align4() { pos_ = (pos_ + 3) & ~(size_t)3; }
  void Skip(size_t n) {
    if (pos_ + n > n_) Fail();
    else pos_ += n;
  }
  const void* Here() const { return p_ + pos_; }
  // A UTF-16 string up to its terminating zero; characters outside Latin-1
  // become '?'.
  std::string String() {
    std::string s;
    for (;;) {
      WORD c = Word();
      if (!ok_ || c == 0) break;
      s.push_back(c < 0x100 ? (char)c : '?');
    }
    return s;
  }
  // A string or an ordinal (0xFFFF n); 0x0000 is neither.
  void StringOrOrdinal(std::string* s, bool* isOrdinal, WORD* ordinal) {
    *isOrdinal = false;
    s->clear();
    WORD first = Word();
    if (!ok_ || first == 0) return;
    if (first == 0xFFFF) {
      *isOrdinal = true;
      *ordinal = Word();
      return;
    }
    s->push_back(first < 0x100 ? (char)first : '?');
    s->append(String());
  }

 private:
  WORD Fail() {
    ok_ = false;
    pos_ = n_;
    return 0;
  }
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

const char* PredefinedClass(WORD atom) {
  switch (atom) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: return nullptr;
  }
}

bool ParseTemplate(const void* data, DialogTemplate* t) {
  size_t size = 0;
  if (!TemplateSize(data, &size)) size = 0x10000;  // not one of ours: trust it as Windows does
  Reader r((const unsigned char*)data, size);
  WORD first = r.Word();
  WORD second = r.Word();
  bool ex = first == 1 && second == 0xFFFF;
  WORD count;
  if (ex) {
    r.Dword();  // helpID
    t->exStyle = r.Dword();
    t->style = r.Dword();
  } else {
    t->style = (DWORD)first | ((DWORD)second << 16);
    t->exStyle = r.Dword();
  }
  count = r.Word();
  t->x = (short)r.Word();
  t->y = (short)r.Word();
  t->cx = (short)r.Word();
  t->cy = (short)r.Word();
  std::string s;
  bool isOrd;
  WORD ord = 0;
  r.StringOrOrdinal(&s, &isOrd, &ord);  // menu
  r.StringOrOrdinal(&t->className, &isOrd, &ord);
  if (isOrd) t->className.clear();
  t->title = r.String();
  if (t->style & DS_SETFONT) {
    t->pointSize = r.Word();
    if (ex) {
      r.Word();  // weight
      r.Byte();  // italic
      r.Byte();  // charset
    }
    t->face = r.String();
  }
  for (WORD i = 0; i < count && r.ok(); i++) {
    r.Align4();
    ItemTemplate it;
    if (ex) {
      r.Dword();  // helpID
      it.exStyle = r.Dword();
      it.style = r.Dword();
    } else {
      it.style = r.Dword();
      it.exStyle = r.Dword();
    }
    it.x = (short)r.Word();
    it.y = (short)r.Word();
    it.cx = (short)r.Word();
    it.cy = (short)r.Word();
    it.id = ex ? r.Dword() : r.Word();
    bool classIsOrd;
    WORD classOrd = 0;
    r.StringOrOrdinal(&it.className, &classIsOrd, &classOrd);
    if (classIsOrd) {
      const char* name = PredefinedClass(classOrd);
      it.className = name ? name : "";
    }
    r.StringOrOrdinal(&it.title, &it.titleIsOrdinal, &it.titleOrdinal);
    const void* extraAt = r.Here();
    WORD extra = r.Word();
    if (extra) {
      it.creationData = extraAt;
      r.Skip(extra);
    }
    t->items.push_back(std::move(it));
  }
  return r.ok();
}

int MulDivInt(int v, int num, int den) { return (int)(((long long)v * num + (v >= 0 ? den / 2 : -den / 2)) / den); }

WindowPtr DialogOf(HWND h) {
  WindowPtr w = FindWindowLocked(h);
  return w && w->dialog ? w : nullptr;
}

HWND ChildById(const WindowPtr& dlg, int id) {
  for (HWND c : dlg->children) {
    WindowPtr cw = FindWindowLocked(c);
    if (!cw) continue;
    if ((UINT)cw->id == (UINT)id || ((UINT)id == 0xFFFFFFFFu && cw->id == 0xFFFF)) return c;
  }
  return nullptr;
}

HWND QuietDlgItem(HWND dlg, int id) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(dlg);
  return w ? ChildById(w, id) : nullptr;
}

bool Ended(HWND dlg) {
  Lock lock(G().mx);
  WindowPtr w = DialogOf(dlg);
  return !w || w->dialog->ended;
}

LRESULT DefIdOf(HWND dlg) {
  Lock lock(G().mx);
  WindowPtr w = DialogOf(dlg);
  if (!w) return 0;
  if (w->dialog->defId) return MAKELRESULT(w->dialog->defId, DC_HASDEFID);
  for (HWND c : w->children) {
    WindowPtr cw = FindWindowLocked(c);
    if (cw && cw->kind == Kind::Button && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      return MAKELRESULT((WORD)cw->id, DC_HASDEFID);
  }
  return 0;
}

void SetDefId(HWND dlg, int id) {
  LRESULT old = DefIdOf(dlg);
  if (HIWORD(old) == DC_HASDEFID && LOWORD(old) != (WORD)id) {
    HWND b = QuietDlgItem(dlg, LOWORD(old));
    if (b && IsPushButton(b)) SendMessageA(b, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  }
  HWND b = QuietDlgItem(dlg, id);
  if (b && IsPushButton(b)) SendMessageA(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  Lock lock(G().mx);
  if (WindowPtr w = DialogOf(dlg)) w->dialog->defId = id;
}

void RestoreFocus(HWND dlg) {
  HWND saved = nullptr;
  {
    Lock lock(G().mx);
    WindowPtr w = DialogOf(dlg);
    if (!w) return;
    WindowPtr s = FindWindowLocked(w->dialog->savedFocus);
    if (s && IsDescendant(dlg, s->handle) && !(s->style & WS_DISABLED) && (s->style & WS_VISIBLE))
      saved = s->handle;
  }
  if (!saved) saved = GetNextDlgTabItem(dlg, nullptr, FALSE);
  if (saved && GetFocus() != saved) SetFocusInternal(saved);
}

bool HasMnemonic(const std::string& text, char ch) {
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      i++;
      continue;
    }
    return std::toupper((unsigned char)text[i + 1]) == std::toupper((unsigned char)ch);
  }
  return false;
}

// Finds the control whose text carries "&ch", starting after the focus.
bool ActivateMnemonic(HWND dlg, char ch) {
  HWND found = nullptr;
  bool isStatic = false, isPush = false;
  {
    Lock lock(G().mx);
    WindowPtr w = DialogOf(dlg);
    if (!w) return false;
    const auto& kids = w->children;
    size_t n = kids.size(), start = 0;
    HWND focus = w->thread->focus;
    for (size_t i = 0; i < n; i++)
      if (kids[i] == focus) start = i + 1;
    for (size_t k = 0; k < n && !found; k++) {
      WindowPtr c = FindWindowLocked(kids[(start + k) % n]);
      if (!c || !(c->style & WS_VISIBLE) || (c->style & WS_DISABLED)) continue;
      if (c->kind == Kind::Button) {
        if (HasMnemonic(c->text, ch)) {
          found = c->handle;
          DWORD type = c->style & BS_TYPEMASK;
          isPush = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
          isStatic = type == BS_GROUPBOX;
        }
      } else if (c->kind == Kind::Static && !(c->style & SS_NOPREFIX) && (c->style & SS_TYPEMASK) <= SS_RIGHT) {
        if (HasMnemonic(c->text, ch)) {
          found = c->handle;
          isStatic = true;
        }
      }
    }
  }
  if (!found) return false;
  if (isStatic) {
    HWND next = GetNextDlgTabItem(dlg, found, FALSE);
    if (next) DialogSetFocus(dlg, next);
  } else if (isPush) {
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM((WORD)GetDlgCtrlID(found), BN_CLICKED), (LPARAM)found);
  } else {
    DialogSetFocus(dlg, found);
    SendMessageA(found, BM_CLICK, 0, 0);
  }
  return true;
}

LRESULT DefDlgDefault(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return FALSE;
    case WM_NEXTDLGCTL: {
      HWND target;
      if (LOWORD(lParam))
        target = (HWND)wParam;
      else
        target = GetNextDlgTabItem(h, GetFocus(), wParam != 0);
      if (target && IsChild(h, target)) DialogSetFocus(h, target);
      return 0;
    }
    case DM_SETDEFID:
      SetDefId(h, (int)wParam);
      return TRUE;
    case DM_GETDEFID:
      return DefIdOf(h);
    case WM_CLOSE: {
      HWND cancel = QuietDlgItem(h, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) RestoreFocus(h);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus(h);
      return 0;
    case WM_SHOWWINDOW:
    case WM_GETDLGCODE:
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

HWND CreateDialogCommon(HINSTANCE inst, const void* tmpl, HWND owner, DLGPROC proc, LPARAM param,
                        bool* visible) {
  if (!tmpl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DialogTemplate t;
  if (!ParseTemplate(tmpl, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dd = std::make_unique<DialogData>();
  dd->proc = proc;
  dd->templateId = TemplateIdOf(tmpl);
  if (t.style & DS_SETFONT) {
    dd->baseX = std::max(1, MulDivInt(t.pointSize, 6, 8));
    dd->baseY = std::max(1, MulDivInt(t.pointSize, 13, 8));
  } else {
    dd->baseX = 8;
    dd->baseY = 16;
  }
  int bx = dd->baseX, by = dd->baseY;
  *visible = (t.style & WS_VISIBLE) != 0;
  const char* cls = t.className.empty() ? "#32770" : t.className.c_str();
  HWND dlg = CreateWindowInternal(t.exStyle, cls, t.title.c_str(), t.style & ~WS_VISIBLE, MulDivInt(t.x, bx, 4),
                                  MulDivInt(t.y, by, 8), MulDivInt(t.cx, bx, 4), MulDivInt(t.cy, by, 8), owner,
                                  nullptr, inst, nullptr, std::move(dd));
  if (!dlg) return nullptr;
  for (const ItemTemplate& it : t.items) {
    HWND c = CreateWindowInternal(it.exStyle, it.className.c_str(), it.titleIsOrdinal ? nullptr : it.title.c_str(),
                                  it.style | WS_CHILD, MulDivInt(it.x, bx, 4), MulDivInt(it.y, by, 8),
                                  MulDivInt(it.cx, bx, 4), MulDivInt(it.cy, by, 8), dlg, (HMENU)(UINT_PTR)it.id, inst,
                                  (LPVOID)it.creationData, nullptr);
    if (!c) {
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(dlg);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (it.titleIsOrdinal && Upper(it.className.c_str()) == "STATIC" &&
        ((it.style & SS_TYPEMASK) == SS_ICON)) {
      if (HICON icon = LoadIconA(inst, MAKEINTRESOURCEA(it.titleOrdinal)))
        SendMessageA(c, STM_SETICON, (WPARAM)icon, 0);
    }
  }
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  LRESULT r = SendMessageA(dlg, WM_INITDIALOG, (WPARAM)first, param);
  if (r && IsWindow(dlg)) {
    HWND f = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (f) DialogSetFocus(dlg, f);
  }
  return IsWindow(dlg) ? dlg : nullptr;
}

INT_PTR CALLBACK MessageBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      LRESULT def = DefIdOf(h);
      if (HWND b = QuietDlgItem(h, LOWORD(def))) SetFocusInternal(b);
      return FALSE;
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      int id = LOWORD(wParam);
      UINT type;
      {
        Lock lock(G().mx);
        WindowPtr w = DialogOf(h);
        if (!w) return FALSE;
        type = w->dialog->messageType;
      }
      if (QuietDlgItem(h, id))
        EndDialog(h, id);
      else if (id == IDCANCEL && (type & MB_TYPEMASK) == MB_OK)
        EndDialog(h, IDOK);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

namespace winsub_user32 {

bool IsPushButton(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w || w->kind != Kind::Button) return false;
  DWORD type = w->style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void DialogSetFocus(HWND dlg, HWND ctl) {
  if (!ctl) return;
  LRESULT code = SendMessageA(ctl, WM_GETDLGCODE, 0, 0);
  if (code & DLGC_HASSETSEL) SendMessageA(ctl, EM_SETSEL, 0, -1);
  SetFocusInternal(ctl);
}

INT_PTR RunModal(HWND dlg, HWND) {
  HWND owner;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(dlg);
    owner = w ? w->owner : nullptr;
  }
  bool disabledOwner = false;
  if (owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    disabledOwner = true;
  }
  if (!Ended(dlg)) ShowWindow(dlg, SW_SHOWNORMAL);
  MSG m;
  while (!Ended(dlg)) {
    BOOL r = GetMessageA(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage((int)m.wParam);  // the outer loop must see it too
      break;
    }
    if (r == -1) break;
    if (!IsDialogMessageA(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  INT_PTR result = 0;
  {
    Lock lock(G().mx);
    if (WindowPtr w = DialogOf(dlg)) result = w->dialog->result;
  }
  if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

}  // namespace winsub_user32

WINUSERAPI LRESULT WINAPI DefDlgProcA(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (!w->dialog) {
      lock.unlock();
      return DefWindowProcA(h, msg, wParam, lParam);
    }
    proc = w->dialog->proc;
    w->dialog->msgResult = 0;
  }
  if (proc) {
    INT_PTR r = proc(h, msg, wParam, lParam);
    if (r) {
      switch (msg) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case 0x0039:  // WM_COMPAREITEM
        case 0x002E:  // WM_VKEYTOITEM
        case 0x002F:  // WM_CHARTOITEM
        case 0x0037:  // WM_QUERYDRAGICON
          return r;
        default: {
          Lock lock(G().mx);
          WindowPtr w = DialogOf(h);
          return w ? w->dialog->msgResult : 0;
        }
      }
    }
  }
  return DefDlgDefault(h, msg, wParam, lParam);
}

WINUSERAPI HWND WINAPI CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc,
                                                  LPARAM param) {
  bool visible = false;
  HWND dlg = CreateDialogCommon(inst, tmpl, owner, proc, param, &visible);
  if (dlg && visible && !Ended(dlg)) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

WINUSERAPI HWND WINAPI CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  HRSRC r = FindResourceA(inst, name, RT_DIALOG);
  if (!r) return nullptr;
  return CreateDialogIndirectParamA(inst, (LPCDLGTEMPLATEA)LockResource(LoadResource(inst, r)), owner, proc, param);
}

WINUSERAPI INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc,
                                                  LPARAM param) {
  bool visible = false;
  HWND dlg = CreateDialogCommon(inst, tmpl, owner, proc, param, &visible);
  if (!dlg) return -1;
  return RunModal(dlg, owner);
}

WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  HRSRC r = FindResourceA(inst, name, RT_DIALOG);
  if (!r) return -1;
  return DialogBoxIndirectParamA(inst, (LPCDLGTEMPLATEA)LockResource(LoadResource(inst, r)), owner, proc, param);
}

WINUSERAPI BOOL WINAPI EndDialog(HWND h, INT_PTR result) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  if (!w) return FALSE;
  if (!w->dialog) {
    SetLastError(ERROR_WINDOW_NOT_DIALOG);
    return FALSE;
  }
  w->dialog->ended = true;
  w->dialog->result = result;
  PostLocked(w, WM_NULL, 0, 0);  // wakes the modal loop
  G().changed.notify_all();
  return TRUE;
}

WINUSERAPI BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG msg) {
  if (!msg || !dlg) return FALSE;
  {
    Lock lock(G().mx);
    if (!DialogOf(dlg)) return FALSE;
    if (msg->hwnd != dlg && !IsDescendant(dlg, msg->hwnd)) return FALSE;
  }
  switch (msg->message) {
    case WM_KEYDOWN: {
      LRESULT code = SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      switch (msg->wParam) {
        case VK_TAB: {
          if (code & DLGC_WANTTAB) break;
          bool back = GetKeyState(VK_SHIFT) < 0;
          SendMessageA(dlg, WM_NEXTDLGCTL, back ? 1 : 0, 0);
          return TRUE;
        }
        case VK_RETURN: {
          int id;
          HWND focus = GetFocus();
          LRESULT fcode = focus ? SendMessageA(focus, WM_GETDLGCODE, 0, 0) : 0;
          if (focus && IsChild(dlg, focus) && (fcode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            id = GetDlgCtrlID(focus);
          } else {
            LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          }
          HWND ctl = QuietDlgItem(dlg, id);
          if (ctl && !IsWindowEnabled(ctl)) return TRUE;
          SendMessageA(dlg, WM_COMMAND, MAKEWPARAM((WORD)id, BN_CLICKED), (LPARAM)ctl);
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = QuietDlgItem(dlg, IDCANCEL);
          if (cancel && !IsWindowEnabled(cancel)) return TRUE;
          SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
          return TRUE;
        }
        default:
          break;
      }
      break;
    }
    case WM_CHAR: {
      LRESULT code = SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      if (msg->wParam >= 0x20 && ActivateMnemonic(dlg, (char)msg->wParam)) return TRUE;
      break;
    }
    case WM_SYSCHAR:
      if (ActivateMnemonic(dlg, (char)msg->wParam)) return TRUE;
      break;
    default:
      break;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

WINUSERAPI HWND WINAPI GetDlgItem(HWND dlg, int id) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(dlg);
  if (!w) return nullptr;
  HWND c = ChildById(w, id);
  if (!c) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return c;
}

WINUSERAPI int WINAPI GetDlgCtrlID(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(h);
  return w ? (int)w->id : 0;
}

WINUSERAPI LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return 0;
  return SendMessageA(c, msg, wParam, lParam);
}

WINUSERAPI UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int cch) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (buf && cch > 0) buf[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextA(c, buf, cch);
}

WINUSERAPI BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

WINUSERAPI BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? (UINT)SendMessageA(c, BM_GETCHECK, 0, 0) : 0;
}

WINUSERAPI HWND WINAPI GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(dlg);
  if (!w) return nullptr;
  const auto& kids = w->children;
  auto usable = [](HWND h) {
    WindowPtr c = FindWindowLocked(h);
    return c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED);
  };
  size_t n = kids.size();
  if (n == 0) return nullptr;
  auto at = std::find(kids.begin(), kids.end(), ctl);
  if (!ctl || at == kids.end()) {
    if (previous) {
      for (size_t i = n; i-- > 0;)
        if (usable(kids[i])) return kids[i];
    } else {
      for (size_t i = 0; i < n; i++)
        if (usable(kids[i])) return kids[i];
    }
    return nullptr;
  }
  size_t pos = (size_t)(at - kids.begin());
  for (size_t k = 1; k < n; k++) {
    size_t i = previous ? (pos + n - k) % n : (pos + k) % n;
    if (usable(kids[i])) return kids[i];
  }
  return usable(ctl) ? ctl : nullptr;
}

WINUSERAPI BOOL WINAPI MapDialogRect(HWND dlg, LPRECT rc) {
  Lock lock(G().mx);
  WindowPtr w = CheckWindow(dlg);
  if (!w || !rc) return FALSE;
  if (!w->dialog) {
    SetLastError(ERROR_WINDOW_NOT_DIALOG);
    return FALSE;
  }
  int bx = w->dialog->baseX, by = w->dialog->baseY;
  rc->left = MulDivInt(rc->left, bx, 4);
  rc->right = MulDivInt(rc->right, bx, 4);
  rc->top = MulDivInt(rc->top, by, 8);
  rc->bottom = MulDivInt(rc->bottom, by, 8);
  return TRUE;
}

WINUSERAPI LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

WINUSERAPI int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  struct Btn {
    int id;
    const char* text;
  };
  std::vector<Btn> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, "&Yes"}, {IDNO, "&No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}; break;
    case MB_CANCELTRYCONTINUE:
      buttons = {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
      break;
    default: buttons = {{IDOK, "OK"}}; break;
  }
  size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  auto dd = std::make_unique<DialogData>();
  dd->proc = MessageBoxProc;
  dd->isMessageBox = true;
  dd->messageText = text ? text : "";
  dd->messageType = type;
  dd->defId = buttons[def].id;
  DWORD ex = WS_EX_DLGMODALFRAME | ((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0);
  HWND dlg = CreateWindowInternal(ex, "#32770", caption ? caption : "Error",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 320, 140, owner, nullptr,
                                  nullptr, nullptr, std::move(dd));
  if (!dlg) return 0;
  if (type & MB_ICONMASK)
    CreateWindowExA(0, "Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10, 32, 32, dlg, (HMENU)20, nullptr,
                    nullptr);
  CreateWindowExA(0, "Static", text ? text : "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 50, 10, 260, 60, dlg,
                  (HMENU)0xFFFF, nullptr, nullptr);
  int x = 10;
  for (size_t i = 0; i < buttons.size(); i++) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (i == 0) style |= WS_GROUP;
    CreateWindowExA(0, "Button", buttons[i].text, style, x, 90, 75, 23, dlg, (HMENU)(UINT_PTR)buttons[i].id,
                    nullptr, nullptr);
    x += 85;
  }
  SendMessageA(dlg, WM_INITDIALOG, 0, 0);
  return (int)RunModal(dlg, owner);
}
