// Cost of one entry-point call through the frame (module state, tracer,
// provider lock, handle lookup), for a found and an unknown handle, with
// the log off (no configuration: every report looks for the file) and on
// (every report appends one line to the log file).
//
// The "off" benchmarks run before the "on" ones: the configuration, once
// read, stays for the process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cryptohost.h"

namespace {

const char kProvName[] = "TOVRA CSP HALVEX";
CRYPTOHOST_CP_TABLE g_table;
HCRYPTPROV g_found = 0;
std::string g_root;

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

bool SetUpProvider() {
  char templ[] = "/tmp/csp-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) return false;
  g_root = templ;
  for (const char* sub : {"/registry", "/tmp", "/cwd"}) {
    std::filesystem::create_directories(g_root + sub);
    chmod((g_root + sub).c_str(), 0700);
  }
  setenv("WINSUB_REGISTRY_DIR", (g_root + "/registry").c_str(), 1);
  setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
  if (chdir((g_root + "/cwd").c_str()) != 0) return false;

  std::string module = WindowsPath(std::string(CSP_BIN_DIR) + "/orvxcsp.dll");
  CRYPTOHOST_PROVIDER_INFO info;
  if (!CryptoHostRegisterProvider(kProvName, module.c_str(), PROV_RSA_FULL) ||
      !CryptoHostLoadProvider(kProvName, &info)) {
    return false;
  }
  g_table = info.Functions;
  return g_table.CPAcquireContext(&g_found, NULL, CRYPT_VERIFYCONTEXT, NULL) != FALSE;
}

void TurnLogOn() {
  std::filesystem::create_directories(g_root + "/cwd/conf");
  std::ofstream(g_root + "/cwd/conf/msglog.cfg") << "LOG_TO_FILE\nCSP=error\n";
}

// CPDestroyKey: its operation is not built yet and fails after a report, so
// the found case includes one report as well.
void FoundHandle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_table.CPDestroyKey(g_found, 5));
}

void UnknownHandle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_table.CPDestroyKey(0x7777, 5));
}

// A found handle whose operation succeeds without a report.
void AcquireAndRelease(benchmark::State& state) {
  for (auto _ : state) {
    HCRYPTPROV h = 0;
    g_table.CPAcquireContext(&h, NULL, CRYPT_VERIFYCONTEXT, NULL);
    benchmark::DoNotOptimize(g_table.CPReleaseContext(h, 0));
  }
}

void HashSessionKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_table.CPHashSessionKey(g_found, 0, 0, 0));
}

void LogOn(benchmark::State& state, void (*body)(benchmark::State&)) {
  static bool on = false;
  if (!on) {
    TurnLogOn();
    on = true;
  }
  body(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SetUpProvider()) {
    fprintf(stderr, "cannot load the provider\n");
    return 1;
  }
  benchmark::RegisterBenchmark("LogOff/HashSessionKey", HashSessionKey);
  benchmark::RegisterBenchmark("LogOff/AcquireAndRelease", AcquireAndRelease);
  benchmark::RegisterBenchmark("LogOff/FoundHandle", FoundHandle);
  benchmark::RegisterBenchmark("LogOff/UnknownHandle", UnknownHandle);
  benchmark::RegisterBenchmark("LogOn/AcquireAndRelease", LogOn, AcquireAndRelease);
  benchmark::RegisterBenchmark("LogOn/FoundHandle", LogOn, FoundHandle);
  benchmark::RegisterBenchmark("LogOn/UnknownHandle", LogOn, UnknownHandle);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_root);
  return 0;
}
