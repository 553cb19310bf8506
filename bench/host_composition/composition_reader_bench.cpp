// The composition reader against the plain JSON parse of the same text: recording every
// value's position must stay a constant factor of parsing, for long and for deeply nested files.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/ae/host/json_source.h"

namespace {

// `layers` lines of layer objects, each with a keyframed position.
std::string wideFile(int layers) {
  std::string text = "{\"composition\": {\"width\": 64, \"height\": 36, \"frame_rate\": 25, \"duration\": 4},\n\"layers\": [\n";
  for (int i = 0; i < layers; ++i)
    text += std::string(i ? "," : " ") + "{\"name\": \"L" + std::to_string(i) +
            "\", \"kind\": \"null\", \"transform\": {\"position\": {\"keyframes\": [{\"time\": 0, \"value\": [1, 2, 3]}]}}}\n";
  return text + "]}\n";
}

// Lists nested nearly as deep as the reader allows, repeated.
std::string deepFile(int repeats) {
  const std::string one = std::string(60, '[') + "1" + std::string(60, ']');
  std::string text = "[";
  for (int i = 0; i < repeats; ++i) text += (i ? ",\n" : "") + one;
  return text + "]";
}

const std::string kWide = wideFile(1000);  // about 110 KB
const std::string kDeep = deepFile(300);   // about 37 KB, 61 levels

void plainParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void readerParse(benchmark::State& state, const std::string& text, const char* ref) {
  for (auto _ : state) benchmark::DoNotOptimize(aehost::JsonDocument::parse(text, "bench.json"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::string("ref=") + ref);
}

void Ref_PlainParseWide(benchmark::State& state) { plainParse(state, kWide); }
void Ref_PlainParseDeep(benchmark::State& state) { plainParse(state, kDeep); }
void ReaderWide(benchmark::State& state) { readerParse(state, kWide, "Ref_PlainParseWide"); }
void ReaderDeep(benchmark::State& state) { readerParse(state, kDeep, "Ref_PlainParseDeep"); }

BENCHMARK(Ref_PlainParseWide);
BENCHMARK(ReaderWide);
BENCHMARK(Ref_PlainParseDeep);
BENCHMARK(ReaderDeep);

}  // namespace

BENCHMARK_MAIN();
