// The module's resources, described as data in the statements of a
// resource script (orvxcsp_rc.cpp), and the build's own step that turns
// them into the binary resource formats and registers them with the window
// manager under the module's handle when the module loads.
#pragma once

#include <windows.h>

namespace winsub_rc {

// The class of a control statement: a predefined class (by ordinal) or a
// named window class.
enum RcClass : WORD {
  kNamedClass = 0,
  kButton = 0x0080,
  kEdit = 0x0081,
  kStatic = 0x0082,
};

struct RcControl {
  LPCSTR text;        // caption; null when textOrdinal is used
  WORD textOrdinal;   // a resource ordinal as the caption (ICON), else 0
  int id;
  RcClass classOrdinal;
  LPCSTR className;   // kNamedClass only
  DWORD style;        // the full style, WS_CHILD | WS_VISIBLE included
  DWORD exStyle;
  short x, y, cx, cy;
};

struct RcDialog {
  WORD id;
  bool extended;  // DIALOGEX
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  LPCSTR caption;
  WORD pointSize;
  LPCSTR faceName;
  const RcControl* controls;
  int controlCount;
};

// A 32x32 icon in 16 colours: one character per pixel, '0'-'9' and 'a'-'f'
// index the palette, '.' is transparent.
struct RcIcon {
  WORD groupId;
  WORD imageId;
  const DWORD* palette;  // 16 entries, 0x00RRGGBB
  const char* const* rows;  // 32 rows, top first
};

extern const RcDialog kDialogs[];
extern const int kDialogCount;
extern const RcIcon kIcons[];
extern const int kIconCount;

}  // namespace winsub_rc
