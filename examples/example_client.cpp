// The example client: registers the provider that lies beside it, shows what
// the CryptoAPI host finds, and uses the provider as an application does.
//
// Exit status: 0 when every step worked or stopped at something the provider
// does not do yet (E_NOTIMPL, or its module not built); 1 on any other failure.

#include <windows.h>
#include <wincrypt.h>
#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cryptohost.h"

namespace {

const char kProviderName[] = "TOVRA CSP HALVEX";
const char kModuleFile[] = "orvxcsp.dll";

enum class Outcome {
  Done,             // the step worked
  NotYetSupported,  // the provider does not do this yet
  Failed,           // anything else
};

// Outcome of a call that failed with code.
Outcome Classify(DWORD code) { return code == DWORD(E_NOTIMPL) ? Outcome::NotYetSupported : Outcome::Failed; }

void PrintFailure(const char* what, DWORD code) {
  printf("  %s failed: 0x%08X%s\n", what, static_cast<unsigned>(code),
         Classify(code) == Outcome::NotYetSupported ? " (not yet supported by the provider)" : "");
}

// The folder this program lies in, Windows form, with a trailing backslash.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  std::string folder(path, n);
  size_t slash = folder.find_last_of('\\');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Step 1: the provider's registration, pointing at the module beside us.
Outcome RegisterProvider(std::string* image) {
  std::string folder = OwnFolder();
  if (folder.empty()) {
    printf("Cannot find this program's own folder (error %u)\n", static_cast<unsigned>(GetLastError()));
    return Outcome::Failed;
  }
  *image = folder + kModuleFile;
  if (!CryptoHostRegisterProvider(kProviderName, image->c_str(), PROV_RSA_FULL)) {
    printf("Registering \"%s\" failed: error %u\n", kProviderName, static_cast<unsigned>(GetLastError()));
    return Outcome::Failed;
  }
  printf("Registered provider \"%s\" (type %u)\n  Image Path: %s\n", kProviderName, PROV_RSA_FULL, image->c_str());
  return Outcome::Done;
}

// Step 2: what the host finds: the module and its 23 entry points.
Outcome ShowProvider(const std::string& image) {
  CRYPTOHOST_PROVIDER_INFO info;
  if (!CryptoHostLoadProvider(kProviderName, &info)) {
    DWORD code = GetLastError();
    if (!PathFileExistsA(image.c_str())) {
      printf("The provider module %s is not built yet; nothing more to show.\n", image.c_str());
      return Outcome::NotYetSupported;
    }
    printf("The host refused the provider module: 0x%08X\n", static_cast<unsigned>(code));
    // Name what the module lacks, as the host looked for it.
    HMODULE hModule = LoadLibraryA(image.c_str());
    if (hModule == NULL) {
      printf("  the module cannot be loaded (error %u)\n", static_cast<unsigned>(GetLastError()));
      return Outcome::Failed;
    }
    for (DWORD i = 0; i < CRYPTOHOST_ENTRY_POINT_COUNT; ++i)
      if (GetProcAddress(hModule, CryptoHostEntryPointName(i)) == NULL)
        printf("  missing export: %s\n", CryptoHostEntryPointName(i));
    FreeLibrary(hModule);
    return Outcome::Failed;
  }
  printf("The host loaded %s (module at %p, type %u) with its %u entry points:\n", info.szImagePath,
         static_cast<void*>(info.hModule), static_cast<unsigned>(info.dwProvType), CRYPTOHOST_ENTRY_POINT_COUNT);
  for (DWORD i = 0; i < CRYPTOHOST_ENTRY_POINT_COUNT; ++i) {
    FARPROC fn = CryptoHostEntryPoint(&info.Functions, i);
    printf("  %2u  %-18s +0x%06zx\n", static_cast<unsigned>(i + 1), CryptoHostEntryPointName(i),
           reinterpret_cast<size_t>(fn) - reinterpret_cast<size_t>(info.hModule));
  }
  return Outcome::Done;
}

// Step 3: a verification context, which needs no token.
Outcome AcquireVerifyContext(HCRYPTPROV* phProv) {
  printf("CryptAcquireContextA(NULL container, \"%s\", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)\n", kProviderName);
  if (!CryptAcquireContextA(phProv, NULL, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    DWORD code = GetLastError();
    PrintFailure("CryptAcquireContextA", code);
    return Classify(code);
  }
  printf("  provider handle 0x%llx\n", static_cast<unsigned long long>(*phProv));
  return Outcome::Done;
}

// Step 4: what the provider says about itself.
Outcome ShowProviderParams(HCRYPTPROV hProv) {
  char name[256] = {};
  DWORD len = sizeof name - 1;
  if (!CryptGetProvParam(hProv, PP_NAME, reinterpret_cast<BYTE*>(name), &len, 0)) {
    DWORD code = GetLastError();
    PrintFailure("CryptGetProvParam(PP_NAME)", code);
    return Classify(code);
  }
  printf("  PP_NAME: %s\n", name);
  DWORD version = 0;
  len = sizeof version;
  if (!CryptGetProvParam(hProv, PP_VERSION, reinterpret_cast<BYTE*>(&version), &len, 0)) {
    DWORD code = GetLastError();
    PrintFailure("CryptGetProvParam(PP_VERSION)", code);
    return Classify(code);
  }
  printf("  PP_VERSION: 0x%08X\n", static_cast<unsigned>(version));
  return Outcome::Done;
}

Outcome ReleaseContext(HCRYPTPROV hProv) {
  if (!CryptReleaseContext(hProv, 0)) {
    DWORD code = GetLastError();
    PrintFailure("CryptReleaseContext", code);
    return Classify(code);
  }
  printf("Released the context.\n");
  return Outcome::Done;
}

Outcome Worse(Outcome a, Outcome b) { return a > b ? a : b; }

int ExitStatus(Outcome outcome) { return outcome == Outcome::Failed ? 1 : 0; }

}  // namespace

int main() {
  std::string image;
  Outcome outcome = RegisterProvider(&image);
  if (outcome != Outcome::Done) return ExitStatus(outcome);
  outcome = ShowProvider(image);
  if (outcome != Outcome::Done) return ExitStatus(outcome);

  HCRYPTPROV hProv = 0;
  outcome = AcquireVerifyContext(&hProv);
  if (outcome != Outcome::Done) return ExitStatus(outcome);
  outcome = ShowProviderParams(hProv);
  outcome = Worse(outcome, ReleaseContext(hProv));
  if (outcome == Outcome::NotYetSupported) printf("Stopped where the provider is not complete yet.\n");
  return ExitStatus(outcome);
}
