// Decoding a language file's value: the time grows with the value's length,
// also for runs of the escapes that shrink the text at every replacement.
#include <benchmark/benchmark.h>

#include <string>

#include "IniFile.h"

namespace {

void DecodeValue(benchmark::State& state, const std::string& unit) {
  std::string line = "k=";
  while (line.size() < static_cast<size_t>(state.range(0))) line += unit;
  std::string key, value;
  for (auto _ : state) {
    ParseIniLine(line, key, value);
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
  state.SetComplexityN(state.range(0));
}

void BM_DecodeBackslashRun(benchmark::State& state) { DecodeValue(state, "\\"); }
void BM_DecodeEscapedNewlines(benchmark::State& state) { DecodeValue(state, "\\\\n"); }
void BM_DecodePlainText(benchmark::State& state) { DecodeValue(state, "Please select a token. "); }

BENCHMARK(BM_DecodeBackslashRun)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity();
BENCHMARK(BM_DecodeEscapedNewlines)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity();
BENCHMARK(BM_DecodePlainText)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
