// Micro-benchmarks of the hot pieces of the logging path, linked with the library's internal
// static library: the log-line timestamp text (cached, a new second, the full formatter), one line
// through the log file's writer (the line writer and Printf, in batches under the file lock, with
// the fprintf floor beside them), a block taken from the factory and returned, a queue push and
// pop, a client's submit to a running writer, and deferred formatting (the client's copy of a
// call's arguments, the writer's formatting of them, snprintf of the same call). Everything is
// written under a temporary directory that the program makes and removes; the environment points
// the library at it.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/AbsTimeToString.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/TimestampText.h"
#include "logwell/ArgumentFormatter.h"
#include "logwell/Arguments.h"
#include "logwell/ILogwell3.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"

namespace {

using ox::kem::AbsTime;
using ox::kem::osdep::AbsTimeFromSeconds;
using ox::kem::osdep::GetCurrentAbsTime;
using ox::logwell::LoggingBlock;

std::string gRoot;

constexpr const char* kMessage = "message 123456 with some payload text";
constexpr int kBatch = 50;

void BM_TimestampTextSameSecond(benchmark::State& state) {
    ox::kem::osdep::TimestampText text;
    const AbsTime now = GetCurrentAbsTime();
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.Format(now));
    }
}
BENCHMARK(BM_TimestampTextSameSecond);

void BM_TimestampTextNewSecond(benchmark::State& state) {
    ox::kem::osdep::TimestampText text;
    AbsTime t = GetCurrentAbsTime();
    for (auto _ : state) {
        t = t + AbsTimeFromSeconds(1);
        benchmark::DoNotOptimize(text.Format(t));
    }
}
BENCHMARK(BM_TimestampTextNewSecond);

void BM_AbsTimeToStringEngineCall(benchmark::State& state) {
    const AbsTime now = GetCurrentAbsTime();
    for (auto _ : state) {
        AbsTime copy = now;
        ox::kem::WideString wide;
        ox::kem::osdep::AbsTimeToString(wide, copy, nullptr, nullptr, 3, 1, false, nullptr, 0);
        benchmark::DoNotOptimize(ox::kem::osdep::WideToNarrow(wide));
    }
}
BENCHMARK(BM_AbsTimeToStringEngineCall);

// A configured log file that never rotates; lines are written in batches of 50 per hold of the
// file lock, as the writer does.
std::unique_ptr<ox::logwell::TraceLogFile> OpenLog(int64_t maxSize = INT64_MAX) {
    std::unique_ptr<ox::logwell::TraceLogFile> file(new ox::logwell::TraceLogFile());
    file->Configure(false, maxSize, false);
    return file;
}

// The argument is the size limit: 0 for none, else the rotation threshold in bytes.
void BM_LogFileWriteMessageLine(benchmark::State& state) {
    std::unique_ptr<ox::logwell::TraceLogFile> file =
        OpenLog(state.range(0) == 0 ? INT64_MAX : state.range(0));
    ox::kem::osdep::TimestampText text;
    const AbsTime now = GetCurrentAbsTime();
    const size_t length = strlen(kMessage);
    while (state.KeepRunningBatch(kBatch)) {
        ox::logwell::TraceLogFileLock hold(*file);
        for (int i = 0; i < kBatch; ++i) {
            file->WriteMessageLine(text.Format(now), kMessage, length);
        }
    }
}
BENCHMARK(BM_LogFileWriteMessageLine)->Arg(0)->Arg(65536);

void BM_LogFilePrintf(benchmark::State& state) {
    std::unique_ptr<ox::logwell::TraceLogFile> file = OpenLog();
    ox::kem::osdep::TimestampText text;
    const AbsTime now = GetCurrentAbsTime();
    while (state.KeepRunningBatch(kBatch)) {
        ox::logwell::TraceLogFileLock hold(*file);
        for (int i = 0; i < kBatch; ++i) {
            file->Printf("%s | %s\n", text.Format(now), kMessage);
        }
    }
}
BENCHMARK(BM_LogFilePrintf);

