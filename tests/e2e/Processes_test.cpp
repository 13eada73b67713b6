// Many processes of one executable writing one trace log through the shared library: no line torn
// or lost, each process's lines in its own order, rotations seen by every process at its next
// batch, and writers that go on when a process dies with SIGKILL, also while it holds the log's
// cross-process lock.
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"
#include "programs/NumberedMessages.h"

namespace logwell_e2e {
namespace {

using logwell_test_messages::MessageOfLine;
using logwell_test_messages::NumberedText;
using logwell_test_messages::ParseNumbered;
using logwell_test_messages::ParsePadded;

constexpr int kProcesses = 4;
constexpr int kMessagesPerProcess = 20000;

std::vector<std::unique_ptr<ClientProcess>> StartWriters(const ClientDirectories& directories,
                                                         int processes, int messages) {
    std::vector<std::unique_ptr<ClientProcess>> writers;
    for (int p = 0; p < processes; ++p) {
        writers.push_back(
            StartReliabilityClient(directories, "writer" + std::to_string(p),
                                   {"writer", std::to_string(p), std::to_string(messages)}));
    }
    return writers;
}

void ExpectAllWritten(std::vector<std::unique_ptr<ClientProcess>>& writers, int messages) {
    for (auto& writer : writers) {
        const ClientRun run = writer->Wait();
        EXPECT_EQ(run.exitStatus, 0) << run.Report();
        EXPECT_EQ(run.Fact("written"), std::to_string(messages)) << run.Report();
    }
}

// What a look at the log (and its backup) found.
struct Reading {
    std::map<int, std::vector<int>> numbers;  // process -> its message numbers, in file order
    long messages = 0;
    long badLines = 0;             // neither a complete message nor a header or footer line
    bool endsWithLineFeed = true;  // empty, or the last byte is a line feed
    std::string firstBad;
};

void Read(const std::string& text, Reading* reading) {
    reading->endsWithLineFeed = reading->endsWithLineFeed && (text.empty() || text.back() == '\n');
    for (const std::string& line : SplitLines(text)) {
        const char* message = MessageOfLine(line);
        int process = -1, number = -1;
        if (message != nullptr && ParseNumbered("proc", message, &process, &number)) {
            reading->numbers[process].push_back(number);
            ++reading->messages;
        } else if (!IsHeaderOrFooterLine(line)) {
            if (reading->badLines++ == 0) {
                reading->firstBad = line;
            }
        }
    }
}

// Numbers that do not rise within one process's lines.
long OutOfOrder(const Reading& reading) {
    long count = 0;
    for (const auto& entry : reading.numbers) {
        for (size_t i = 1; i < entry.second.size(); ++i) {
            count += entry.second[i] <= entry.second[i - 1] ? 1 : 0;
        }
    }
    return count;
}

TEST(ProcessesTest, FourProcessesShareOneLogWithoutLossOrTornLines) {
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    auto writers = StartWriters(directories, kProcesses, kMessagesPerProcess);
    ExpectAllWritten(writers, kMessagesPerProcess);

    Reading reading;
    Read(ReadFile(ReliabilityLogPath(directories)), &reading);
    EXPECT_TRUE(reading.endsWithLineFeed);
    EXPECT_EQ(reading.badLines, 0) << reading.firstBad;
    ASSERT_EQ(reading.numbers.size(), static_cast<size_t>(kProcesses));
    for (const auto& entry : reading.numbers) {
        // Every message of the process, once, in its order.
        ASSERT_EQ(entry.second.size(), static_cast<size_t>(kMessagesPerProcess)) << entry.first;
        for (int n = 0; n < kMessagesPerProcess; ++n) {
            ASSERT_EQ(entry.second[n], n) << "process " << entry.first;
        }
    }
    RecordProperty("messages", std::to_string(reading.messages));
}

// Holds the log's cross-process lock for a scope, like one more process of the executable.
class LogLockHold {
  public:
    explicit LogLockHold(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~LogLockHold() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_;
};

TEST(ProcessesTest, RotationsBySmallLimitKeepCompleteLinesAndAreSeenByEveryProcess) {
    constexpr long kLimit = 20000;
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=20000\n"
        "TraceLog_WriteLogHeaderFooter=True\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    auto writers = StartWriters(directories, kProcesses, kMessagesPerProcess);

    // While the writers run, look at both files between batches, under the log's own lock. Each
    // process measures the file at the start of its batch, so the log is always below the limit
    // (but for the start and end lines of the engines, which do not rotate), and a backup always
    // comes from a log that had reached the limit: a process that missed another's rotation would
    // rotate a short log, one that missed another's lines would let the log grow past the limit.
    constexpr long kSlack = 1000;  // headers and footers of the four engines, and the last line
    long looks = 0, rotationsSeen = 0, faults = 0;
    std::string lastBackupStart, firstFault;
    auto look = [&](bool final) {
        LogLockHold hold(ReliabilityLockPath(directories));
        if (!hold.Held()) {
            return;  // no engine has made the lock file yet
        }
        const std::string log = ReadFile(ReliabilityLogPath(directories));
        const std::string backup = ReadFile(ReliabilityBackupPath(directories));
        Reading reading;
        Read(backup, &reading);
        Read(log, &reading);
        ++looks;
        std::string fault;
        if (!reading.endsWithLineFeed || reading.badLines != 0) {
            fault = "incomplete line: " + reading.firstBad;
        } else if (OutOfOrder(reading) != 0) {
            fault = "lines out of order";
        } else if (static_cast<long>(log.size()) >= kLimit + (final ? kSlack : kSlack / 2)) {
            fault = "log of " + std::to_string(log.size()) + " bytes";
        } else if (!backup.empty() && (static_cast<long>(backup.size()) < kLimit ||
                                       static_cast<long>(backup.size()) >= kLimit + kSlack)) {
            fault = "backup of " + std::to_string(backup.size()) + " bytes";
        }
        if (!fault.empty() && faults++ == 0) {
            firstFault = fault;
        }
        // A new backup starts with other messages than the last one seen.
        const size_t first = backup.find(" | proc ");
        const std::string backupStart =
            first == std::string::npos ? ""
                                       : backup.substr(first, backup.find('\n', first) - first);
        if (!backupStart.empty() && backupStart != lastBackupStart) {
            ++rotationsSeen;
            lastBackupStart = backupStart;
        }
    };
    bool running = true;
    while (running) {
        running = false;
        for (auto& writer : writers) {
            running = running || !writer->Exited();
        }
        look(false);
        sched_yield();
    }
    ExpectAllWritten(writers, kMessagesPerProcess);
    look(true);
    EXPECT_EQ(faults, 0) << "first: " << firstFault;
    RecordProperty("looks", std::to_string(looks));
    RecordProperty("rotations_seen", std::to_string(rotationsSeen));
    // How many rotations the run made, from the bytes of all message lines (the time text as in
    // the backup's first message line).
    const std::string backup = ReadFile(ReliabilityBackupPath(directories));
    const size_t message = backup.find(" | proc ");
    ASSERT_NE(message, std::string::npos);
    const size_t timeText = message - (backup.rfind('\n', message) + 1);
    long bytes = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int n = 0; n < kMessagesPerProcess; ++n) {
            bytes += static_cast<long>(timeText + 3 + NumberedText("proc", p, n).size() + 1);
        }
    }
    RecordProperty("rotations", std::to_string(bytes / kLimit));
}

// The same through the library with rotation by rename configured in logwell.ini and enough
// backups that none is removed: read oldest first, the backups and the log hold every message of
// every process once and in order, and the backups are numbered without a gap.
TEST(ProcessesTest, RotationByRenameKeepsEveryLineAcrossNumberedBackups) {
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=20000\n"
        "TraceLog_RotateByRename=True\n"
        "TraceLog_BackupCount=100000\n"
        "TraceLog_WriteLogHeaderFooter=True\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    constexpr int kMessages = 5000;
    auto writers = StartWriters(directories, kProcesses, kMessages);
    ExpectAllWritten(writers, kMessages);

    const std::string newest = ReliabilityBackupPath(directories);
    std::vector<std::string> oldestFirst;
    for (int age = 0;; ++age) {
        const std::string path = age == 0 ? newest : newest + "." + std::to_string(age);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            break;
        }
        EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
        oldestFirst.insert(oldestFirst.begin(), path);
    }
    // About 2.5 MB of lines at 20000 bytes a file.
    EXPECT_GT(oldestFirst.size(), 50u);
    oldestFirst.push_back(ReliabilityLogPath(directories));
    Reading reading;
    for (const std::string& path : oldestFirst) {
        Read(ReadFile(path), &reading);
    }
    EXPECT_TRUE(reading.endsWithLineFeed);
    EXPECT_EQ(reading.badLines, 0) << reading.firstBad;
    EXPECT_EQ(OutOfOrder(reading), 0);
    ASSERT_EQ(reading.numbers.size(), static_cast<size_t>(kProcesses));
    for (const auto& entry : reading.numbers) {
        EXPECT_EQ(entry.second.size(), static_cast<size_t>(kMessages)) << entry.first;
    }
}

