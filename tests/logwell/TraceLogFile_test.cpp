// Tests of the trace log file on real files: the exact text of the file with and without header and
// footer, rotation to the backup, the lost-write count and its note after files that cannot be
// opened or flushed, planted links and other entries in the places of the log and the backup, a
// log deleted, replaced or renamed away while it is open, and two processes appending through the
// named mutex. Every case works in fresh temporary application-data and shared directories; cases
// that change process limits or need a second writer run in forked children (the test process has
// no other threads).
#include "logwell/TraceLogFile.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "support/EngineDirectories.h"

namespace ox {
namespace logwell {
namespace {

using filetest::Exists;
using filetest::ModeOf;
using filetest::ReadAll;
using filetest::WriteAll;

const std::string kSeparator(51, '=');
const std::string kHeader = "\n" + kSeparator + "\nLogwell Started at T\n";
const std::string kFooter = "Logwell shutting down at T\n" + kSeparator + "\n\n\n";

std::string Note(long count) {
    return "Note: " + std::to_string(count) +
           " log writes previously lost because of file error.\n";
}

// The file's text with the header's and footer's times (the locale's date and time) replaced by T.
std::string Normalized(std::string text) {
    for (const std::string lead : {"Logwell Started at ", "Logwell shutting down at "}) {
        for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
            const size_t start = at + lead.size();
            const size_t end = text.find('\n', start);
            text.replace(start, end == std::string::npos ? std::string::npos : end - start, "T");
        }
    }
    return text;
}

// A message line of exactly `length` bytes, its text made of `fill`.
std::string Line(size_t length, char fill = 'x') {
    return "T | " + std::string(length - 5, fill) + "\n";
}

// Writes one line through Printf, the way the writer formats a message.
void Write(TraceLogFile& file, const std::string& line) {
    const std::string text = line.substr(4, line.size() - 5);
    file.Printf("%s | %s\n", "T", text.c_str());
}

class TraceLogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logs_ = root_.LogDirectory();
        const std::string base = logs_ + "/" + program_invocation_short_name + "_trace";
        log_ = base + ".log";
        backup_ = base + ".bak";
    }

    std::string Log() const { return Normalized(ReadAll(log_)); }
    std::string Backup() const { return Normalized(ReadAll(backup_)); }

    logwell_test::EngineDirectories root_;
    logwell_test::EngineEnvironment environment_{root_};
    std::string logs_;
    std::string log_;
    std::string backup_;
};

