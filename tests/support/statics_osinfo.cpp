// Tests that link the provider's code without its module get the module's
// static objects from here, one file each, so a test that defines one of its
// own still links.
#include "OSInfo.h"

COSInfo g_osInfo;