TEST(ProcessesTest, WritersGoOnAfterTheHolderOfTheLogLockIsKilled) {
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    const std::string gate = directories.Root() + "/gate";
    // Two writers whose engines run, then a process that takes the log's lock and keeps it, then
    // a third writer, whose engine starts while the lock is held.
    std::vector<std::unique_ptr<ClientProcess>> writers;
    for (int p = 0; p < 2; ++p) {
        writers.push_back(StartReliabilityClient(directories, "writer" + std::to_string(p),
                                                 {"writer", std::to_string(p), "2000", gate}));
        ASSERT_TRUE(writers.back()->WaitForFact("started")) << writers.back()->Result().Report();
    }
    auto holder = StartReliabilityClient(directories, "holder", {"hold-lock"});
    ASSERT_TRUE(holder->WaitForFact("holding")) << holder->Result().Report();
    writers.push_back(StartReliabilityClient(directories, "writer2", {"writer", "2", "2000"}));
    FILE* opened = fopen(gate.c_str(), "we");
    ASSERT_NE(opened, nullptr);
    fclose(opened);
    // All three fill every block while their writer threads wait for the lock.
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->WaitForFact("stalled")) << writer->Result().Report();
    }
    holder->Kill();
    ExpectAllWritten(writers, 2000);
    Reading reading;
    Read(ReadFile(ReliabilityLogPath(directories)), &reading);
    EXPECT_EQ(reading.badLines, 0) << reading.firstBad;
    EXPECT_EQ(reading.messages, 6000);
    EXPECT_EQ(OutOfOrder(reading), 0);
}

