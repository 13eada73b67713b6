// Costs of the C++ helper's logging calls against a running engine of liblogwell.so, beside the raw
// path that a program writes by hand (take a block, snprintf into it, stamp it, submit it): a
// filtered call, `{}` formatting of an integer and a short string, printf formatting, and the
// printf path as it was when it formatted into a buffer of its own and then copied that; on the
// client side alone also the drop path and, with the record view, the call with and without the
// level-flush rule, and formatted by the caller or with its arguments copied for the writer. The
// file builds also against the headers of a helper without the record view, whose figures are then
// the "before" of the same calls.
//
// The submitting benchmarks log in batches of kBatch messages that the block cache holds, and let
// the writer catch up between batches (untimed), so that they measure the client's path with
// blocks from the cache rather than the writer's speed or the drop path; the time shown is per
// message. Each benchmark reports the heap allocations its thread made per message ("allocs") and
// the messages that found no free block ("dropped", 0 when the figures are valid). Everything is
// written under a temporary directory that the program makes and removes; the environment points
// the library at it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#if LOGWELL_BENCH_WITH_FMT
#include <fmt/format.h>
#endif
#include "logwell/Client.h"

namespace {

thread_local long tAllocations = 0;

}  // namespace

// Every C++ allocation, also those of liblogwell.so (the program is linked with -rdynamic, so the
// library binds to these), counted on the thread that makes it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++tAllocations;
    void* p = malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}

namespace {

using ox::logwell::Client;
using ox::logwell::DefaultClient;
using ox::logwell::Level;
using ox::logwell::LoggingBlock;
using ox::logwell::LogResult;

constexpr const char* kName = "short";
constexpr int kBatch = 256;
constexpr int kBatches = 1000;

// Counts what a benchmark's messages came to and reports it per message.
class Tally {
  public:
    // batch: messages per iteration.
    explicit Tally(benchmark::State& state, int batch = kBatch)
        : state_(state), allocations_(tAllocations), batch_(batch) {}
    ~Tally() {
        const double messages = static_cast<double>(state_.iterations()) * batch_;
        state_.counters["allocs"] =
            benchmark::Counter(static_cast<double>(tAllocations - allocations_) / messages);
        state_.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped_));
    }
    void Count(LogResult result) {
        if (result == LogResult::kDropped) {
            ++dropped_;
        }
    }

  private:
    benchmark::State& state_;
    long allocations_;
    int batch_;
    long dropped_ = 0;
};

// Runs logOne(i) kBatch times per iteration, timing only that, and reports the time per message.
template <typename LogOne>
void RunBatches(benchmark::State& state, Tally& tally, LogOne logOne) {
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kBatch; ++n) {
            tally.Count(logOne(++i));
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / kBatch);
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // the writer catches up
    }
}

void BM_FilteredMacro(benchmark::State& state) {
    Tally tally(state, 1);
    int i = 0;
    for (auto _ : state) {
#if LOGWELL_BENCH_WITH_FMT
        benchmark::DoNotOptimize(LOGWELL_DEBUG("value {} name {}", ++i, kName));
#else
        benchmark::DoNotOptimize(LOGWELL_LOGF(kDebug, nullptr, "value %d name %s", ++i, kName));
#endif
    }
}
BENCHMARK(BM_FilteredMacro);

void BM_RawSnprintfSubmit(benchmark::State& state) {
    ox::logwell::ILogwell2* engine = DefaultClient().Engine();
    Tally tally(state);
    RunBatches(state, tally, [engine](int i) {
        LoggingBlock* block = engine->GetLoggingBlock();
        if (block == nullptr) {
            engine->MarkLoggingOverflow();
            return LogResult::kDropped;
        }
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, "value %d name %s", i, kName);
        block->timestamp = ox::logwell::CurrentAbsTime();
        engine->SubmitLoggingBlock(block);
        return LogResult::kLogged;
    });
}
BENCHMARK(BM_RawSnprintfSubmit)->UseManualTime()->Iterations(kBatches);

#if LOGWELL_BENCH_WITH_FMT
void BM_InfoFormat(benchmark::State& state) {
    Tally tally(state);
    RunBatches(state, tally, [](int i) { return LOGWELL_INFO("value {} name {}", i, kName); });
}
BENCHMARK(BM_InfoFormat)->UseManualTime()->Iterations(kBatches);
#endif

void BM_InfoPrintf(benchmark::State& state) {
    Tally tally(state);
    RunBatches(state, tally,
               [](int i) { return LOGWELL_LOGF(kInfo, nullptr, "value %d name %s", i, kName); });
}
BENCHMARK(BM_InfoPrintf)->UseManualTime()->Iterations(kBatches);

