// Common controls of MFC: the list view.
#pragma once

#include <afxwin.h>
#include <commctrl.h>

class CListCtrl : public CWnd {
 public:
  CListCtrl() {}

  int InsertColumn(int nCol, const LVCOLUMNA* pColumn);
  int InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                   int nSubItem = -1);

  int InsertItem(const LVITEMA* pItem);
  int InsertItem(int nItem, LPCSTR lpszItem);
  int InsertItem(UINT nMask, int nItem, LPCSTR lpszItem, UINT nState, UINT nStateMask, int nImage,
                 LPARAM lParam);
  BOOL SetItemText(int nItem, int nSubItem, LPCSTR lpszText);
  CString GetItemText(int nItem, int nSubItem) const;
  int GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const;
  BOOL SetItemData(int nItem, DWORD_PTR dwData);
  DWORD_PTR GetItemData(int nItem) const;
  BOOL SetItemState(int nItem, UINT nState, UINT nMask);
  UINT GetItemState(int nItem, UINT nMask) const;

  UINT GetSelectedCount() const;
  int GetNextItem(int nItem, int nFlags) const;
  // Positions are row index + 1, so that null ends the iteration.
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& pos) const;

  BOOL DeleteItem(int nItem);
  BOOL DeleteAllItems();
  int GetItemCount() const;

  DWORD SetExtendedStyle(DWORD dwNewStyle);
  DWORD GetExtendedStyle() const;
};
