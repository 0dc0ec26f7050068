// The provider module through the host, in folders of the benchmark's own
// (registry, temporary folder, current folder and token store), and the
// side-by-side measurement the provider benchmarks report.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "cryptohost.h"

namespace benchprovider {

inline const char kProvName[] = "TOVRA CSP HALVEX";

inline std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Makes the folders under a new root, points the environment and the
// current folder at them, registers and loads the provider; the root
// folder, or empty on failure.
inline std::string SetUpProvider(CRYPTOHOST_CP_TABLE* table) {
  char templ[] = "/tmp/csp-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) return std::string();
  std::string root = templ;
  for (const char* sub : {"/registry", "/tmp", "/cwd", "/token"}) {
    std::filesystem::create_directories(root + sub);
    chmod((root + sub).c_str(), 0700);
  }
  setenv("WINSUB_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("TOVRAP11_STORE_DIR", (root + "/token").c_str(), 1);
  if (chdir((root + "/cwd").c_str()) != 0) return std::string();

  std::string module = WindowsPath(std::string(CSP_BIN_DIR) + "/orvxcsp.dll");
  CRYPTOHOST_PROVIDER_INFO info;
  if (!CryptoHostRegisterProvider(kProvName, module.c_str(), PROV_RSA_FULL) ||
      !CryptoHostLoadProvider(kProvName, &info)) {
    std::filesystem::remove_all(root);
    return std::string();
  }
  *table = info.Functions;
  return root;
}

// One side of a comparison: prepare runs untimed before each timed run.
struct Side {
  std::function<bool()> run;
  std::function<bool()> prepare;
};

// How a figure compares the provider with the direct call.
enum class Figure {
  TimeRatio,   // provider time / direct time (a goal like "within 1.05")
  SpeedRatio,  // direct time / provider time (a goal like "at least 0.9")
};

// The provider and the direct call alternate in every iteration, batch
// calls each, in turns of who goes first, so both see the same machine state; the counters give each
// side's time per call, the figure and the provider's extra time per call.
inline void SideBySide(benchmark::State& state, int batch, const Side& provider, const Side& direct, Figure figure) {
  using Clock = std::chrono::steady_clock;
  double providerSeconds = 0, directSeconds = 0;
  uint64_t iteration = 0;
  for (auto _ : state) {
    ++iteration;
    double seconds[2] = {0, 0};
    const Side* sides[2] = {&provider, &direct};
    // Who goes first changes every iteration: the first of a pair pays
    // for the machine state the other left (caches, the token's store).
    for (int k = 0; k < 2; ++k) {
      int s = (iteration & 1) != 0 ? 1 - k : k;
      const Side& side = *sides[s];
      bool ok = true;
      if (!side.prepare) {
        // Timed as one batch: the clock is read twice per batch, not per call.
        Clock::time_point start = Clock::now();
        for (int i = 0; i < batch && ok; ++i) ok = side.run();
        seconds[s] = std::chrono::duration<double>(Clock::now() - start).count();
      }
      for (int i = 0; side.prepare && i < batch && ok; ++i) {
        if (!side.prepare()) {
          state.SkipWithError(s == 0 ? "provider preparation failed" : "direct preparation failed");
          return;
        }
        Clock::time_point start = Clock::now();
        ok = side.run();
        seconds[s] += std::chrono::duration<double>(Clock::now() - start).count();
      }
      if (!ok) {
        state.SkipWithError(s == 0 ? "provider call failed" : "direct call failed");
        return;
      }
    }
    providerSeconds += seconds[0];
    directSeconds += seconds[1];
    state.SetIterationTime(seconds[0] + seconds[1]);
  }
  double calls = static_cast<double>(state.iterations()) * batch;
  if (calls == 0 || directSeconds == 0 || providerSeconds == 0) return;
  state.counters["provider_us"] = providerSeconds / calls * 1e6;
  state.counters["direct_us"] = directSeconds / calls * 1e6;
  state.counters["extra_ns"] = (providerSeconds - directSeconds) / calls * 1e9;
  state.counters["ratio"] =
      figure == Figure::TimeRatio ? providerSeconds / directSeconds : directSeconds / providerSeconds;
}

}  // namespace benchprovider