// The floor: fprintf of the same bytes with flock, fstat and fflush once per batch.
void BM_FprintfFloor(benchmark::State& state) {
    const std::string path = gRoot + "/floor.log";
    FILE* file = fopen(path.c_str(), "a+e");
    const int fd = fileno(file);
    char timeText[64];
    const time_t now = time(nullptr);
    struct tm fields;
    localtime_r(&now, &fields);
    strftime(timeText, sizeof timeText, "%x %X", &fields);
    while (state.KeepRunningBatch(kBatch)) {
        flock(fd, LOCK_EX);
        struct stat st;
        fstat(fd, &st);
        for (int i = 0; i < kBatch; ++i) {
            fprintf(file, "%s | %s\n", timeText, kMessage);
        }
        fflush(file);
        flock(fd, LOCK_UN);
    }
    fclose(file);
}
BENCHMARK(BM_FprintfFloor);

void BM_BlockTakenAndReturned(benchmark::State& state) {
    ox::logwell::TraceLogBufferFactory factory{ox::logwell::TraceLogBufferFactorySettings{}};
    for (auto _ : state) {
        LoggingBlock* block = factory.GetLoggingBlock();
        benchmark::DoNotOptimize(block);
        factory.ReleaseLoggingBlock(block);
    }
}
BENCHMARK(BM_BlockTakenAndReturned);

void BM_QueuePushPop(benchmark::State& state) {
    ox::logwell::MessageQueue queue;
    LoggingBlock* block = ox::logwell::NewLoggingBlock(nullptr);
    ox::logwell::StatusRecord status = {0, nullptr, nullptr};
    for (auto _ : state) {
        queue.Push(block, &status);
        benchmark::DoNotOptimize(queue.Pop(&status));
    }
    delete block;
}
BENCHMARK(BM_QueuePushPop);

// The client's submit to a running writer with the default settings, in bursts of 100: the block
// is taken, filled and handed over; between bursts (outside the timed part) the writer catches up,
// so that the pool never runs dry.
void BM_ClientSubmit(benchmark::State& state) {
    std::unique_ptr<ox::logwell::TraceLogFile> file = OpenLog();
    ox::logwell::TraceLogBufferFactory factory{ox::logwell::TraceLogBufferFactorySettings{}};
    ox::logwell::MessageQueue queue;
    // Threshold and timer as the defaults, but a short timer so that the tail of a burst is
    // written soon.
    ox::logwell::LoggingThread writer(file.get(), &queue,
                                      ox::logwell::LoggingThreadSettings{50, 20, 1});
    writer.Start("TraceLogger", 0);
    int n = 0;
    for (auto _ : state) {
        if (n % 100 == 0) {
            state.PauseTiming();
            while (queue.Count() > 0) {
                usleep(20);
            }
            state.ResumeTiming();
        }
        LoggingBlock* block = factory.GetLoggingBlock();
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, "message %d with some payload text",
                 100000 + n++ % 900000);
        block->timestamp = GetCurrentAbsTime();
        ox::logwell::StatusRecord status = {0, nullptr, nullptr};
        writer.EnqueueBlock(block, &status);
    }
    writer.RequestStop();
}
BENCHMARK(BM_ClientSubmit);

// Deferred formatting: what a call costs the client when it copies its arguments into the block
// (EncodeArguments), what formatting the record costs the writer (FormatArguments), and snprintf
// of the same call, which is what the client pays today. Two calls: the comparison's line, with
// one integer, and a typical one with an integer, a C string and a double.
struct DeferredCall {
    const char* braces;
    const char* printf;
};
constexpr DeferredCall kLineCall = {"message {} with some payload text",
                                    "message %d with some payload text"};
constexpr DeferredCall kTypicalCall = {"{} requests from {} in {:.3f} ms",
                                       "%d requests from %s in %.3f ms"};
constexpr const char* kPeer = "10.20.30.40";

int Number(int n) {
    return 100000 + n % 900000;
}