void BM_Logf(benchmark::State& state) {
    const Client& client = DefaultClient();
    Tally tally(state);
    RunBatches(state, tally,
               [&client](int i) { return client.Logf("value %d name %s", i, kName); });
}
BENCHMARK(BM_Logf)->UseManualTime()->Iterations(kBatches);

// The printf path that formatted into a buffer of its own and then copied it into the block.
__attribute__((format(printf, 2, 3))) LogResult LogfTwoCopies(const Client& client,
                                                              const char* format, ...) {
    char formatted[ox::logwell::kLoggingBlockTextSize];
    va_list arguments;
    va_start(arguments, format);
    const int total = vsnprintf(formatted, sizeof formatted, format, arguments);
    va_end(arguments);
    if (total < 0) {
        return LogResult::kFormatError;
    }
    const size_t length = static_cast<size_t>(total) < sizeof formatted ? static_cast<size_t>(total)
                                                                        : sizeof formatted - 1;
    return client.Compose(nullptr, [&](char* out, size_t capacity, ox::logwell::MessageFit* fit) {
        *fit = ox::logwell::WriteMessageText(out, capacity, formatted, length,
                                             length < static_cast<size_t>(total));
        return true;
    });
}

void BM_LogfTwoCopies(benchmark::State& state) {
    const Client& client = DefaultClient();
    Tally tally(state);
    RunBatches(state, tally,
               [&client](int i) { return LogfTwoCopies(client, "value %d name %s", i, kName); });
}
BENCHMARK(BM_LogfTwoCopies)->UseManualTime()->Iterations(kBatches);

// The same paths against an engine that hands out one block and submits by doing nothing: what
// the client side alone costs, without the engine's queue and locks.
class NullEngine : public ox::logwell::ILogwell2 {
  public:
    void AddRef() override {}
    void Release() override {}
    void SubmitLoggingBlock(LoggingBlock* block) override { benchmark::DoNotOptimize(block); }
    LoggingBlock* GetLoggingBlock() override { return &block_; }
    bool GetLogTagNames() override { return false; }
    void GetLogDirectory(ox::kem::WideStringData*) override {}
    void MarkLoggingOverflow() override {}
    void Reserved() override {}

  private:
    LoggingBlock block_;
};

NullEngine gNullEngine;

void BM_ClientSideRawSnprintf(benchmark::State& state) {
    ox::logwell::ILogwell2* engine = &gNullEngine;
    int i = 0;
    for (auto _ : state) {
        LoggingBlock* block = engine->GetLoggingBlock();
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, "value %d name %s", ++i, kName);
        block->timestamp = ox::logwell::CurrentAbsTime();
        engine->SubmitLoggingBlock(block);
    }
}
BENCHMARK(BM_ClientSideRawSnprintf);

