// The module's resource script: the PIN dialog, the token selection dialog
// and the token icon. Each control reads as its resource-script statement;
// the statement adds the default styles the resource compiler adds.
#include <windows.h>
#include <commctrl.h>

#include "resource.h"
#include "winsub_rc.h"

namespace winsub_rc {
namespace {

constexpr DWORD kChild = static_cast<DWORD>(WS_CHILD | WS_VISIBLE);

constexpr RcControl EDITTEXT(int id, short x, short y, short cx, short cy, DWORD style) {
  return {"", 0, id, kEdit, nullptr, static_cast<DWORD>(kChild | ES_LEFT | WS_BORDER | WS_TABSTOP | style), 0, x, y, cx, cy};
}
constexpr RcControl DEFPUSHBUTTON(LPCSTR text, int id, short x, short y, short cx, short cy) {
  return {text, 0, id, kButton, nullptr, static_cast<DWORD>(kChild | BS_DEFPUSHBUTTON | WS_TABSTOP), 0, x, y, cx, cy};
}
constexpr RcControl PUSHBUTTON(LPCSTR text, int id, short x, short y, short cx, short cy) {
  return {text, 0, id, kButton, nullptr, static_cast<DWORD>(kChild | BS_PUSHBUTTON | WS_TABSTOP), 0, x, y, cx, cy};
}
constexpr RcControl LTEXT(LPCSTR text, int id, short x, short y, short cx, short cy) {
  return {text, 0, id, kStatic, nullptr, static_cast<DWORD>(kChild | SS_LEFT | WS_GROUP), 0, x, y, cx, cy};
}
constexpr RcControl ICON(WORD icon, int id, short x, short y, short cx, short cy) {
  return {nullptr, icon, id, kStatic, nullptr, static_cast<DWORD>(kChild | SS_ICON), 0, x, y, cx, cy};
}
constexpr RcControl CONTROL(LPCSTR text, int id, LPCSTR cls, DWORD style, short x, short y, short cx, short cy,
                            DWORD exStyle) {
  return {text, 0, id, kNamedClass, cls, static_cast<DWORD>(kChild | style), exStyle, x, y, cx, cy};
}

// IDD_LOGIN_DIALOG DIALOG 0, 0, 188, 77
// STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
// CAPTION "User-PIN verification"
// FONT 8, "MS Sans Serif"
constexpr RcControl kLoginControls[] = {
    EDITTEXT(IDC_EDIT_PIN, 78, 36, 103, 12, ES_PASSWORD | ES_AUTOHSCROLL | ES_NOHIDESEL),
    DEFPUSHBUTTON("&Login", IDOK, 78, 56, 48, 14),
    PUSHBUTTON("&Cancel", IDCANCEL, 133, 56, 48, 14),
    LTEXT("User PIN:", IDC_STATIC_PIN_LABEL, 34, 39, 40, 8),
    LTEXT("Now need verify your user PIN .", IDC_STATIC_PROMPT, 50, 20, 131, 8),
    LTEXT("Token name unknown !", IDC_STATIC_TOKEN_NAME, 34, 7, 147, 8),
    ICON(IDI_TOKEN, IDC_STATIC, 7, 12, 20, 20),
};

// IDD_SELECT_SLOT DIALOGEX 0, 0, 192, 113
// STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
// CAPTION "Token selection"
// FONT 8, "MS Sans Serif", 0, 0, 0x1
constexpr RcControl kSelectControls[] = {
    DEFPUSHBUTTON("&OK", IDOK, 79, 93, 50, 14),
    PUSHBUTTON("&Cancel", IDCANCEL, 135, 93, 50, 14),
    CONTROL("List1", IDC_LIST_SLOTS, "SysListView32",
            LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOLABELWRAP | LVS_NOSORTHEADER | WS_BORDER |
                WS_TABSTOP,
            7, 23, 178, 66, WS_EX_CLIENTEDGE),
    LTEXT("Please select a token to continue...", IDC_STATIC_SELECT_PROMPT, 7, 7, 178, 8),
};

constexpr DWORD kDialogStyle = static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU);

// The 16 colours of the classic palette.
constexpr DWORD kPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// IDI_TOKEN ICON: a USB token with a key.
const char* const kTokenIcon[32] = {
    "................................",
    "................................",
    "..........00000000000...........",
    "..........0fffffffff0...........",
    "..........0f0f000f0f0...........",
    "..........0f0f000f0f0...........",
    "..........0fffffffff0...........",
    "........000000000000000.........",
    "........0888888888888870........",
    "........0877777777777780........",
    "........0877777777777780........",
    "........087770000077780.........",
    "........0877099990777780........",
    "........0870999999077780........",
    "........0870990099077780........",
    "........0870999999077780........",
    "........0877099990777780........",
    "........0877709907777780........",
    "........0877709907777780........",
    "........0877709997777780........",
    "........0877709907777780........",
    "........0877709997777780........",
    "........0877770077777780........",
    "........0877777777777780........",
    "........0877777cc7777780........",
    "........0877777cc7777780........",
    "........0877777777777780........",
    "........0888888888888880........",
    ".........00000000000000.........",
    "................................",
    "................................",
    "................................",
};

}  // namespace

const RcDialog kDialogs[] = {
    {IDD_LOGIN_DIALOG, false, kDialogStyle, 0, 0, 0, 188, 77, "User-PIN verification", 8, "MS Sans Serif",
     kLoginControls, static_cast<int>(sizeof(kLoginControls) / sizeof(kLoginControls[0]))},
    {IDD_SELECT_SLOT, true, kDialogStyle, 0, 0, 0, 192, 113, "Token selection", 8, "MS Sans Serif",
     kSelectControls, static_cast<int>(sizeof(kSelectControls) / sizeof(kSelectControls[0]))},
};
const int kDialogCount = static_cast<int>(sizeof(kDialogs) / sizeof(kDialogs[0]));

const RcIcon kIcons[] = {{IDI_TOKEN, 1, kPalette, kTokenIcon}};
const int kIconCount = 1;

}  // namespace winsub_rc
