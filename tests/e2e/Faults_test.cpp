// File faults through the shared library: a log that cannot be opened, a missing log directory, a
// file-size limit and a full file system make writes fail for a while, also part-way through a
// batch; afterwards the log holds no partial line and its next header carries the true number of
// writes lost. A lock-file directory that cannot be made fails
// the engine's start with the raised exception's own code, leaving nothing behind, until it can be
// made. Children started while the engine lives inherit none of its descriptors.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"
#include "kem/exception/Exception.h"
#include "programs/NumberedMessages.h"

namespace logwell_e2e {
namespace {

using logwell_test_messages::MessageOfLine;
using logwell_test_messages::ParseNumbered;

constexpr int kFaultMessages = 100;

// Lines of the log holding a complete fault message.
int CompleteFaultMessages(const std::string& log) {
    int complete = 0;
    for (const std::string& line : SplitLines(log)) {
        const char* message = MessageOfLine(line);
        int source = -1, number = -1;
        complete += message != nullptr && ParseNumbered("fault", message, &source, &number) ? 1 : 0;
    }
    return complete;
}

std::string FaultIni(bool flushEveryWrite) {
    // Eight blocks, all cached: the client can tell when the writer has given every block back.
    return std::string(
               "[Logwell]\n"
               "TraceLog_WriteLogHeaderFooter=True\n"
               "TraceLog_MaxAllocatedBytes=4544\n"
               "TraceLogBufferFactory_BuffersToCache=8\n"
               "TraceLogThread_FlushTimerSecs=0\n"
               "TraceLog_MaxFileSizeBytes=100000000\n") +
           (flushEveryWrite ? "TraceLog_FlushAfterEveryWrite=True\n" : "");
}

// Lines that are neither a message, a header or footer line, nor the client's "before" and "after".
long PartialLines(const std::string& log) {
    long partial = 0;
    for (const std::string& line : SplitLines(log)) {
        const char* message = MessageOfLine(line);
        int source = -1, number = -1;
        const bool known = IsHeaderOrFooterLine(line) ||
                           (message != nullptr &&
                            (ParseNumbered("fault", message, &source, &number) ||
                             std::string(message) == "before" || std::string(message) == "after"));
        partial += known ? 0 : 1;
    }
    return partial;
}

// Runs the fault scenario and checks that the note after recovery counts exactly the messages
// that did not reach the log whole, and that no piece of a line is left. room: bytes the log may
// still take when the fault is set.
void ExpectLostWritesNoted(const ClientDirectories& directories, const char* mode, int room = 0) {
    const ClientRun run = RunReliabilityClient(
        directories, {"fault", mode, std::to_string(kFaultMessages), std::to_string(room)});
    if (run.skipped()) {
        GTEST_SKIP() << run.facts.back();
    }
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("drained"), "yes");
    EXPECT_EQ(run.Fact("after-written"), "yes");
    const std::string log = directories.Snapshot("final");
    const int present = CompleteFaultMessages(log);
    const long noted = LastLostWritesNote(log);
    EXPECT_GT(noted, 0) << log;
    EXPECT_EQ(noted, kFaultMessages - present) << log;
    EXPECT_EQ(PartialLines(log), 0) << log;
    // The header after the failure starts with its empty line after whole lines.
    const size_t header = log.rfind("\n" + std::string(kSeparator) + "\nLogwell Started at ");
    ASSERT_NE(header, std::string::npos) << log;
    EXPECT_TRUE(header == 0 || log[header - 1] == '\n') << log;
    // The note opens the section that recovery started, before the message that reopened the log.
    const size_t note = log.rfind("Note: ");
    EXPECT_NE(note, std::string::npos);
    EXPECT_LT(note, log.find(" | after\n")) << log;
    ::testing::Test::RecordProperty("lost", std::to_string(noted));
}

TEST(FaultsTest, DirectoryInPlaceOfTheLog) {
    ClientDirectories directories(FaultIni(true).c_str());
    ASSERT_EQ(mkdir(ReliabilityLogPath(directories).c_str(), 0755), 0);
    ExpectLostWritesNoted(directories, "log-directory");
}

TEST(FaultsTest, LogDirectoryMissingAndCreatedLater) {
    ClientDirectories directories(FaultIni(true).c_str());
    ExpectLostWritesNoted(directories, "no-tracelogs");
}

TEST(FaultsTest, FileSizeLimitMakesWritesAndFlushesFail) {
    // Flushed after every line, and once per batch (the limit then shows only at the flush).
    for (bool flushEveryWrite : {true, false}) {
        SCOPED_TRACE(flushEveryWrite ? "flush after every write" : "flush per batch");
        ClientDirectories directories(FaultIni(flushEveryWrite).c_str());
        ExpectLostWritesNoted(directories, "fsize");
    }
}

TEST(FaultsTest, FullFileSystem) {
    // A small tmpfs over the log directory, in the client's own mount namespace.
    ClientDirectories directories(FaultIni(true).c_str());
    ExpectLostWritesNoted(directories, "full-fs");
}

TEST(FaultsTest, WritesThatStopPartWayThroughABatchLeaveOnlyWholeLines) {
    // Flushed once per batch of up to eight lines; the log can take a few lines more when the
    // fault begins, so that a batch's write stops inside a line.
    for (const char* mode : {"fsize", "full-fs"}) {
        SCOPED_TRACE(mode);
        ClientDirectories directories(FaultIni(false).c_str());
        ExpectLostWritesNoted(directories, mode, 1000);
    }
}

TEST(FaultsTest, LockDirectoryThatCannotBeMadeFailsTheStartUntilItCanBe) {
    struct Row {
        const char* mode;
        uint32_t code;
    };
    const Row rows[] = {
        // A regular file where the "mutex" directory belongs.
        {"file", ox::kem::exception::ObjectAlreadyExists().GetErrorCode()},
        // An unprivileged user below a directory of root's.
        {"unprivileged", ox::kem::exception::AccessDenied("").GetErrorCode()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        ClientDirectories directories("[Logwell]\nTraceLog_FlushAfterEveryWrite=True\n");
        if (std::string(row.mode) == "file") {
            FILE* file = fopen((directories.Shared() + "/mutex").c_str(), "we");
            ASSERT_NE(file, nullptr);
            fclose(file);
        } else {
            directories.OpenToEveryone();
        }
        LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "refused-start", row.mode);
        char expected[32];
        snprintf(expected, sizeof expected, "code 0x%08X null", row.code);
        EXPECT_EQ(run.Fact("refused"), expected);
        EXPECT_EQ(run.Fact("threads after-refusal"), "TraceLogger=0 TracePruner=0");
        EXPECT_EQ(run.Fact("descriptors-left"), "0");
        EXPECT_EQ(run.Fact("retry"), "code 0x00000000 non-null");
        EXPECT_NE(ReadFile(ReliabilityLogPath(directories)).find(" | after\n"), std::string::npos);
    }
}

TEST(FaultsTest, ChildrenInheritNoDescriptorOfTheLibrary) {
    // Every line rotates, so the copy to the backup is under way much of the time; engines are
    // built and destroyed over and over, opening lock files and directories.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=0\n"
        "TraceLog_FlushAfterEveryWrite=True\n"
        "TraceLog_WriteLogHeaderFooter=True\n");
    LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "descriptors", "200");
    // The descriptor left open on purpose shows that the children's listings see what is inherited.
    EXPECT_EQ(run.Fact("canary-seen"), "200") << run.Report();
    EXPECT_EQ(run.Fact("inherited"), "0") << run.Report();
}

}  // namespace
}  // namespace logwell_e2e