TEST_F(TraceLogFileTest, BuildsPathsUnderTheLogDirectory) {
    TraceLogFile file;
    StatusRecord failed = {-1, nullptr, nullptr};
    file.BuildPaths(failed);
    EXPECT_EQ(failed.code, -1);
    EXPECT_TRUE(file.LogPath().IsEmpty());

    StatusRecord status = {0, nullptr, nullptr};
    file.BuildPaths(status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(kem::osdep::PathWideToNarrow(file.LogPath()).CStr(), log_);
    EXPECT_EQ(kem::osdep::PathWideToNarrow(file.BackupPath()).CStr(), backup_);
}

TEST_F(TraceLogFileTest, LogDirectoryCreatesOnlyTheDirectoriesAboveItSearchable) {
    filetest::UmaskScope mask(022);
    const std::string data = root_ / "a/b";
    ASSERT_EQ(::setenv("OXPUBAPPDATADIR", data.c_str(), 1), 0);
    kem::WideString directory;
    TraceLogFile::GetLogDirectory(directory);
    EXPECT_EQ(kem::osdep::PathWideToNarrow(directory).CStr(), data + "/tracelogs");
    EXPECT_EQ(ModeOf(root_ / "a"), 01777);
    EXPECT_EQ(ModeOf(data), 01777);
    EXPECT_FALSE(Exists(data + "/tracelogs"));
}

TEST_F(TraceLogFileTest, FileTextWithAndWithoutHeaderAndFooter) {
    for (const bool headerFooter : {false, true}) {
        SCOPED_TRACE(headerFooter ? "header and footer" : "plain");
        ::unlink(log_.c_str());
        for (int engine = 0; engine < 2; ++engine) {
            TraceLogFile file;
            file.Configure(headerFooter, 1 << 20, false);
            TraceLogFileLock hold(file);
            file.Printf("%s | %s\n", "T1", "first");
            file.WriteMessageLine("T2", "second", 6);
            file.WriteMessageLine("T2", "{ LOGGING OVERFLOW DETECTED }", 29);
        }
        const std::string lines = "T1 | first\nT2 | second\nT2 | { LOGGING OVERFLOW DETECTED }\n";
        const std::string session = headerFooter ? kHeader + lines + kFooter : lines;
        EXPECT_EQ(Log(), session + session);
    }
}

TEST_F(TraceLogFileTest, FastLineWriterMatchesTheFormat) {
    // Empty, ordinary, a whole block's text, and longer than the writer's own line buffer.
    const std::vector<std::string> messages = {"", "m", std::string(515, 'a'),
                                               std::string(3000, 'b')};
    std::string expected;
    {
        TraceLogFile file;
        file.Configure(false, INT64_MAX, false);
        TraceLogFileLock hold(file);
        for (const std::string& message : messages) {
            file.Printf("%s | %s\n", "12/18/26 19:05:32", message.c_str());
            file.WriteMessageLine("12/18/26 19:05:32", message.data(), message.size());
            const std::string line = "12/18/26 19:05:32 | " + message + "\n";
            expected += line + line;
        }
    }
    EXPECT_EQ(ReadAll(log_), expected);
}

TEST_F(TraceLogFileTest, RotatesAtTheLimitIntoABackupWithMode0644) {
    filetest::UmaskScope mask(077);
    WriteAll(backup_, "an older backup\n");
    ASSERT_EQ(::chmod(backup_.c_str(), 0600), 0);
    TraceLogFile file;
    file.Configure(true, 1000, false);
    const int64_t header = file.Size();
    ASSERT_GT(header, 0);
    const std::string first = Line(600, 'a');
    const std::string second = Line(600, 'b');  // crosses the limit
    const std::string third = Line(600, 'c');
    {
        TraceLogFileLock hold(file);
        Write(file, first);
        EXPECT_EQ(Backup(), "an older backup\n");
        Write(file, second);
        Write(file, third);
    }
    EXPECT_EQ(Backup(), kHeader + first + second + kFooter);
    EXPECT_EQ(ModeOf(backup_), 0644);
    EXPECT_EQ(Log(), kHeader + third);
    EXPECT_EQ(file.LostWrites(), 0);
}

TEST_F(TraceLogFileTest, LimitOfZeroOrLessRotatesAfterEveryLine) {
    for (const int64_t limit : {int64_t{0}, int64_t{-5}}) {
        SCOPED_TRACE(limit);
        TraceLogFile file;
        file.Configure(false, limit, false);
        TraceLogFileLock hold(file);
        Write(file, "T | A\n");
        EXPECT_EQ(ReadAll(backup_), "T | A\n");
        Write(file, "T | B\n");
        EXPECT_EQ(ReadAll(backup_), "T | B\n");
        EXPECT_EQ(ReadAll(log_), "");
    }
}

TEST_F(TraceLogFileTest, MeasuresLinesOfOtherWritersAtEveryHold) {
    TraceLogFile file;
    file.Configure(false, 100, false);
    const std::string other = Line(95, 'o');
    {
        // Appended by another process between two holds.
        std::ofstream out(log_, std::ios::binary | std::ios::app);
        out << other;
    }
    TraceLogFileLock hold(file);
    Write(file, Line(10));
    EXPECT_EQ(ReadAll(backup_), other + Line(10));
    EXPECT_EQ(ReadAll(log_), "");
}

// What happens to the log between two holds, and what the path holds after the second batch.
struct PathChange {
    const char* name;
    void (*change)(const std::string& log, const std::string& aside);
    const char* logAfter;    // before the second batch's lines
    const char* asideAfter;  // the file beside the log afterwards, nullptr when there is none
    int32_t lost;
};

const PathChange kPathChanges[] = {
    {"deleted",
     [](const std::string& log, const std::string&) { ASSERT_EQ(::unlink(log.c_str()), 0); }, "",
     nullptr, 0},
    {"replaced by another file",
     [](const std::string& log, const std::string& aside) {
         WriteAll(aside, "T | other\n");
         ASSERT_EQ(::rename(aside.c_str(), log.c_str()), 0);
     },
     "T | other\n", nullptr, 0},
    {"replaced by a link",
     [](const std::string& log, const std::string& aside) {
         WriteAll(aside, "precious\n");
         ASSERT_EQ(::unlink(log.c_str()), 0);
         ASSERT_EQ(::symlink(aside.c_str(), log.c_str()), 0);
     },
     nullptr, "precious\n", 2},
};

TEST_F(TraceLogFileTest, ALogDeletedOrReplacedBetweenHoldsIsOpenedAgainAtItsPath) {
    for (const PathChange& c : kPathChanges) {
        SCOPED_TRACE(c.name);
        const std::string aside = root_ / "aside";
        {
            TraceLogFile file;
            file.Configure(false, 1 << 20, false);
            {
                TraceLogFileLock hold(file);
                Write(file, "T | first\n");
            }
            c.change(log_, aside);
            {
                TraceLogFileLock hold(file);
                Write(file, "T | second\n");
                Write(file, "T | third\n");
            }
            // A link in the log's place is never written through: the lines are counted instead.
            EXPECT_EQ(file.LostWrites(), c.lost);
        }
        if (c.logAfter != nullptr) {
            EXPECT_EQ(ReadAll(log_), std::string(c.logAfter) + "T | second\nT | third\n");
        }
        if (c.asideAfter != nullptr) {
            EXPECT_EQ(ReadAll(aside), c.asideAfter);
        }
        ::unlink(log_.c_str());
        ::unlink(aside.c_str());
    }
}

TEST_F(TraceLogFileTest, ALogRenamedAwayIsLeftWithinASecond) {
    // The renamed file keeps its name elsewhere, so only a look at the path shows the change, and
    // the path is looked at no more than once a second: lines go on into the renamed file until
    // then, and afterwards into a new log at the path, each line whole in one of the two.
    const std::string aside = root_ / "aside";
    TraceLogFile file;
    file.Configure(false, 1 << 20, false);
    {
        TraceLogFileLock hold(file);
        Write(file, "T | first\n");
    }
    ASSERT_EQ(::rename(log_.c_str(), aside.c_str()), 0);
    int written = 0;
    for (const time_t deadline = time(nullptr) + 30; !Exists(log_) && time(nullptr) < deadline;) {
        TraceLogFileLock hold(file);
        Write(file, "T | " + std::to_string(written++) + "\n");
        ::usleep(1000);
    }
    ASSERT_TRUE(Exists(log_));
    std::string expected = "T | first\n";
    for (int i = 0; i < written; ++i) {
        expected += "T | " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(ReadAll(aside) + ReadAll(log_), expected);
    EXPECT_EQ(ReadAll(log_), "T | " + std::to_string(written - 1) + "\n");
    EXPECT_EQ(file.LostWrites(), 0);
}

TEST_F(TraceLogFileTest, EndsALineThatAnotherWriterLeftUnfinished) {
    // What a process killed in the middle of its batch leaves: the beginning of a line, found by
    // the next engine's start (here with the header on, whose note counts the line it was) or,
    // while an engine runs, by its next hold (here with the header off).
    const std::string piece = "T | the beginning of a li";
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at the start" : "at a hold");
        WriteAll(log_, atStart ? piece : "");
        {
            TraceLogFile file;
            file.Configure(atStart, INT64_MAX, false);
            if (!atStart) {
                {
                    TraceLogFileLock hold(file);  // nothing written: nothing learnt of the end
                }
                WriteAll(log_, piece);
            }
            {
                TraceLogFileLock hold(file);
                Write(file, Line(10));
            }
            {
                // A log that ends with a line feed gets nothing more.
                TraceLogFileLock hold(file);
                Write(file, Line(12));
            }
            if (!atStart) {
                EXPECT_EQ(file.LostWrites(), 1);
            }
        }
        const std::string lines = Line(10) + Line(12);
        EXPECT_EQ(Log(), atStart ? piece + "\n" + kHeader + Note(1) + lines + kFooter
                                 : piece + "\n" + lines);
    }
}

TEST_F(TraceLogFileTest, FlushAfterEveryWritePutsEachLineInTheFileAtOnce) {
    TraceLogFile file;
    file.Configure(false, INT64_MAX, true);
    TraceLogFileLock hold(file);
    Write(file, "T | now\n");
    EXPECT_EQ(ReadAll(log_), "T | now\n");
}

// Something in the way of the log, and how to take it away again.
struct OpenFault {
    const char* name;
    void (*plant)(const std::string& log, const std::string& victim);
    void (*remove)(const std::string& log);
    bool victimExists;  // a planted link points at an existing file that must stay unchanged
};

const OpenFault kOpenFaults[] = {
    {"a directory in the log's place",
     [](const std::string& log, const std::string&) { ASSERT_EQ(::mkdir(log.c_str(), 0777), 0); },
     [](const std::string& log) { ASSERT_EQ(::rmdir(log.c_str()), 0); }, false},
    {"no tracelogs directory",
     [](const std::string& log, const std::string&) {
         ASSERT_EQ(::rmdir(log.substr(0, log.rfind('/')).c_str()), 0);
     },
     [](const std::string& log) {
         ASSERT_EQ(::mkdir(log.substr(0, log.rfind('/')).c_str(), 0777), 0);
     },
     false},
    {"a FIFO in the log's place",
     [](const std::string& log, const std::string&) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); },
     [](const std::string& log) { ASSERT_EQ(::unlink(log.c_str()), 0); }, false},
    {"a link to a file that does not exist",
     [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
     },
     [](const std::string& log) { ASSERT_EQ(::unlink(log.c_str()), 0); }, false},
    {"a link to another file",
     [](const std::string& log, const std::string& victim) {
         WriteAll(victim, "precious\n");
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
     },
     [](const std::string& log) { ASSERT_EQ(::unlink(log.c_str()), 0); }, true},
};

