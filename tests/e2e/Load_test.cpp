// The engine under load, through the shared library: many client threads taking blocks as fast
// as they can, with drops marked, and the last Release arriving while the queue is full and other
// threads keep building new engines. The client judges the log against what it submitted (see
// reliability_client) and reports the counts.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"

namespace logwell_e2e {
namespace {

long FactNumber(const ClientRun& run, const char* key) {
    const std::string value = run.Fact(key);
    return value == "<missing>" ? -1 : strtol(value.c_str(), nullptr, 10);
}

TEST(LoadTest, EveryMessageThatGotABlockIsWrittenOnceInOrderAndEveryDropIsMarked) {
    // A bound of 64 blocks; the client stalls the writer now and then by holding the log's lock
    // until a drop has happened, so that drops are certain whatever the machine's speed.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxAllocatedBytes=36352\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n"
        "TraceLogThread_FlushTimerSecs=1\n"
        "TraceLogBufferFactory_PruningTimerSecs=1\n");
    LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "load", "16", "200000");
    EXPECT_EQ(run.Fact("threads after-release"), "TraceLogger=0 TracePruner=0");
    const long pushed = FactNumber(run, "pushed");
    const long dropped = FactNumber(run, "dropped");
    EXPECT_EQ(pushed + dropped, 200000) << run.Report();
    EXPECT_GT(dropped, 0) << run.Report();
    EXPECT_EQ(FactNumber(run, "written"), pushed) << run.Report();
    EXPECT_GT(FactNumber(run, "overflow-lines"), 0) << run.Report();
    for (const char* fault :
         {"missing", "duplicates", "out-of-order", "torn", "ghosts", "unmarked-drops"}) {
        EXPECT_EQ(FactNumber(run, fault), 0) << fault << "\n" << run.Report();
    }
    RecordProperty("pushed", std::to_string(pushed));
    RecordProperty("dropped", std::to_string(dropped));
    RecordProperty("overflow_lines", run.Fact("overflow-lines"));
    RecordProperty("stalls", run.Fact("stalls"));
}

TEST(LoadTest, AMemoryBoundBelowTheQueueThresholdStillStartsTheWriter) {
    // Ten blocks, the default threshold of 20 and a flush timer of an hour: the queue can never
    // reach 20, so the writer must start once every block is queued. The client waits for a free
    // block whenever none is left.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxAllocatedBytes=5680\n"
        "TraceLogThread_FlushTimerSecs=3600\n");
    LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "writer", "0", "30");
    EXPECT_EQ(run.Fact("written"), "30") << run.Report();
    long lines = 0;
    for (const std::string& line : SplitLines(ReadFile(ReliabilityLogPath(directories)))) {
        lines += MessageOf(line).rfind("proc s00 n", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(lines, 30);
}

TEST(LoadTest, LastReleaseWithAFullQueueWhileAnotherThreadRebuildsTheEngine) {
    // The writer waits for more until the engine stops (long timer, unreachable threshold), so the
    // queue holds every one of the 100 blocks when a round's last reference goes; the pruner runs
    // every second.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxAllocatedBytes=56800\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n"
        "TraceLogThread_FlushTimerSecs=300\n"
        "TraceLogThread_QueuedMessagesThreshold=100000\n"
        "TraceLogBufferFactory_PruningTimerSecs=1\n");
    LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "shutdown", "30");
    EXPECT_EQ(run.Fact("threads at-end"), "TraceLogger=0 TracePruner=0");
    EXPECT_EQ(FactNumber(run, "refusals"), 0) << run.Report();
    // Rounds whose Release was the last one: every message queued in the round was in the log
    // when Release returned.
    EXPECT_GE(FactNumber(run, "last-releases"), 15) << run.Report();
    EXPECT_EQ(FactNumber(run, "missing-at-release"), 0) << run.Report();
    EXPECT_GT(FactNumber(run, "pushed"), 0) << run.Report();
    EXPECT_EQ(FactNumber(run, "missing"), 0) << run.Report();
    EXPECT_EQ(FactNumber(run, "repeated"), 0) << run.Report();
    RecordProperty("pushed", run.Fact("pushed"));
    RecordProperty("revivals", run.Fact("revivals"));
}

}  // namespace
}  // namespace logwell_e2e
