// Reading one page call whose arguments hold an object of 100,000 short keys
// (about 1.7 MB), as a page storing a large object sends it. It is read on the
// main loop before any bound can refuse it, so every window waits this long.
#include "shell/runtime/call.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

std::string many_keys_call(int keys) {
  std::string text = R"({"id":1,"cmd":"store|set","args":{"rid":1,"key":"v0","value":{)";
  char entry[32];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(entry, sizeof entry, "\"k%07d\":%d,", i, i);
    text += entry;
  }
  text.back() = '}';
  return text + "}}";
}

void BM_PageCallOfManyKeys(benchmark::State& state) {
  const std::string text = many_keys_call(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto call = sorvel_desktop_lib::shell::runtime::parse_call(text);
    if (!call) state.SkipWithError(call.error().c_str());
    benchmark::DoNotOptimize(call);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_PageCallOfManyKeys)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
