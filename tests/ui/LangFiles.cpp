#include "LangFiles.h"

#include <winsub_control.h>

#include "MultiLanguage.h"
#include "test_env.h"

namespace langtest {

std::string LanguageFile(DWORD codePage, const Strings& strings) {
  std::string text = "[settings]\r\nCodePage=" + std::to_string(codePage) + "\r\nLanguage=Test\r\n[strings]\r\n";
  for (const auto& s : strings) text += s.first + "=" + s.second + "\r\n";
  return text;
}

void WriteLanguageFile(const std::string& folder, DWORD langId, const std::string& text) {
  csptest::WriteFile(folder + "/lang/tovra_csp_" + std::to_string(langId) + ".lng", text);
}

std::string UseTestLanguageFolder(DWORD langId) {
  std::string folder = csptest::TestRoot() + "/langdir";
  orvik::MultiLanguage::SetLanguageId(langId);
  orvik::MultiLanguage::SetLanguageBaseName("lang\\tovra_csp");
  orvik::MultiLanguage::SetLanguageDirectory(winsub::WindowsPath(folder).c_str());
  return folder;
}

}  // namespace langtest
