// Build glue of the Linux port, not part of the provider's sources: plays the
// resource compiler for the descriptions in orvxcsp_rc.cpp and registers the
// result with the window manager under this module's handle (its load base)
// while the module is loaded.
#include "winsub_rc.h"

#include <dlfcn.h>

#include <vector>

#include "rc_compile.h"

#include <winsub_resources.h>

namespace winsub_rc {
namespace {

HMODULE ThisModule() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// Registered at load, dropped at unload.
struct Registration {
  Registration() : m_hModule(ThisModule()) {
    if (m_hModule == nullptr) return;
    for (int i = 0; i < kDialogCount; ++i) {
      std::vector<BYTE> data = CompileDialog(kDialogs[i]);
      WinSubRegisterResource(m_hModule, RT_DIALOG, MAKEINTRESOURCEA(kDialogs[i].id), data.data(),
                             static_cast<DWORD>(data.size()));
    }
    for (int i = 0; i < kIconCount; ++i) {
      std::vector<BYTE> image = CompileIconImage(kIcons[i]);
      std::vector<BYTE> group = CompileIconGroup(kIcons[i], static_cast<DWORD>(image.size()));
      WinSubRegisterResource(m_hModule, RT_ICON, MAKEINTRESOURCEA(kIcons[i].imageId), image.data(),
                             static_cast<DWORD>(image.size()));
      WinSubRegisterResource(m_hModule, RT_GROUP_ICON, MAKEINTRESOURCEA(kIcons[i].groupId), group.data(),
                             static_cast<DWORD>(group.size()));
    }
  }
  ~Registration() {
    if (m_hModule != nullptr) WinSubUnregisterResources(m_hModule);
  }
  HMODULE m_hModule;
};

Registration g_registration;

}  // namespace
}  // namespace winsub_rc
