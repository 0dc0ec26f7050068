// The list view control (SysListView32): columns, rows with sub-item texts,
// item data and states, and the notifications its parent relies on.
#include "user32_internal.h"

#include <algorithm>
#include <cstring>

using namespace winsub_user32;

namespace {

LRESULT Notify(HWND h, UINT code, int item, UINT newState = 0, UINT oldState = 0, UINT changed = 0,
               LPARAM param = 0) {
  HWND parent;
  LONG_PTR id;
  if (!ChildParentAndId(h, &parent, &id)) return 0;
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = h;
  nm.hdr.idFrom = (UINT_PTR)id;
  nm.hdr.code = code;
  nm.iItem = item;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  nm.lParam = param;
  return SendMessageA(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm);
}

int Count(HWND h) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  return w ? (int)w->list.items.size() : 0;
}

bool ChangeState(HWND h, int i, UINT state, UINT mask);

// Clears `bits` on every row but `except`.
void ClearOthers(HWND h, int except, UINT bits) {
  for (int j = 0; j < Count(h); j++) {
    if (j == except) continue;
    UINT s;
    {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w || j >= (int)w->list.items.size()) return;
      s = w->list.items[(size_t)j].state;
    }
    if (s & bits) ChangeState(h, j, 0, bits);
  }
}

bool ChangeState(HWND h, int i, UINT state, UINT mask) {
  UINT oldState, newState;
  LPARAM param;
  bool single;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w || i < 0 || i >= (int)w->list.items.size()) return false;
    oldState = w->list.items[(size_t)i].state;
    newState = (oldState & ~mask) | (state & mask);
    param = w->list.items[(size_t)i].param;
    single = (w->style & LVS_SINGLESEL) != 0;
  }
  if (newState == oldState) return true;
  if (Notify(h, LVN_ITEMCHANGING, i, newState, oldState, LVIF_STATE, param)) return false;
  if (single && (newState & LVIS_SELECTED) && !(oldState & LVIS_SELECTED)) ClearOthers(h, i, LVIS_SELECTED);
  if ((newState & LVIS_FOCUSED) && !(oldState & LVIS_FOCUSED)) ClearOthers(h, i, LVIS_FOCUSED);
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w || i >= (int)w->list.items.size()) return false;
    LvItem& it = w->list.items[(size_t)i];
    oldState = it.state;
    newState = (oldState & ~mask) | (state & mask);
    it.state = newState;
    if ((newState & LVIS_SELECTED) && !(oldState & LVIS_SELECTED)) w->list.selectionMark = i;
    G().changed.notify_all();
  }
  if (newState != oldState) Notify(h, LVN_ITEMCHANGED, i, newState, oldState, LVIF_STATE, param);
  return true;
}

void SetText(LvItem& it, int sub, const char* text) {
  if (sub < 0) return;
  if ((size_t)sub >= it.texts.size()) it.texts.resize((size_t)sub + 1);
  it.texts[(size_t)sub] = (text && text != LPSTR_TEXTCALLBACKA) ? text : "";
}

std::string GetText(const LvItem& it, int sub) {
  return sub >= 0 && (size_t)sub < it.texts.size() ? it.texts[(size_t)sub] : std::string();
}

bool DeleteItem(HWND h, int i) {
  LPARAM param;
  {
    Lock lock(G().mx);
    WindowPtr w = FindWindowLocked(h);
    if (!w || i < 0 || i >= (int)w->list.items.size()) return false;
    param = w->list.items[(size_t)i].param;
  }
  Notify(h, LVN_DELETEITEM, i, 0, 0, 0, param);
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w || i >= (int)w->list.items.size()) return false;
  w->list.items.erase(w->list.items.begin() + i);
  if (w->list.selectionMark == i)
    w->list.selectionMark = -1;
  else if (w->list.selectionMark > i)
    w->list.selectionMark--;
  G().changed.notify_all();
  return true;
}

void DeleteAll(HWND h) {
  if (Count(h) == 0) return;
  bool suppress = Notify(h, LVN_DELETEALLITEMS, -1) != 0;
  if (!suppress) {
    int n = Count(h);
    for (int i = 0; i < n; i++) {
      LPARAM param;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w || i >= (int)w->list.items.size()) break;
        param = w->list.items[(size_t)i].param;
      }
      Notify(h, LVN_DELETEITEM, i, 0, 0, 0, param);
    }
  }
  Lock lock(G().mx);
  if (WindowPtr w = FindWindowLocked(h)) {
    w->list.items.clear();
    w->list.selectionMark = -1;
    G().changed.notify_all();
  }
}