template <typename... Args>
ox::logwell::SiteFormat Site(uint8_t syntax, const char* format) {
    return ox::logwell::SiteFormat{syntax, format, strlen(format),
                                   ox::logwell::kArgumentKinds<Args...>,
                                   static_cast<uint32_t>(sizeof...(Args))};
}

void BM_EncodeLine(benchmark::State& state) {
    char block[ox::logwell::kMaxArgumentBytes];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ox::logwell::EncodeArguments(block, sizeof block, Number(n++)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncodeLine);

void BM_EncodeTypical(benchmark::State& state) {
    char block[ox::logwell::kMaxArgumentBytes];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ox::logwell::EncodeArguments(block, sizeof block, Number(n), kPeer, 0.001 * n));
        ++n;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncodeTypical);

// Records of 64 calls of one site, formatted in turn by the writer; the argument chooses the
// syntax (0: `{}`, 1: printf).
struct Records {
    char bytes[64][ox::logwell::kMaxArgumentBytes];
    uint32_t lengths[64];
};

void FormatRecords(benchmark::State& state, const ox::logwell::SiteFormat& site,
                   const Records& records) {
    if (!ox::logwell::CanFormatArguments(site)) {
        state.SkipWithError("site refused");
        return;
    }
    char out[ox::logwell::kMaxArgumentBytes];
    int n = 0;
    for (auto _ : state) {
        const int i = n++ % 64;
        bool ok;
        benchmark::DoNotOptimize(
            ox::logwell::FormatArguments(site, reinterpret_cast<const uint8_t*>(records.bytes[i]),
                                         records.lengths[i], out, sizeof out, &ok));
        benchmark::ClobberMemory();
    }
}

void BM_FormatLineRecord(benchmark::State& state) {
    static Records records;
    for (int i = 0; i < 64; ++i) {
        records.lengths[i] =
            ox::logwell::EncodeArguments(records.bytes[i], sizeof records.bytes[i], Number(i))
                .length;
    }
    const bool braces = state.range(0) == 0;
    FormatRecords(state,
                  Site<int>(braces ? ox::logwell::kSiteBraces : ox::logwell::kSitePrintf,
                            braces ? kLineCall.braces : kLineCall.printf),
                  records);
}
BENCHMARK(BM_FormatLineRecord)->Arg(0)->Arg(1);

void BM_FormatTypicalRecord(benchmark::State& state) {
    static Records records;
    for (int i = 0; i < 64; ++i) {
        records.lengths[i] = ox::logwell::EncodeArguments(records.bytes[i], sizeof records.bytes[i],
                                                          Number(i), kPeer, 0.001 * i)
                                 .length;
    }
    const bool braces = state.range(0) == 0;
    FormatRecords(
        state,
        Site<int, const char*, double>(braces ? ox::logwell::kSiteBraces : ox::logwell::kSitePrintf,
                                       braces ? kTypicalCall.braces : kTypicalCall.printf),
        records);
}
BENCHMARK(BM_FormatTypicalRecord)->Arg(0)->Arg(1);

// What the client pays today for the same calls.
void BM_SnprintfLine(benchmark::State& state) {
    char block[ox::logwell::kLoggingBlockTextSize];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(block, sizeof block, kLineCall.printf, Number(n++)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfLine);

void BM_SnprintfTypical(benchmark::State& state) {
    char block[ox::logwell::kLoggingBlockTextSize];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            snprintf(block, sizeof block, kTypicalCall.printf, Number(n), kPeer, 0.001 * n));
        ++n;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfTypical);

void RemoveTree(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/logwell-microbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    gRoot = pattern;
    mkdir((gRoot + "/appdata").c_str(), 0755);
    mkdir((gRoot + "/appdata/tracelogs").c_str(), 0755);
    mkdir((gRoot + "/shared").c_str(), 0755);
    setenv("OXPUBAPPDATADIR", (gRoot + "/appdata/").c_str(), 1);
    setenv("OXKEMTMPSHAREDFILEDIR", (gRoot + "/shared").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveTree(gRoot);
    return 0;
}
