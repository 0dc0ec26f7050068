// A module's export as its own function type. GetProcAddress hands out a
// generic function pointer (on Windows one returning INT_PTR, which no cast
// may turn into another function type unwarned); go through the generic
// function type to the export's own.
#pragma once

#include <windows.h>

template <typename Fn>
Fn GetExport(HMODULE hModule, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(hModule, name)));
}
