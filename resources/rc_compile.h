// The binary resource formats of the module's resources (orvxcsp_rc.cpp):
// what the resource compiler makes of a DIALOG or DIALOGEX statement and of
// a 32x32 16-colour icon.
#pragma once

#include <vector>

#include "winsub_rc.h"

namespace winsub_rc {

std::vector<BYTE> CompileDialog(const RcDialog& d);
// The icon image: a BITMAPINFOHEADER of double height, the palette, the
// colour bits and the transparency mask, both bottom-up.
std::vector<BYTE> CompileIconImage(const RcIcon& icon);
// The icon group (RT_GROUP_ICON) naming the one image.
std::vector<BYTE> CompileIconGroup(const RcIcon& icon, DWORD cbImage);

}  // namespace winsub_rc
