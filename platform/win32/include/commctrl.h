// Common controls: the list view and the notification header. The list view
// window class is implemented by the user32 substitute.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000

WINUSERAPI void WINAPI InitCommonControls(void);
WINUSERAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// ---------------------------------------------------------------------------
// Notifications (WM_NOTIFY)

typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

#define NM_FIRST (0U - 0U)
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// ---------------------------------------------------------------------------
// List view

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEW WC_LISTVIEWA

#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_ALIGNTOP 0x0000
#define LVS_ALIGNLEFT 0x0800
#define LVS_OWNERDATA 0x1000
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000

#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
#define LVS_EX_TWOCLICKACTIVATE 0x00000080
#define LVS_EX_FLATSB 0x00000100
#define LVS_EX_REGIONAL 0x00000200
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_UNDERLINEHOT 0x00000800
#define LVS_EX_UNDERLINECOLD 0x00001000
#define LVS_EX_MULTIWORKAREAS 0x00002000
#define LVS_EX_LABELTIP 0x00004000
#define LVS_EX_BORDERSELECT 0x00008000
#define LVS_EX_DOUBLEBUFFER 0x00010000

#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETCALLBACKMASK (LVM_FIRST + 10)
#define LVM_SETCALLBACKMASK (LVM_FIRST + 11)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_FINDITEMA (LVM_FIRST + 13)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)

#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_FINDITEM LVM_FINDITEMA
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA
#define LVM_GETITEMTEXT LVM_GETITEMTEXTA
#define LVM_SETITEMTEXT LVM_SETITEMTEXTA

// LVITEM masks and states
#define LVIF_TEXT 0x00000001
#define LVIF_IMAGE 0x00000002
#define LVIF_PARAM 0x00000004
#define LVIF_STATE 0x00000008
#define LVIF_INDENT 0x00000010
#define LVIF_GROUPID 0x00000100
#define LVIF_COLUMNS 0x00000200
#define LVIF_NORECOMPUTE 0x00000800
#define LVIF_DI_SETITEM 0x00001000

#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_ACTIVATING 0x0020
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000

#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800

#define LPSTR_TEXTCALLBACKA ((LPSTR)-1L)
#define I_IMAGECALLBACK (-1)

typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
  int iGroupId;
  UINT cColumns;
  PUINT puColumns;
  int* piColFmt;
  int iGroup;
} LVITEMA, *LPLVITEMA;
typedef LVITEMA LVITEM;
typedef LPLVITEMA LPLVITEM;
#define LV_ITEMA LVITEMA
#define LV_ITEM LVITEM

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003

#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

typedef struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
  int cxMin;
  int cxDefault;
  int cxIdeal;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef LVCOLUMNA LVCOLUMN;
typedef LPLVCOLUMNA LPLVCOLUMN;
#define LV_COLUMNA LVCOLUMNA
#define LV_COLUMN LVCOLUMN

typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
#define NM_LISTVIEW NMLISTVIEW

typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_BEGINLABELEDITA (LVN_FIRST - 5)
#define LVN_ENDLABELEDITA (LVN_FIRST - 6)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_BEGINDRAG (LVN_FIRST - 9)
#define LVN_BEGINRDRAG (LVN_FIRST - 11)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_HOTTRACK (LVN_FIRST - 21)
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_SETDISPINFOA (LVN_FIRST - 51)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETINFOTIPA (LVN_FIRST - 57)
#define LVN_LAST (0U - 199U)