TEST_F(TraceLogFileTest, CountsWritesWhileTheLogCannotBeOpenedAndNotesThemAfterwards) {
    for (const OpenFault& fault : kOpenFaults) {
        for (const bool headerFooter : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (headerFooter ? ", header on" : ", header off"));
            const std::string victim = root_ / "victim";
            fault.plant(log_, victim);
            {
                TraceLogFile file;
                file.Configure(headerFooter, 1 << 20, false);
                EXPECT_FALSE(file.IsOpen());
                {
                    TraceLogFileLock hold(file);
                    for (int i = 0; i < 3; ++i) {
                        Write(file, "T | lost\n");
                    }
                }
                EXPECT_EQ(file.LostWrites(), 3);
                fault.remove(log_);
                TraceLogFileLock hold(file);
                Write(file, "T | ok\n");
                EXPECT_EQ(file.LostWrites(), 0);
            }
            EXPECT_EQ(Log(), headerFooter ? kHeader + Note(3) + "T | ok\n" + kFooter : "T | ok\n");
            if (fault.victimExists) {
                EXPECT_EQ(ReadAll(victim), "precious\n");
            } else {
                EXPECT_FALSE(Exists(victim));
            }
            ::unlink(victim.c_str());
            ::unlink(log_.c_str());
        }
    }
}