#if LOGWELL_BENCH_WITH_FMT
void BM_ClientSideInfoFormat(benchmark::State& state) {
    const Client client(&gNullEngine);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LOGWELL_LOG_TO(client, kInfo, nullptr, "value {} name {}", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideInfoFormat);
#endif

void BM_ClientSideLogf(benchmark::State& state) {
    const Client client(&gNullEngine);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.Logf("value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideLogf);

void BM_ClientSideLogfTwoCopies(benchmark::State& state) {
    const Client client(&gNullEngine);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LogfTwoCopies(client, "value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideLogfTwoCopies);

// The drop path on the client side: an engine with no block to give.
class FullEngine : public NullEngine {
  public:
    LoggingBlock* GetLoggingBlock() override { return nullptr; }
};

FullEngine gFullEngine;

void BM_ClientSideDropped(benchmark::State& state) {
    const Client client(&gFullEngine);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.Logf("value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideDropped);

#if defined(LOGWELL_CALLSITE_H)
// The record path on the client side: a record view that hands out one block, registers every site
// as site 1 and submits by doing nothing. Argument 1: the flush level is error, so that every info
// call is compared with it (the level-flush rule); 0: the flush level is off.
class NullRecords : public ox::logwell::ILogwell3 {
  public:
    void AddRef() override {}
    void Release() override {}
    uint32_t GetFeatures() override {
        return ox::logwell::kFeatureRecords | ox::logwell::kFeatureFlush;
    }
    LoggingBlock* GetLoggingBlock() override { return &block_; }
    void MarkLoggingOverflow() override {}
    uint32_t RegisterSite(const ox::logwell::LogSite*) override { return 1; }
    void SubmitRecord(LoggingBlock* block, uint32_t, uint32_t flags, uint32_t) override {
        benchmark::DoNotOptimize(block);
        benchmark::DoNotOptimize(flags);
    }
    int32_t Flush(uint32_t) override { return ox::logwell::kFlushWritten; }
    void GetCounters(ox::logwell::LogwellCounters*) override {}

  private:
    LoggingBlock block_;
};

NullRecords gNullRecords;

void* NullGetInterface(int32_t id, ox::logwell::StatusRecord* status) {
    status->code = 0;
    if (id == ox::logwell::kRequestLogwell2) {
        return static_cast<ox::logwell::ILogwell2*>(&gNullEngine);
    }
    if (id == ox::logwell::kRequestLogwell3) {
        return static_cast<ox::logwell::ILogwell3*>(&gNullRecords);
    }
    status->code = ox::logwell::kStatusUnknownRequest;
    return nullptr;
}

void BM_ClientSideRecordInfoPrintf(benchmark::State& state) {
    Client client(&NullGetInterface);
    client.SetFlushLevel(state.range(0) != 0 ? Level::kError : Level::kOff);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LOGWELL_LOGF_TO(client, kInfo, nullptr, "value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideRecordInfoPrintf)->Arg(0)->Arg(1);

// The same record view, answering that it formats the arguments of every site with a format: the
// helper's calls copy their arguments into the block and the caller formats nothing.
class NullArgumentRecords : public NullRecords {
  public:
    uint32_t RegisterSite(const ox::logwell::LogSite* site) override {
        return site->syntax != ox::logwell::kSiteText ? 1 | ox::logwell::kSiteFormatsArguments : 1;
    }
};

NullArgumentRecords gNullArgumentRecords;

void* NullArgumentsGetInterface(int32_t id, ox::logwell::StatusRecord* status) {
    if (id == ox::logwell::kRequestLogwell3) {
        status->code = 0;
        return static_cast<ox::logwell::ILogwell3*>(&gNullArgumentRecords);
    }
    return NullGetInterface(id, status);
}

// Argument 1: the writer formats (the arguments are copied); 0: the caller formats.
ox::logwell::GetInterfaceFunction RecordView(const benchmark::State& state) {
    return state.range(0) != 0 ? &NullArgumentsGetInterface : &NullGetInterface;
}

void BM_ClientSideRecordPrintfDeferred(benchmark::State& state) {
    const Client client(RecordView(state));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LOGWELL_LOGF_TO(client, kInfo, nullptr, "value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideRecordPrintfDeferred)->Arg(0)->Arg(1);

#if LOGWELL_BENCH_WITH_FMT
// The side-by-side program's call: one integer in a 58-byte message.
void BM_ClientSideRecordFormatDeferred(benchmark::State& state) {
    const Client client(RecordView(state));
    int i = 100000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LOGWELL_LOG_TO(client, kInfo, nullptr, "message {} with some payload text", ++i));
    }
}
BENCHMARK(BM_ClientSideRecordFormatDeferred)->Arg(0)->Arg(1);
#endif
#endif

// The helper's printf macro on the client side with an engine without records (as every engine
// before the record view).
void BM_ClientSideInfoPrintf(benchmark::State& state) {
    const Client client(&gNullEngine);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            LOGWELL_LOGF_TO(client, kInfo, nullptr, "value %d name %s", ++i, kName));
    }
}
BENCHMARK(BM_ClientSideInfoPrintf);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/logwell-client-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "appdata" / "tracelogs");
    std::filesystem::create_directories(root / "shared");
    setenv("OXPUBAPPDATADIR", (root / "appdata").c_str(), 1);
    setenv("OXKEMTMPSHAREDFILEDIR", (root / "shared").c_str(), 1);
    // A block cache that holds a whole batch, made at the start, and a writer woken once a batch
    // is queued.
    std::ofstream(root / "appdata" / "tracelogs" / "logwell.ini")
        << "[Logwell]\n"
           "TraceLogBufferFactory_BuffersToCache=2048\n"
           "TraceLogBufferFactory_InitialReserveCount=2048\n"
           "TraceLog_MaxAllocatedBytes=4000000\n"
           "TraceLog_MaxFileSizeBytes=100000000\n"
           "TraceLogThread_QueuedMessagesThreshold="
        << kBatch << "\n";
    int status = 0;
    if (!DefaultClient()) {
        fprintf(stderr, "the engine did not start: status 0x%08X\n",
                static_cast<uint32_t>(DefaultClient().Status()));
        status = 1;
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    DefaultClient().Reset();  // writes the queue before the directory goes
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
