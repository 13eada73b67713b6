// Micro-benchmark of reading a logwell.ini of many sections (part of logwell_microbench): the
// reader parses N distinct sections of one key each from memory, then looks one key up. The time
// per section should stay flat from 5,000 to 100,000 sections; a lookup that walked the list of
// sections would make it grow with N.
#include <benchmark/benchmark.h>

#include <string>

#include "logwell/config/IniReader.h"

namespace {

std::string SectionsText(int64_t count) {
    std::string text;
    for (int64_t i = 0; i < count; ++i) {
        text += "[Section" + std::to_string(i) + "]\nkey=value\n";
    }
    return text + "[Logwell]\nTraceLog_MaxFileSizeBytes=100000\n";
}

void BM_IniReadManySections(benchmark::State& state) {
    const std::string text = SectionsText(state.range(0));
    char value[64];
    for (auto _ : state) {
        ox::logwell::IniReader* reader = ox::logwell::IniReader::Create();
        reader->ReadFromMemory(text.data(), text.size());
        benchmark::DoNotOptimize(reader->GetStringIntoBuffer("Logwell", "TraceLog_MaxFileSizeBytes",
                                                             value, sizeof value));
        reader->Destroy();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_section"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IniReadManySections)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
