// Micro-benchmark of the writer's cost per line in each line format (part of logwell_microbench):
// records of one registered site taken by the writer's record path (RecordWriter::Take) in batches
// of 50 per hold of the log's lock, rendered and written to a real log of the format's own (in an
// application-data directory beside the program's), which each run starts afresh and which never
// rotates (rotation costs every format the same per byte). A writer of each format takes its
// batch in turn, the order turning every round, and each batch is timed on its
// own, so that a load that comes and goes on the machine weighs on every format alike. The
// argument chooses the site: 0 a level only, as most calls are; 1 a tag and a source location
// too. The counters are the nanoseconds per line of each format and ISO's and JSON's against
// Classic's ("ISO_x", "JSON_x"); the time column is per line of the three together.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/IConv.h"
#include "logwell/LineFormat.h"
#include "logwell/LoggingBlockOps.h"
#include "logwell/RecordWriter.h"
#include "logwell/SiteTable.h"
#include "logwell/TraceLogFile.h"

namespace {

using ox::logwell::EngineBlock;
using ox::logwell::LineFormat;

constexpr const char* kLineMessage = "message 123456 with some payload text";
constexpr int kLineBatch = 50;
constexpr int kFormats = 3;

uint32_t RegisteredSite(bool tagAndLocation) {
    ox::logwell::LogSite site = {};
    site.size = sizeof site;
    site.level = 2;
    site.syntax = ox::logwell::kSiteText;
    site.tag = tagAndLocation ? "net" : nullptr;
    site.file = tagAndLocation ? "src/server.cpp" : nullptr;
    site.line = 42;
    return ox::logwell::SiteTable::Process()->Register(&site) & ox::logwell::kSiteIndexMask;
}

// The application-data directory of a format's log, beside the program's, made when missing.
std::string FormatDirectory(LineFormat format) {
    const std::string directory =
        std::string(getenv("OXPUBAPPDATADIR")) + "-" + ox::logwell::LineFormatName(format);
    mkdir(directory.c_str(), 0755);
    mkdir((directory + "/tracelogs").c_str(), 0755);
    return directory;
}

// A log file of one format, new, and the writer's record path.
struct FormatWriter {
    explicit FormatWriter(LineFormat format)
        : records(&file, ox::logwell::SiteTable::Process(), true) {
        const std::string programs = getenv("OXPUBAPPDATADIR");
        setenv("OXPUBAPPDATADIR", FormatDirectory(format).c_str(), 1);
        ox::logwell::LocalStatusRecord status;
        file.BuildPaths(status);
        unlink(ox::kem::osdep::PathWideToNarrow(file.LogPath()).CStr());
        file.SetLineFormat(format);
        file.Configure(false, INT64_MAX, false);
        setenv("OXPUBAPPDATADIR", programs.c_str(), 1);
    }
    ox::logwell::TraceLogFile file;
    ox::logwell::RecordWriter records;
    double ns = 0;
};

void BM_WriterLine(benchmark::State& state) {
    const bool tagAndLocation = state.range(0) != 0;
    std::unique_ptr<FormatWriter> writers[kFormats];
    for (int f = 0; f < kFormats; ++f) {
        writers[f].reset(new FormatWriter(static_cast<LineFormat>(f)));
    }
    const uint32_t site = RegisteredSite(tagAndLocation);
    std::vector<std::unique_ptr<ox::logwell::LoggingBlock>> blocks;
    const size_t length = strlen(kLineMessage);
    for (int i = 0; i < kLineBatch; ++i) {
        blocks.emplace_back(ox::logwell::NewLoggingBlock(nullptr));
        auto* block = static_cast<EngineBlock*>(blocks.back().get());
        block->timestamp = ox::kem::osdep::GetCurrentAbsTime();
        memcpy(block->text, kLineMessage, length);
        block->record.kind = ox::logwell::BlockKind::kRecord;
        block->record.site = site;
        block->record.flags = tagAndLocation ? ox::logwell::kRecordLocate : 0;
        block->record.length = static_cast<uint32_t>(length);
        block->record.threadId = 4243 + i % 4;
    }
    uint64_t round = 0;
    while (state.KeepRunningBatch(kFormats * kLineBatch)) {
        for (int k = 0; k < kFormats; ++k) {
            FormatWriter& writer = *writers[(round + k) % kFormats];
            const auto start = std::chrono::steady_clock::now();
            {
                // As the writer: the log's lock, then the file's own lock around the lines.
                ox::logwell::TraceLogFileLock hold(writer.file);
                ox::kem::osdep::CriticalSectionLock group(writer.file.StateLock());
                for (int i = 0; i < kLineBatch; ++i) {
                    writer.records.Take(static_cast<EngineBlock*>(blocks[i].get()));
                }
            }
            writer.ns +=
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        ++round;
    }
    const double lines = static_cast<double>(round) * kLineBatch;
    const double classic = writers[0]->ns / lines;
    for (int f = 0; f < kFormats; ++f) {
        const char* name = ox::logwell::LineFormatName(static_cast<LineFormat>(f));
        const double ns = writers[f]->ns / lines;
        state.counters[std::string(name) + "_ns"] = ns;
        if (f > 0) {
            state.counters[std::string(name) + "_x"] = ns / classic;
        }
    }
}
BENCHMARK(BM_WriterLine)->Arg(0)->Arg(1);

}  // namespace
