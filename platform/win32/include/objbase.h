// COM base services (ole32): only GUID creation is used.
#pragma once

#include <windows.h>

WINOLEAPI HRESULT WINAPI CoCreateGuid(GUID* pguid);
