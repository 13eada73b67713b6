// The engine through the shared library, one client process per configuration: its life from the
// first request to the last Release and its threads, messages in the log when Release returns,
// the overflow mark, the tag-name option, the log directory, and the library staying usable after
// dlclose and during the client's exit, and a process that ends with the engine alive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {
namespace {

// Long timers and a threshold that is never reached: the writer writes only when the engine
// stops, so what the log holds at that moment was written by the last Release.
constexpr const char* kWriteOnlyAtStop =
    "TraceLogThread_FlushTimerSecs=300\n"
    "TraceLogThread_QueuedMessagesThreshold=100000\n"
    "TraceLog_MaxFileSizeBytes=100000000\n";

std::string Ini(const char* extra, const char* more = "") {
    return std::string("[Logwell]\n") + extra + more;
}

// Checks that lines[at...] hold one engine's session with the header and footer on: the header,
// the messages in order, the footer. Returns the index after it.
size_t ExpectSession(const std::vector<std::string>& lines, size_t at,
                     const std::vector<std::string>& messages) {
    const size_t end = at + 3 + messages.size() + 4;
    EXPECT_GE(lines.size(), end);
    if (lines.size() < end) {
        return lines.size();
    }
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], kSeparator);
    EXPECT_EQ(lines[at + 2].rfind("Logwell Started at ", 0), 0u) << lines[at + 2];
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(MessageOf(lines[at + 3 + i]), messages[i]);
    }
    const size_t footer = at + 3 + messages.size();
    EXPECT_EQ(lines[footer].rfind("Logwell shutting down at ", 0), 0u) << lines[footer];
    EXPECT_EQ(lines[footer + 1], kSeparator);
    EXPECT_EQ(lines[footer + 2], "");
    EXPECT_EQ(lines[footer + 3], "");
    return end;
}

TEST(EngineTest, LivesFromTheFirstRequestToTheLastRelease) {
    ClientDirectories directories(Ini("TraceLog_WriteLogHeaderFooter=True\n").c_str());
    LOGWELL_RUN_CLIENT(run, directories, "lifecycle");
    EXPECT_EQ(run.Fact("threads before-request"), "TraceLogger=0 TracePruner=0");
    // The request builds the engine and starts both threads; the engine's count is 0, so one
    // AddRef and one Release end it.
    EXPECT_EQ(run.Fact("first"), "code 0 non-null");
    EXPECT_EQ(run.Fact("threads first-engine"), "TraceLogger=1 TracePruner=1");
    EXPECT_EQ(run.Fact("log-path"), directories.LogPath());
    EXPECT_EQ(run.Fact("first-logged"), "yes");
    EXPECT_EQ(run.Fact("threads after-first-release"), "TraceLogger=0 TracePruner=0");
    // The next request builds a new engine, which two AddRef and one Release keep alive.
    EXPECT_EQ(run.Fact("second"), "code 0 non-null");
    EXPECT_EQ(run.Fact("threads second-engine"), "TraceLogger=1 TracePruner=1");
    EXPECT_EQ(run.Fact("threads second-engine-count-1"), "TraceLogger=1 TracePruner=1");
    EXPECT_EQ(run.Fact("second-logged"), "yes");
    EXPECT_EQ(run.Fact("threads after-second-release"), "TraceLogger=0 TracePruner=0");

    const std::vector<std::string> first = SplitLines(directories.Snapshot("after-first-release"));
    EXPECT_EQ(ExpectSession(first, 0, {"message of the first engine"}), first.size());
    const std::vector<std::string> both = SplitLines(directories.Snapshot("after-second-release"));
    size_t at = ExpectSession(both, 0, {"message of the first engine"});
    EXPECT_EQ(ExpectSession(both, at, {"message of the second engine"}), both.size());
}

TEST(EngineTest, EveryMessageIsInTheLogWhenReleaseReturns) {
    for (bool headerFooter : {true, false}) {
        SCOPED_TRACE(headerFooter ? "with header and footer" : "without header and footer");
        ClientDirectories directories(
            Ini(kWriteOnlyAtStop, headerFooter ? "TraceLog_WriteLogHeaderFooter=True\n" : "")
                .c_str());
        LOGWELL_RUN_CLIENT(run, directories, "messages");
        EXPECT_EQ(run.Fact("dropped"), "0");
        std::vector<std::string> lines = SplitLines(directories.Snapshot("at-release"));
        if (headerFooter) {
            ASSERT_GE(lines.size(), 7u);
            EXPECT_EQ(lines[1], kSeparator);
            EXPECT_EQ(lines[lines.size() - 4].rfind("Logwell shutting down at ", 0), 0u);
            lines = std::vector<std::string>(lines.begin() + 3, lines.end() - 4);
        }
        // Four threads of 200 messages each: all there, each thread's in its own order.
        ASSERT_EQ(lines.size(), 800u);
        int next[4] = {0, 0, 0, 0};
        for (const std::string& line : lines) {
            int thread = -1, message = -1;
            ASSERT_EQ(sscanf(MessageOf(line).c_str(), "thread %d message %d", &thread, &message), 2)
                << line;
            ASSERT_TRUE(thread >= 0 && thread < 4) << line;
            EXPECT_EQ(message, next[thread]++) << line;
        }
    }
}

