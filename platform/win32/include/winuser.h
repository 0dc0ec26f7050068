// Owned by the user32 substitute.
#pragma once
#include <windef.h>