TEST_F(TraceLogFileTest, LostCountSaturatesAndAReopenWithHeaderCarriesIt) {
    {
        TraceLogFile file;
        file.Configure(true, 1 << 20, false);
        file.AddLostWrites(INT64_MAX);
        file.AddLostWrites(5);
        EXPECT_EQ(file.LostWrites(), INT32_MAX);
        TraceLogFileLock hold(file);
        file.Close(false);
        file.Open(true);
        EXPECT_EQ(file.LostWrites(), 0);
    }
    EXPECT_EQ(Log(), kHeader + kHeader + Note(INT32_MAX) + kFooter);
}

// Exit codes of the file-size-limit child: 0 when every step saw the expected count.
int WriteAcrossAFileSizeLimit(const std::string& log) {
    ::signal(SIGXFSZ, SIG_IGN);
    TraceLogFile file;
    file.Configure(true, 1 << 20, false);
    {
        TraceLogFileLock hold(file);
        Write(file, "T | before\n");
    }
    struct stat info;
    struct rlimit original;
    if (::stat(log.c_str(), &info) != 0 || ::getrlimit(RLIMIT_FSIZE, &original) != 0) {
        return 10;
    }
    struct rlimit limited = original;
    limited.rlim_cur = static_cast<rlim_t>(info.st_size);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        return 11;
    }
    {
        // The lines fit the stream's buffer; the failure shows only when the hold flushes.
        TraceLogFileLock hold(file);
        Write(file, "T | lost 1\n");
        Write(file, "T | lost 2\n");
    }
    if (file.LostWrites() != 2 || file.IsOpen()) {
        return 12;
    }
    {
        // Reopened with a header whose note never reaches the file: its count stays lost.
        TraceLogFileLock hold(file);
        Write(file, "T | lost 3\n");
    }
    if (file.LostWrites() != 3) {
        return 13;
    }
    if (::setrlimit(RLIMIT_FSIZE, &original) != 0) {
        return 14;
    }
    TraceLogFileLock hold(file);
    Write(file, "T | after\n");
    return 0;
}