// Message wrappers (functions rather than macros, so that an unused result
// draws no warning)
static inline int ListView_GetItemCount(HWND h) { return (int)SendMessageA(h, LVM_GETITEMCOUNT, 0, 0); }
static inline BOOL ListView_GetItem(HWND h, LVITEMA* item) { return (BOOL)SendMessageA(h, LVM_GETITEMA, 0, (LPARAM)item); }
static inline BOOL ListView_SetItem(HWND h, const LVITEMA* item) { return (BOOL)SendMessageA(h, LVM_SETITEMA, 0, (LPARAM)item); }
static inline int ListView_InsertItem(HWND h, const LVITEMA* item) { return (int)SendMessageA(h, LVM_INSERTITEMA, 0, (LPARAM)item); }
static inline BOOL ListView_DeleteItem(HWND h, int i) { return (BOOL)SendMessageA(h, LVM_DELETEITEM, (WPARAM)i, 0); }
static inline BOOL ListView_DeleteAllItems(HWND h) { return (BOOL)SendMessageA(h, LVM_DELETEALLITEMS, 0, 0); }
static inline int ListView_GetNextItem(HWND h, int i, UINT flags) {
  return (int)SendMessageA(h, LVM_GETNEXTITEM, (WPARAM)i, MAKELPARAM(flags, 0));
}
static inline BOOL ListView_GetColumn(HWND h, int col, LVCOLUMNA* c) {
  return (BOOL)SendMessageA(h, LVM_GETCOLUMNA, (WPARAM)col, (LPARAM)c);
}
static inline BOOL ListView_SetColumn(HWND h, int col, const LVCOLUMNA* c) {
  return (BOOL)SendMessageA(h, LVM_SETCOLUMNA, (WPARAM)col, (LPARAM)c);
}
static inline int ListView_InsertColumn(HWND h, int col, const LVCOLUMNA* c) {
  return (int)SendMessageA(h, LVM_INSERTCOLUMNA, (WPARAM)col, (LPARAM)c);
}
static inline BOOL ListView_DeleteColumn(HWND h, int col) { return (BOOL)SendMessageA(h, LVM_DELETECOLUMN, (WPARAM)col, 0); }
static inline int ListView_GetColumnWidth(HWND h, int col) { return (int)SendMessageA(h, LVM_GETCOLUMNWIDTH, (WPARAM)col, 0); }
static inline BOOL ListView_SetColumnWidth(HWND h, int col, int cx) {
  return (BOOL)SendMessageA(h, LVM_SETCOLUMNWIDTH, (WPARAM)col, MAKELPARAM(cx, 0));
}
static inline BOOL ListView_SetItemState(HWND h, int i, UINT state, UINT mask) {
  LVITEMA item;
  item.stateMask = mask;
  item.state = state;
  return (BOOL)SendMessageA(h, LVM_SETITEMSTATE, (WPARAM)i, (LPARAM)&item);
}
static inline UINT ListView_GetItemState(HWND h, int i, UINT mask) {
  return (UINT)SendMessageA(h, LVM_GETITEMSTATE, (WPARAM)i, (LPARAM)mask);
}
static inline void ListView_SetItemText(HWND h, int i, int sub, LPSTR text) {
  LVITEMA item;
  item.iSubItem = sub;
  item.pszText = text;
  SendMessageA(h, LVM_SETITEMTEXTA, (WPARAM)i, (LPARAM)&item);
}
static inline void ListView_GetItemText(HWND h, int i, int sub, LPSTR text, int cch) {
  LVITEMA item;
  item.iSubItem = sub;
  item.cchTextMax = cch;
  item.pszText = text;
  SendMessageA(h, LVM_GETITEMTEXTA, (WPARAM)i, (LPARAM)&item);
}
static inline UINT ListView_GetSelectedCount(HWND h) { return (UINT)SendMessageA(h, LVM_GETSELECTEDCOUNT, 0, 0); }
static inline DWORD ListView_SetExtendedListViewStyle(HWND h, DWORD style) {
  return (DWORD)SendMessageA(h, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)style);
}
static inline DWORD ListView_SetExtendedListViewStyleEx(HWND h, DWORD mask, DWORD style) {
  return (DWORD)SendMessageA(h, LVM_SETEXTENDEDLISTVIEWSTYLE, (WPARAM)mask, (LPARAM)style);
}
static inline DWORD ListView_GetExtendedListViewStyle(HWND h) {
  return (DWORD)SendMessageA(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
}
static inline BOOL ListView_EnsureVisible(HWND h, int i, BOOL partialOk) {
  return (BOOL)SendMessageA(h, LVM_ENSUREVISIBLE, (WPARAM)i, MAKELPARAM(partialOk, 0));
}
static inline int ListView_GetSelectionMark(HWND h) { return (int)SendMessageA(h, LVM_GETSELECTIONMARK, 0, 0); }
static inline int ListView_SetSelectionMark(HWND h, int i) { return (int)SendMessageA(h, LVM_SETSELECTIONMARK, 0, (LPARAM)i); }

#ifdef __cplusplus
}
#endif
