// Helpers shared by the sources of the Win32 substitute (not installed).
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

namespace winsub {

// The Z: drive mapping. A doubled separator counts as one; a relative path
// only swaps its separators.
std::string ToLinuxPath(std::string_view windowsPath);
std::string ToWindowsPath(std::string_view linuxPath);

// Copies text into a caller's buffer by the common Win32 rule: when it fits
// with its NUL, copy and return the length; else copy nothing and return the
// size needed, NUL included.
DWORD CopyOutString(const std::string& text, LPSTR buffer, DWORD size);

// Case-insensitive ASCII comparison and lower-casing.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// The file a module handle names, as a Linux path ("" when none).
std::string ModulePathOf(HMODULE module);

// Whether every page of [p, p+size) lies in mappings that can be read (and
// written, when asked), by /proc/self/maps.
bool RangeHasAccess(uintptr_t p, uintptr_t size, bool needWrite);

// The loader lock: held while a module is loaded or unloaded (its
// constructors and destructors run under it), and taken by every thread of
// CreateThread as it starts and as it ends, as Windows' thread-attach and
// thread-detach notifications take it. Re-entrant.
std::recursive_mutex& LoaderLock();

}  // namespace winsub
