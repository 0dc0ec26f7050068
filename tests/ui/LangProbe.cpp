// A module that carries the language texts as the provider does, so that a
// test can place it in a folder of its own with or without language files.
#include <windows.h>
#include <string.h>

#include <string>

#include "AppLanguage.h"
#include "MultiLanguage.h"

extern "C" void LangProbeInitLanguage() { InitModuleLanguage(); }

// Copies the text (cut to fit, NUL-terminated) and returns its full length.
extern "C" DWORD LangProbeGetText(UINT id, const char* builtInText, char* buffer, DWORD size) {
  std::string text = orvik::MultiLanguage::GetText(id, builtInText);
  if (buffer != NULL && size > 0) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<DWORD>(text.size());
}
