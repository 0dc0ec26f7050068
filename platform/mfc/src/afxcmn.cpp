// The list-view control.
#include <afxcmn.h>

#include <string.h>

// Drives a list-view window through synchronous SendMessageA calls on m_hWnd; the control itself
// holds the columns, rows and states, and nothing is cached here. Convenience overloads fill a
// zeroed LVCOLUMNA or LVITEMA and pass it to the overload that takes the structure, or straight to
// the control. The selection walk is built on GetNextItem, and the CString form of GetItemText on
// the buffer form. Row numbers are plain indexes, so inserting, deleting or sorting rows can make
// a saved one name another row.
int CListCtrl::InsertColumn(int nCol, const LVCOLUMNA* pColumn) {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(nCol),
                                         reinterpret_cast<LPARAM>(pColumn)));
}

int CListCtrl::InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
  LVCOLUMNA column;
  memset(&column, 0, sizeof(column));
  column.mask = LVCF_TEXT | LVCF_FMT;
  column.pszText = const_cast<LPSTR>(lpszColumnHeading);
  column.fmt = nFormat;
  // -1 means "not given": the mask bit stays clear, so the control ignores cx. A width of 0 is a
  // real request for a zero-width column.
  if (nWidth != -1) {
    column.mask |= LVCF_WIDTH;
    column.cx = nWidth;
  }
  if (nSubItem != -1) {
    column.mask |= LVCF_SUBITEM;
    column.iSubItem = nSubItem;
  }
  return InsertColumn(nCol, &column);
}

int CListCtrl::InsertItem(const LVITEMA* pItem) {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(pItem)));
}

// With LVIF_TEXT as the only mask bit, the control ignores the zeros passed for state, image and
// lParam.
int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem) {
  return InsertItem(LVIF_TEXT, nItem, lpszItem, 0, 0, 0, 0);
}

// The control reads just the fields named in nMask, so nState needs LVIF_STATE and lParam needs
// LVIF_PARAM to take effect. The result is the new row's index, which can differ from nItem in a
// sorted control, or -1 on failure.
int CListCtrl::InsertItem(UINT nMask, int nItem, LPCSTR lpszItem, UINT nState, UINT nStateMask, int nImage,
                          LPARAM lParam) {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.mask = nMask;
  item.iItem = nItem;
  item.state = nState;
  item.stateMask = nStateMask;
  item.pszText = const_cast<LPSTR>(lpszItem);
  item.iImage = nImage;
  item.lParam = lParam;
  return InsertItem(&item);
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR lpszText) {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.iSubItem = nSubItem;
  item.pszText = const_cast<LPSTR>(lpszText);
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem),
                                          reinterpret_cast<LPARAM>(&item)));
}

// nLen counts the terminator, so at most nLen - 1 characters of text arrive.
int CListCtrl::GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.iSubItem = nSubItem;
  item.pszText = lpszText;
  item.cchTextMax = nLen;
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem),
                                         reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
  CString text;
  int nLen = 128;
  for (;;) {
    // GetBuffer(nLen) leaves room for nLen characters plus a terminator, hence nLen + 1 for the
    // control.
    int nGot = GetItemText(nItem, nSubItem, text.GetBuffer(nLen), nLen + 1);
    // A completely filled buffer may hold cut-off text, so only a shorter result is accepted. 127
    // characters finish in the first round; 128 fill it, and the second round with 256 confirms
    // the length.
    if (nGot < nLen) {
      text.ReleaseBuffer(nGot < 0 ? 0 : nGot);
      return text;
    }
    nLen *= 2;
  }
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.mask = LVIF_PARAM;
  item.iItem = nItem;
  item.lParam = static_cast<LPARAM>(dwData);
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.mask = LVIF_PARAM;
  item.iItem = nItem;
  // A failed query gives 0, which the caller cannot tell from a stored 0.
  if (!::SendMessageA(m_hWnd, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return 0;
  return static_cast<DWORD_PTR>(item.lParam);
}

// Changes only the bits set in nMask: nState 0 with nMask LVIS_SELECTED deselects the row. An
// nItem of -1 applies the change to all rows.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  LVITEMA item;
  memset(&item, 0, sizeof(item));
  item.state = nState;
  item.stateMask = nMask;
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(nItem),
                                          reinterpret_cast<LPARAM>(&item)));
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
  return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
}

UINT CListCtrl::GetSelectedCount() const {
  return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}

// The search starts after nItem, which is itself excluded, so -1 starts at the first row. Returns
// -1 when nothing matches.
int CListCtrl::GetNextItem(int nItem, int nFlags) const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(nItem),
                                         MAKELPARAM(nFlags, 0)));
}

// A POSITION holds the row index plus one, so that row 0 (stored as 1) differs from the null that
// ends the walk.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  int nItem = GetNextItem(-1, LVNI_SELECTED);
  return nItem < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<UINT_PTR>(nItem) + 1);
}

// Returns the row held in pos and moves pos to the next selected one. With rows 2 and 5 selected,
// pos goes 3, 6, null while the calls return 2, then 5. pos must not be null on entry. The next
// row is looked up before returning, so deselecting the returned row does not disturb the walk,
// but deleting it shifts the index already stored.
int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
  int nItem = static_cast<int>(reinterpret_cast<UINT_PTR>(pos)) - 1;
  int nNext = GetNextItem(nItem, LVNI_SELECTED);
  pos = nNext < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<UINT_PTR>(nNext) + 1);
  return nItem;
}

BOOL CListCtrl::DeleteItem(int nItem) {
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEITEM, static_cast<WPARAM>(nItem), 0));
}

BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0)); }

int CListCtrl::GetItemCount() const { return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

// The zero wParam means no mask, so the whole set of extended styles is replaced. To add one,
// combine it with GetExtendedStyle() first. Returns the previous styles.
DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
  return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwNewStyle)));
}

DWORD CListCtrl::GetExtendedStyle() const {
  return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}
