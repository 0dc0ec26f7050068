// Owned by the Win32 substitute (kernel32/advapi32 part).
#pragma once
#include <windef.h>