TEST(ProcessesTest, ProcessesKilledWhileWritingDoNotStopOrTearTheOthers) {
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    auto survivors = StartWriters(directories, 1, kMessagesPerProcess);
    // Writers without end, each killed once it has logged for a while; most of the time their
    // writer thread is inside a batch, holding the lock.
    constexpr int kKills = 5;
    for (int k = 0; k < kKills; ++k) {
        auto victim = StartReliabilityClient(directories, "victim" + std::to_string(k),
                                             {"writer", std::to_string(10 + k), "0"});
        ASSERT_TRUE(victim->WaitForFact("progress " + std::to_string(500 * (k + 1))))
            << victim->Result().Report();
        victim->Kill();
    }
    ExpectAllWritten(survivors, kMessagesPerProcess);

    // Every line of the survivor is there whole and in order, also right after a victim's death.
    const std::string log = ReadFile(ReliabilityLogPath(directories));
    Reading reading;
    Read(log, &reading);
    const std::vector<int>& mine = reading.numbers[0];
    ASSERT_EQ(mine.size(), static_cast<size_t>(kMessagesPerProcess)) << reading.firstBad;
    for (int n = 0; n < kMessagesPerProcess; ++n) {
        ASSERT_EQ(mine[n], n);
    }
    EXPECT_EQ(OutOfOrder(reading), 0);
    // A victim killed in the middle of writing its batch may leave the beginning of a line, which
    // then ends there: at most one such piece per kill, none of the survivor's.
    EXPECT_LE(reading.badLines, kKills) << reading.firstBad;
    for (const std::string& line : SplitLines(log)) {
        EXPECT_TRUE(line.find("proc s00 ") == std::string::npos ||
                    MessageOfLine(line) == line.c_str() + line.find("proc s00 "))
            << line;
    }
    RecordProperty("kills", std::to_string(kKills));
    RecordProperty("pieces_left_by_kills", std::to_string(reading.badLines));
}

