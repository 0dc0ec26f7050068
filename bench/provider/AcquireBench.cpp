// Acquisition of a named container with many tokens and containers, and
// the idle slot monitor's processor time.
//
// Slot s holds a token with the containers "s<s>c0".."s<s>c<n-1>" (names no
// other token holds, so a silent acquisition needs no choice); each
// acquisition names the last container of slot 1.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchProvider.h"
#include "tovrap11_control.h"

namespace {

CRYPTOHOST_CP_TABLE g_t;
std::string g_root;
Tovrap11Control g_control;
int g_tokens = 0;

std::string Name(int slot, int container) { return "s" + std::to_string(slot) + "c" + std::to_string(container); }

// Grows the slots to `tokens` and gives every token `containers` names.
bool Layout(int tokens, int containers) {
  for (; g_tokens < tokens; ++g_tokens) {
    CK_SLOT_ID slot = static_cast<CK_SLOT_ID>(g_tokens + 1);
    if (g_tokens >= 2 && g_control.AddSlot(slot) != CKR_OK) return false;
    if (slot == 2 && g_control.InsertToken(slot) != CKR_OK) return false;
    if (slot > 2 && (g_control.InsertToken(slot) != CKR_OK || g_control.SetTokenFlags(slot, 0x1) != CKR_OK))
      return false;
  }
  for (int s = 1; s <= g_tokens; ++s) {
    std::string names;
    for (int c = 0; c < containers; ++c) names += Name(s, c) + std::string(1, '\0');
    if (g_control.SetContainerNames(static_cast<CK_SLOT_ID>(s), names.data(), static_cast<CK_ULONG>(names.size())) !=
        CKR_OK)
      return false;
  }
  g_control.WaitEventsDelivered(5000);
  return true;
}

void Acquire(benchmark::State& state) {
  int tokens = static_cast<int>(state.range(0)), containers = static_cast<int>(state.range(1));
  if (!Layout(tokens, containers)) {
    state.SkipWithError("cannot lay the tokens out");
    return;
  }
  std::string name = Name(1, containers - 1);
  for (auto _ : state) {
    HCRYPTPROV hProv = 0;
    if (!g_t.CPAcquireContext(&hProv, name.c_str(), CRYPT_SILENT, NULL)) {
      state.SkipWithError("CPAcquireContext failed");
      return;
    }
    // The release of the only context stops the monitor and waits for it:
    // not the acquisition's time.
    state.PauseTiming();
    g_t.CPReleaseContext(hProv, 0);
    state.ResumeTiming();
  }
  state.counters["containers"] = tokens * containers;
  state.SetLabel(tokens == 16 && containers == 32 ? "goal < 5 ms" : "growth");
}

double ProcessSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Ten seconds of sleep with 16 tokens in 16 slots and a context open: the
// process's processor time is the monitor's (and the token library's).
void IdleMonitor(benchmark::State& state) {
  if (!Layout(16, 32)) {
    state.SkipWithError("cannot lay the tokens out");
    return;
  }
  // The monitor runs while a context is open: the last release stops it.
  HCRYPTPROV hProv = 0;
  if (!g_t.CPAcquireContext(&hProv, NULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, NULL)) {
    state.SkipWithError("CPAcquireContext failed");
    return;
  }
  // What the layout set going (token events, the monitor's first look at
  // new slots) settles first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto _ : state) {
    double before = ProcessSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["core_percent"] = (ProcessSeconds() - before) / wall * 100;
    state.SetIterationTime(wall);
  }
  g_t.CPReleaseContext(hProv, 0);
  state.SetLabel("percent of one core, goal < 0.1");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_root = benchprovider::SetUpProvider(&g_t);
  HCRYPTPROV hVerify = 0;
  // The factory store: slot 1 with a token, slot 2 empty.
  if (g_root.empty() || !g_control.Load(CSP_BIN_DIR "/tovrap11.dll") ||
      !g_t.CPAcquireContext(&hVerify, NULL, CRYPT_VERIFYCONTEXT, NULL)) {
    fprintf(stderr, "cannot set up the provider and the token\n");
    return 1;
  }
  g_t.CPReleaseContext(hVerify, 0);
  g_tokens = 1;
  auto* acquire = benchmark::RegisterBenchmark("AcquireContext", Acquire)->Unit(benchmark::kMillisecond);
  // Tokens grow (32 containers each), then containers (16 tokens).
  for (int tokens : {1, 2, 4, 8, 16}) acquire->Args({tokens, 32});
  for (int containers : {16, 8, 1}) acquire->Args({16, containers});
  benchmark::RegisterBenchmark("IdleMonitor/16slots", IdleMonitor)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_root);
  return 0;
}
