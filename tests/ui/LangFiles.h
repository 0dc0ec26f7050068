// Language files for the tests.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace langtest {

using Strings = std::vector<std::pair<std::string, std::string>>;

// A file the language table accepts: "settings" with the code page and a
// language, then "strings".
std::string LanguageFile(DWORD codePage, const Strings& strings);

// Writes <folder>/lang/tovra_csp_<langId>.lng; folder is a Linux path.
void WriteLanguageFile(const std::string& folder, DWORD langId, const std::string& text);

// Points the process's language table at <TestRoot>/langdir for langId.
std::string UseTestLanguageFolder(DWORD langId);

}  // namespace langtest
