// Where the provider's own file lies, and code-page conversion.
#pragma once

#include <windows.h>

#include <string>

// Full path of the module file that holds the code at address; false with
// path empty when the address lies in no module.
bool GetModulePathFromAddress(const void* address, std::string& path);

// Converts text from one Windows code page to another. Never fails: an empty
// result stands for any failure.
std::string ConvertCodePage(const std::string& text, UINT fromCodePage, UINT toCodePage);