TEST_F(TraceLogFileTest, CountsLinesLostWhenOnlyTheFlushFails) {
    EXPECT_EQ(filetest::RunInChild([&] { return WriteAcrossAFileSizeLimit(log_); }), 0);
    EXPECT_EQ(Log(), kHeader + "T | before\n" + kHeader + Note(3) + "T | after\n" + kFooter);
}

// Something in the way of the backup.
struct BackupFault {
    const char* name;
    void (*plant)(const std::string& backup, const std::string& victim);
};

const BackupFault kBackupFaults[] = {
    {"a directory in the backup's place",
     [](const std::string& backup, const std::string&) {
         ASSERT_EQ(::mkdir(backup.c_str(), 0777), 0);
     }},
    {"a link in the backup's place",
     [](const std::string& backup, const std::string& victim) {
         WriteAll(victim, "precious\n");
         ASSERT_EQ(::symlink(victim.c_str(), backup.c_str()), 0);
     }},
};

void RemoveEntry(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        ASSERT_EQ(::rmdir(path.c_str()), 0);
    }
}

TEST_F(TraceLogFileTest, FailedCopyKeepsTheLogAndRetriesOncePerHold) {
    for (const BackupFault& fault : kBackupFaults) {
        SCOPED_TRACE(fault.name);
        const std::string victim = root_ / "victim";
        fault.plant(backup_, victim);
        {
            TraceLogFile file;
            file.Configure(true, 1000, false);
            const std::string reaching = Line(static_cast<size_t>(1000 - file.Size()), 'a');
            const std::string small = Line(20, 'b');
            {
                // The copy fails: the log keeps its lines, the footer of the attempt is followed
                // by a header, and the rest of the hold does not try again.
                TraceLogFileLock hold(file);
                Write(file, reaching);
                Write(file, small);
            }
            std::string kept = kHeader + reaching + kFooter + kHeader + small;
            EXPECT_EQ(Log(), kept);
            {
                TraceLogFileLock hold(file);  // the next hold tries once more
                Write(file, small);
            }
            kept += small + kFooter + kHeader;
            EXPECT_EQ(Log(), kept);
            if (Exists(victim)) {
                EXPECT_EQ(ReadAll(victim), "precious\n");
            }

            RemoveEntry(backup_);
            {
                TraceLogFileLock hold(file);
                Write(file, small);
            }
            EXPECT_EQ(Backup(), kept + small + kFooter);
            EXPECT_EQ(ModeOf(backup_), 0644);
            EXPECT_EQ(Log(), kHeader);

            // Past twice the limit the log is emptied without a backup, and what this process
            // wrote since the last complete copy is counted as lost.
            ASSERT_EQ(::unlink(backup_.c_str()), 0);
            fault.plant(backup_, victim);
            TraceLogFileLock hold(file);
            Write(file, small);
            Write(file, Line(static_cast<size_t>(2000 - file.Size()), 'c'));
            // Carried from now on by the note of the header that opens the emptied log.
            EXPECT_EQ(file.LostWrites(), 0);
        }
        EXPECT_EQ(Log(), kHeader + Note(2) + kFooter);
        RemoveEntry(backup_);
        ::unlink(victim.c_str());
        ::unlink(log_.c_str());
    }
}