// A click: the row alone becomes selected and focused; -1 clears the
// selection and keeps the focus row.
void ClickRow(HWND h, int row) {
  SetFocusInternal(h);
  if (row >= 0 && row < Count(h)) {
    ClearOthers(h, row, LVIS_SELECTED);
    ChangeState(h, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  } else {
    row = -1;
    ClearOthers(h, -1, LVIS_SELECTED);
  }
  HWND parent;
  LONG_PTR id;
  if (!ChildParentAndId(h, &parent, &id)) return;
  NMITEMACTIVATE nm{};
  nm.hdr.hwndFrom = h;
  nm.hdr.idFrom = (UINT_PTR)id;
  nm.hdr.code = NM_CLICK;
  nm.iItem = row;
  SendMessageA(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm);
}

int NextItem(HWND h, int start, UINT flags) {
  Lock lock(G().mx);
  WindowPtr w = FindWindowLocked(h);
  if (!w) return -1;
  const auto& items = w->list.items;
  UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
  bool up = (flags & LVNI_ABOVE) != 0;
  int n = (int)items.size();
  if (up) {
    for (int i = (start < 0 ? n : start) - 1; i >= 0; i--)
      if ((items[(size_t)i].state & want) == want) return i;
  } else {
    for (int i = start < 0 ? 0 : start + 1; i < n; i++)
      if ((items[(size_t)i].state & want) == want) return i;
  }
  return -1;
}

}  // namespace

