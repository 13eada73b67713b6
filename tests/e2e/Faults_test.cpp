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
#include "kem/osdep/FileTestSupport.h"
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
        // A user below a directory it cannot write to: as root the client becomes user 65534
        // below a directory of root's, otherwise the directory is the user's own, mode 0555.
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

TEST(FaultsTest, AStartWhoseLogCannotExistFailsWithACodeOfItsOwn) {
    // <name>_trace.log has 10 bytes more than the name, <name>_logwell 8: a name of 246 bytes gives
    // a log name of 256, one more than a file system takes, while the lock file would still fit.
    struct Row {
        const char* rule;
        size_t nameLength;  // of a copy of the client; 0: the client as it is
        const char* mode;
    };
    const Row rows[] = {
        {"a log name of 256 bytes", 246, "as-is"},
        {"an application-data directory longer than PATH_MAX", 0, "long-appdata"},
        {"a shared directory longer than PATH_MAX", 0, "long-shared"},
        {"a log name of 255 bytes starts", 245, nullptr},
    };
    char refused[32];
    snprintf(refused, sizeof refused, "code 0x%08X null",
             ox::kem::exception::PathTooLong("").GetErrorCode());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        ClientDirectories directories;
        std::string program = LOGWELL_RELIABILITY_CLIENT_PROGRAM;
        const std::string name(row.nameLength, 'n');
        if (row.nameLength > 0) {
            program = directories.Root() + "/" + name;
            filetest::WriteAll(program, ReadFile(LOGWELL_RELIABILITY_CLIENT_PROGRAM));
            ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        }
        if (row.mode == nullptr) {
            ClientProcess client(directories, "client", program, {"writer", "0", "1"});
            const ClientRun run = client.Wait();
            ASSERT_EQ(run.exitStatus, 0) << run.Report();
            EXPECT_EQ(run.Fact("written"), "1") << run.Report();
            EXPECT_NE(ReadFile(directories.LogDirectory() + "/" + name + "_trace.log").find(" | "),
                      std::string::npos);
            continue;
        }
        ClientProcess client(directories, "client", program, {"refused-start", row.mode});
        const ClientRun run = client.Wait();
        ASSERT_EQ(run.exitStatus, 0) << run.Report();
        EXPECT_EQ(run.Fact("refused"), refused) << run.Report();
        EXPECT_EQ(run.Fact("retry"), refused) << run.Report();
        EXPECT_EQ(run.Fact("threads after-refusal"), "TraceLogger=0 TracePruner=0");
        EXPECT_EQ(run.Fact("descriptors-left"), "0") << run.Report();
        // Nothing was made: no log, and no lock file of a name that would fit.
        EXPECT_FALSE(filetest::Exists(directories.Shared() + "/mutex/" + name + "_logwell"));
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
    // A pipe left open without close-on-exec, as a test runner may leave descriptors to the
    // client: the client marks such descriptors close-on-exec before it loads the library, so any
    // descriptor its children list, whatever its kind, came from the library.
    int runnerPipe[2];
    ASSERT_EQ(pipe(runnerPipe), 0);
    const ClientRun run =
        RunReliabilityClient(directories, std::vector<std::string>{"descriptors", "200"});
    close(runnerPipe[0]);
    close(runnerPipe[1]);
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    // The descriptor left open on purpose shows that the children's listings see what is inherited.
    EXPECT_EQ(run.Fact("canary-seen"), "200") << run.Report();
    EXPECT_EQ(run.Fact("inherited"), "0") << run.Report();
}

}  // namespace
}  // namespace logwell_e2e