constexpr char kPayload[] = "payload payload payload payload payload";

// Writes `lines` numbered lines "P<id> | <number> <payload>" in holds of 50.
int WriteNumberedLines(int id, int lines, int64_t limit) {
    TraceLogFile file;
    file.Configure(false, limit, false);
    const std::string tag = "P" + std::to_string(id);
    for (int n = 0; n < lines;) {
        TraceLogFileLock hold(file);
        for (int k = 0; k < 50 && n < lines; ++k, ++n) {
            char message[64];
            const int length = snprintf(message, sizeof message, "%06d %s", n, kPayload);
            file.WriteMessageLine(tag.c_str(), message, static_cast<size_t>(length));
        }
    }
    return file.LostWrites() == 0 ? 0 : 1;
}

// Checks that every line is complete and that each writer's numbers only grow; adds each writer's
// lines to counts.
void ExpectWholeOrderedLines(const std::string& text, int counts[2]) {
    int last[2] = {-1, -1};
    std::istringstream in(text);
    std::string current;
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    while (std::getline(in, current)) {
        int writer = 0;
        int number = 0;
        int consumed = 0;
        ASSERT_EQ(sscanf(current.c_str(), "P%1d | %6d %n", &writer, &number, &consumed), 2)
            << current;
        ASSERT_TRUE(writer == 1 || writer == 2) << current;
        ASSERT_EQ(current.substr(static_cast<size_t>(consumed)), kPayload) << current;
        EXPECT_GT(number, last[writer - 1]);
        last[writer - 1] = number;
        ++counts[writer - 1];
    }
}

TEST_F(TraceLogFileTest, TwoProcessesAppendWholeLinesThroughTheNamedMutex) {
    constexpr int kLines = 2000;
    for (const int64_t limit : {int64_t{1} << 40, int64_t{4096}}) {
        SCOPED_TRACE(limit);
        pid_t children[2];
        for (int id = 1; id <= 2; ++id) {
            children[id - 1] = ::fork();
            ASSERT_GE(children[id - 1], 0);
            if (children[id - 1] == 0) {
                int code = 254;
                try {
                    code = WriteNumberedLines(id, kLines, limit);
                } catch (...) {
                }
                ::_exit(code);
            }
        }
        for (const pid_t child : children) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        int counts[2] = {0, 0};
        ExpectWholeOrderedLines(ReadAll(log_), counts);
        if (limit > (int64_t{1} << 30)) {
            EXPECT_EQ(counts[0], kLines);
            EXPECT_EQ(counts[1], kLines);
        } else {
            int backupCounts[2] = {0, 0};
            ExpectWholeOrderedLines(ReadAll(backup_), backupCounts);
            EXPECT_GT(backupCounts[0] + backupCounts[1], 0);
        }
        ::unlink(log_.c_str());
        ::unlink(backup_.c_str());
    }
}

}  // namespace
}  // namespace logwell
}  // namespace ox