namespace winsub_user32 {

UINT ListClickMessage() { return G().listClickMessage; }

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == ListClickMessage() && msg != 0) {
    ClickRow(h, (int)(INT_PTR)wParam);
    return 0;
  }
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_DESTROY:
      DeleteAll(h);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      HWND parent;
      LONG_PTR id;
      if (!ChildParentAndId(h, &parent, &id)) return 0;
      NMHDR nm{h, (UINT_PTR)id, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS};
      SendMessageA(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocusInternal(h);
      return 0;
    case WM_KEYDOWN: {
      int n = Count(h);
      if (n == 0) return 0;
      int cur = NextItem(h, -1, LVNI_FOCUSED);
      int next = cur;
      switch (wParam) {
        case VK_UP: next = cur <= 0 ? 0 : cur - 1; break;
        case VK_DOWN: next = cur < 0 ? 0 : std::min(cur + 1, n - 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        default: return 0;
      }
      ClearOthers(h, next, LVIS_SELECTED);
      ChangeState(h, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return 0;
    }
    case LVM_GETITEMCOUNT:
      return Count(h);
    case LVM_INSERTCOLUMNA: {
      const LVCOLUMNA* c = (const LVCOLUMNA*)lParam;
      if (!c) return -1;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return -1;
      LvColumn col;
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      if (c->mask & LVCF_WIDTH) col.cx = c->cx;
      if ((c->mask & LVCF_TEXT) && c->pszText && c->pszText != LPSTR_TEXTCALLBACKA) col.text = c->pszText;
      int at = std::clamp((int)wParam, 0, (int)w->list.columns.size());
      col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
      w->list.columns.insert(w->list.columns.begin() + at, col);
      return at;
    }
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA: {
      LVCOLUMNA* c = (LVCOLUMNA*)lParam;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w || !c || wParam >= w->list.columns.size()) return FALSE;
      LvColumn& col = w->list.columns[wParam];
      if (msg == LVM_GETCOLUMNA) {
        if (c->mask & LVCF_FMT) c->fmt = col.fmt;
        if (c->mask & LVCF_WIDTH) c->cx = col.cx;
        if (c->mask & LVCF_SUBITEM) c->iSubItem = col.subItem;
        if (c->mask & LVCF_TEXT) CopyText(col.text, c->pszText, c->cchTextMax, nullptr);
      } else {
        if (c->mask & LVCF_FMT) col.fmt = c->fmt;
        if (c->mask & LVCF_WIDTH) col.cx = c->cx;
        if (c->mask & LVCF_SUBITEM) col.subItem = c->iSubItem;
        if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
      }
      return TRUE;
    }
    case LVM_DELETECOLUMN: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w || wParam >= w->list.columns.size()) return FALSE;
      w->list.columns.erase(w->list.columns.begin() + (long)wParam);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
    case LVM_SETCOLUMNWIDTH: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w || wParam >= w->list.columns.size()) return 0;
      if (msg == LVM_GETCOLUMNWIDTH) return w->list.columns[wParam].cx;
      w->list.columns[wParam].cx = (short)LOWORD(lParam);
      return TRUE;
    }
    case LVM_INSERTITEMA: {
      const LVITEMA* it = (const LVITEMA*)lParam;
      if (!it || it->iSubItem != 0) return -1;
      int at;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w) return -1;
        LvItem item;
        SetText(item, 0, (it->mask & LVIF_TEXT) ? it->pszText : nullptr);
        if (it->mask & LVIF_PARAM) item.param = it->lParam;
        if (it->mask & LVIF_STATE) item.state = it->state & it->stateMask;
        at = std::clamp(it->iItem, 0, (int)w->list.items.size());
        w->list.items.insert(w->list.items.begin() + at, item);
        if (w->list.selectionMark >= at) w->list.selectionMark++;
        G().changed.notify_all();
      }
      Notify(h, LVN_INSERTITEM, at);
      return at;
    }
    case LVM_DELETEITEM:
      return DeleteItem(h, (int)wParam);
    case LVM_DELETEALLITEMS:
      DeleteAll(h);
      return TRUE;
    case LVM_GETITEMA: {
      LVITEMA* it = (LVITEMA*)lParam;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w || !it || it->iItem < 0 || it->iItem >= (int)w->list.items.size()) return FALSE;
      const LvItem& item = w->list.items[(size_t)it->iItem];
      if (it->mask & LVIF_TEXT) CopyText(GetText(item, it->iSubItem), it->pszText, it->cchTextMax, nullptr);
      if (it->mask & LVIF_PARAM) it->lParam = item.param;
      if (it->mask & LVIF_STATE) it->state = item.state & it->stateMask;
      return TRUE;
    }
    case LVM_SETITEMA: {
      const LVITEMA* it = (const LVITEMA*)lParam;
      if (!it) return FALSE;
      {
        Lock lock(G().mx);
        WindowPtr w = FindWindowLocked(h);
        if (!w || it->iItem < 0 || it->iItem >= (int)w->list.items.size()) return FALSE;
        LvItem& item = w->list.items[(size_t)it->iItem];
        if (it->mask & LVIF_TEXT) SetText(item, it->iSubItem, it->pszText);
        if ((it->mask & LVIF_PARAM) && it->iSubItem == 0) item.param = it->lParam;
        G().changed.notify_all();
      }
      if ((it->mask & LVIF_STATE) && it->iSubItem == 0) ChangeState(h, it->iItem, it->state, it->stateMask);
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      const LVITEMA* it = (const LVITEMA*)lParam;
      if (!it) return FALSE;
      int i = (int)(INT_PTR)wParam;
      if (i == -1) {
        for (int j = 0; j < Count(h); j++) ChangeState(h, j, it->state, it->stateMask);
        return TRUE;
      }
      return ChangeState(h, i, it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      int i = (int)(INT_PTR)wParam;
      if (!w || i < 0 || i >= (int)w->list.items.size()) return 0;
      return w->list.items[(size_t)i].state & (UINT)lParam;
    }
    case LVM_GETITEMTEXTA: {
      LVITEMA* it = (LVITEMA*)lParam;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      int i = (int)(INT_PTR)wParam;
      if (!w || !it || i < 0 || i >= (int)w->list.items.size()) {
        if (it && it->pszText && it->cchTextMax > 0) it->pszText[0] = 0;
        return 0;
      }
      int n;
      CopyText(GetText(w->list.items[(size_t)i], it->iSubItem), it->pszText, it->cchTextMax, &n);
      return n;
    }
    case LVM_SETITEMTEXTA: {
      const LVITEMA* it = (const LVITEMA*)lParam;
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      int i = (int)(INT_PTR)wParam;
      if (!w || !it || i < 0 || i >= (int)w->list.items.size()) return FALSE;
      SetText(w->list.items[(size_t)i], it->iSubItem, it->pszText);
      G().changed.notify_all();
      return TRUE;
    }
    case LVM_GETSELECTEDCOUNT: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      return std::count_if(w->list.items.begin(), w->list.items.end(),
                           [](const LvItem& i) { return (i.state & LVIS_SELECTED) != 0; });
    }
    case LVM_GETNEXTITEM:
      return NextItem(h, (int)(INT_PTR)wParam, LOWORD(lParam));
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return 0;
      DWORD old = w->list.exStyle;
      DWORD mask = wParam ? (DWORD)wParam : 0xFFFFFFFFu;
      w->list.exStyle = (old & ~mask) | ((DWORD)lParam & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w ? w->list.exStyle : 0;
    }
    case LVM_GETSELECTIONMARK: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      return w ? w->list.selectionMark : -1;
    }
    case LVM_SETSELECTIONMARK: {
      Lock lock(G().mx);
      WindowPtr w = FindWindowLocked(h);
      if (!w) return -1;
      int old = w->list.selectionMark;
      w->list.selectionMark = (int)lParam;
      return old;
    }
    case LVM_ENSUREVISIBLE:
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_SETITEMCOUNT:
      return TRUE;
    case LVM_GETTOPINDEX:
    case LVM_GETHEADER:
    case LVM_GETCALLBACKMASK:
      return 0;
    case LVM_GETCOUNTPERPAGE:
      return 10;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

}  // namespace winsub_user32

WINUSERAPI void WINAPI InitCommonControls(void) {}
WINUSERAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* p) {
  return p && p->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
