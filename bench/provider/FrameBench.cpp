// Cost of one entry-point call through the frame (module state, tracer,
// provider lock, handle lookup), for a found and an unknown handle, with
// the log off (no configuration: every report looks for the file) and on
// (every report appends one line to the log file).
//
// The "off" benchmarks run before the "on" ones: the configuration, once
// read, stays for the process.
#include <fstream>
#include <string>

#include "BenchProvider.h"

namespace {

CRYPTOHOST_CP_TABLE g_table;
HCRYPTPROV g_found = 0;
std::string g_root;

bool SetUpProvider() {
  g_root = benchprovider::SetUpProvider(&g_table);
  return !g_root.empty() && g_table.CPAcquireContext(&g_found, NULL, CRYPT_VERIFYCONTEXT, NULL) != FALSE;
}

void TurnLogOn() {
  std::filesystem::create_directories(g_root + "/cwd/conf");
  std::ofstream(g_root + "/cwd/conf/msglog.cfg") << "LOG_TO_FILE\nCSP=error\n";
}

// CPDestroyKey on a verification context, which has no container: the
// operation fails at once with NTE_FAIL after a report, so the found case
// includes one report as well.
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