TEST(EngineTest, OverflowMarkFollowsTheNewestQueuedMessage) {
    ClientDirectories directories(Ini(kWriteOnlyAtStop).c_str());
    LOGWELL_RUN_CLIENT(run, directories, "overflow-queued");
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("at-release"));
    ASSERT_EQ(lines.size(), 5u) << directories.Snapshot("at-release");
    EXPECT_EQ(MessageOf(lines[0]), "first");
    EXPECT_EQ(MessageOf(lines[1]), "second");
    EXPECT_EQ(MessageOf(lines[2]), "third");
    EXPECT_EQ(lines[3], TimeOf(lines[2]) + " | " + kOverflowText);
    EXPECT_EQ(MessageOf(lines[4]), "fourth");
}

TEST(EngineTest, OverflowMarkWithAnEmptyQueueFollowsTheLastWrittenMessage) {
    ClientDirectories directories(Ini("TraceLog_FlushAfterEveryWrite=True\n").c_str());
    LOGWELL_RUN_CLIENT(run, directories, "overflow-empty");
    EXPECT_EQ(run.Fact("first-written"), "yes");
    // Marked before anything was written: the line comes first, with the empty time text. Marked
    // after "first" was written: the line follows it with its time.
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("at-release"));
    ASSERT_EQ(lines.size(), 3u) << directories.Snapshot("at-release");
    EXPECT_EQ(lines[0], std::string(" | ") + kOverflowText);
    EXPECT_EQ(MessageOf(lines[1]), "first");
    EXPECT_EQ(lines[2], TimeOf(lines[1]) + " | " + kOverflowText);
}

TEST(EngineTest, LogTagNamesAnswersTheLoadedOption) {
    struct Row {
        const char* ini;
        const char* answer;
    };
    const Row rows[] = {
        {nullptr, "false"},
        {"[Logwell]\nTraceLog_LogTagNames=True\n", "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ini != nullptr ? row.ini : "no logwell.ini");
        ClientDirectories directories(row.ini);
        LOGWELL_RUN_CLIENT(run, directories, "tag-names");
        EXPECT_EQ(run.Fact("tag-names"), row.answer);
    }
}

TEST(EngineTest, LogDirectoryIsTracelogsUnderTheApplicationDataDirectory) {
    ClientDirectories directories;
    LOGWELL_RUN_CLIENT(run, directories, "log-directory");
    EXPECT_EQ(run.Fact("log-directory"), directories.LogDirectory());
}

TEST(EngineTest, DefaultLogDirectory) {
    // The client makes a private mount namespace with a fresh file system over /var/local before
    // it loads anything, so the real directory is never touched.
    ClientDirectories directories;
    LOGWELL_RUN_CLIENT(run, directories, "log-directory-default");
    EXPECT_EQ(run.Fact("log-directory"), "/var/local/oxlabs/tracelogs");
    EXPECT_EQ(run.Fact("parent-created"), "yes");
}

TEST(EngineTest, EngineOutlivesDlcloseOfTheLibrary) {
    ClientDirectories directories(Ini("TraceLog_WriteLogHeaderFooter=True\n").c_str());
    LOGWELL_RUN_CLIENT(run, directories, "unload-while-alive");
    EXPECT_EQ(run.Fact("dlclose"), "0");
    EXPECT_EQ(run.Fact("logged"), "yes");
    EXPECT_EQ(run.Fact("threads after-release"), "TraceLogger=0 TracePruner=0");
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("at-release"));
    EXPECT_EQ(ExpectSession(lines, 0, {"logged after dlclose"}), lines.size());
}

TEST(EngineTest, LastReleaseFromAStaticDestructorAtExit) {
    ClientDirectories directories(Ini("TraceLog_WriteLogHeaderFooter=True\n").c_str());
    LOGWELL_RUN_CLIENT(run, directories, "release-at-exit");
    EXPECT_EQ(run.Fact("released-at-exit"), "yes");
    const std::vector<std::string> lines = SplitLines(directories.Snapshot("at-exit"));
    EXPECT_EQ(ExpectSession(lines, 0, {"logged from main", "logged from a static destructor"}),
              lines.size());
}

TEST(EngineTest, ProcessMayEndWhileTheEngineLives) {
    // A client that never releases the engine: exit neither hangs nor crashes (the client's exit
    // status is checked), whatever the writer and pruner are doing.
    ClientDirectories directories;
    LOGWELL_RUN_CLIENT(run, directories, "exit-with-engine");
    EXPECT_EQ(run.Fact("logged"), "yes");
}

}  // namespace
}  // namespace logwell_e2e