TEST(ProcessesTest, WritersKilledInTheMiddleOfBigBatchesLeaveNoLineGlued) {
    // Batches of up to 500 lines of 400 bytes, written 64 KiB at a time: a writer killed while it
    // writes leaves the beginning of a line, which the next process ends with a line feed before
    // its own lines instead of writing them onto it. Headers are off, so that no header's empty
    // line ends such a piece by chance.
    constexpr size_t kLength = 400;
    constexpr int kKills = 60;
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=2000000000\n"
        "TraceLogThread_MaxMessagesPerYield=500\n"
        "TraceLogThread_QueuedMessagesThreshold=500\n"
        "TraceLogThread_FlushTimerSecs=1\n");
    // One writer lives through every kill (its holds follow the victims' deaths); each victim's
    // start follows the death of the one before; a last writer starts after the last kill.
    auto survivor = StartReliabilityClient(directories, "survivor",
                                           {"bulk-writer", "0", "30000", std::to_string(kLength)});
    for (int k = 0; k < kKills; ++k) {
        auto victim = StartReliabilityClient(
            directories, "victim" + std::to_string(k),
            {"bulk-writer", std::to_string(10 + k), "0", std::to_string(kLength)});
        ASSERT_TRUE(victim->WaitForFact("progress 3000")) << victim->Result().Report();
        victim->Kill();
    }
    const ClientRun last =
        RunReliabilityClient(directories, {"bulk-writer", "1", "1000", std::to_string(kLength)});
    EXPECT_EQ(last.Fact("written"), "1000") << last.Report();
    const ClientRun survived = survivor->Wait();
    EXPECT_EQ(survived.Fact("written"), "30000") << survived.Report();

    long glued = 0;   // lines that hold a second time stamp
    long pieces = 0;  // beginnings of lines that a kill left
    std::map<int, int> next;
    std::string firstGlued;
    for (const std::string& line : SplitLines(ReadFile(ReliabilityLogPath(directories)))) {
        // A later start writes what a victim had queued, after a note of its own.
        if (line.compare(0, 6, "Note: ") == 0 &&
            line.find(" lines recovered from process ") != std::string::npos) {
            continue;
        }
        const char* message = MessageOfLine(line);
        int source = -1, number = -1;
        if (message != nullptr && ParsePadded("bulk", message, kLength, &source, &number)) {
            // The two writers that were never killed lose nothing and keep their order.
            if (source < 10) {
                EXPECT_EQ(number, next[source]) << "source " << source;
                next[source] = number + 1;
            }
            continue;
        }
        if (message != nullptr && strstr(message, " | ") != nullptr) {
            if (glued++ == 0) {
                firstGlued = line;
            }
        } else {
            ++pieces;
        }
    }
    EXPECT_EQ(glued, 0) << firstGlued.substr(0, 200);
    EXPECT_LE(pieces, kKills);
    EXPECT_EQ(next[0], 30000);
    EXPECT_EQ(next[1], 1000);
    RecordProperty("kills", std::to_string(kKills));
    RecordProperty("glued", std::to_string(glued));
    RecordProperty("pieces", std::to_string(pieces));
}

}  // namespace
}  // namespace logwell_e2e
