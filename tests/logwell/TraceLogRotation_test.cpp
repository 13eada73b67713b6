// Tests of the two rotation modes and the numbered backups on real files: the text of the renamed
// backup and of the new log (exchanged for the old one in one step, or made the old way where the
// file system cannot), a path that always names a log while it rotates by rename, the backups kept,
// named and aged as documented, links and FIFOs planted at backup names never followed, and many
// processes rotating one log, where every line is found exactly once across the log and its
// backups, each process's lines in order (a line written into a file that another process had
// renamed away would stand out of order). Cases that need several writers run them in forked
// children (the test process has no other threads).
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/FileTestSupport.h"
#include "logwell/BackupNames.h"
#include "logwell/TraceLogFile.h"

namespace ox {
namespace logwell {
namespace {

using filetest::Exists;
using filetest::ModeOf;
using filetest::ReadAll;
using filetest::WriteAll;

const char* const kModes[] = {"copy-and-truncate", "rename"};

class TraceLogRotationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::setenv("OXPUBAPPDATADIR", root_.Path().c_str(), 1), 0);
        ASSERT_EQ(::setenv("OXKEMTMPSHAREDFILEDIR", (root_ / "shared").c_str(), 1), 0);
        ASSERT_EQ(::mkdir((root_ / "tracelogs").c_str(), 0777), 0);
        const std::string base =
            root_ / "tracelogs" + "/" + program_invocation_short_name + "_trace";
        log_ = base + ".log";
        backup_ = base + ".bak";
    }

    // The backup of the given age (0 the newest).
    std::string Backup(int age) const {
        return BackupName(kem::NarrowString(backup_.c_str()), age).CStr();
    }

    filetest::TempDir root_;
    std::string log_;
    std::string backup_;
};

// Writes `lines` lines "P<id> | <number> <ticket> payload" in holds of `perHold`. The ticket is
// drawn from *tickets (shared by every writer) while the line's hold is held, so that tickets grow
// in the order the lines reached the files.
void WriteNumbered(TraceLogFile& file, int id, int first, int lines, int perHold, int* tickets) {
    const std::string tag = "P" + std::to_string(id);
    for (int n = first; n < first + lines;) {
        TraceLogFileLock hold(file);
        for (int k = 0; k < perHold && n < first + lines; ++k, ++n) {
            const int ticket = __atomic_fetch_add(tickets, 1, __ATOMIC_SEQ_CST);
            char message[64];
            const int length = snprintf(message, sizeof message, "%06d %08d payload", n, ticket);
            file.WriteMessageLine(tag.c_str(), message, static_cast<size_t>(length));
        }
    }
}

// Reads numbered lines from files given oldest first. Every line must be whole, each writer's
// numbers must grow across the files, and so must the tickets of all writers together (a line that
// went into a file after another writer had rotated it away stands out). Returns each writer's
// count of lines.
std::map<int, int> ReadNumbered(const std::vector<std::string>& oldestFirst) {
    std::map<int, int> counts;
    std::map<int, int> last;
    int lastTicket = -1;
    for (const std::string& path : oldestFirst) {
        std::istringstream in(ReadAll(path));
        std::string line;
        while (std::getline(in, line)) {
            int writer = 0, number = 0, ticket = 0, consumed = 0;
            if (sscanf(line.c_str(), "P%d | %6d %8d payload%n", &writer, &number, &ticket,
                       &consumed) != 3 ||
                static_cast<size_t>(consumed) != line.size()) {
                ADD_FAILURE() << path << ": not a whole line: \"" << line << "\"";
                continue;
            }
            auto previous = last.find(writer);
            if (previous != last.end() && number <= previous->second) {
                ADD_FAILURE() << path << ": P" << writer << " " << number << " after "
                              << previous->second;
            }
            if (ticket <= lastTicket) {
                ADD_FAILURE() << path << ": ticket " << ticket << " after " << lastTicket;
            }
            lastTicket = ticket;
            last[writer] = number;
            ++counts[writer];
        }
    }
    return counts;
}

// The names in the log directory, sorted.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(TraceLogRotationTest, RenameMovesTheLogToTheBackupAndStartsANewOne) {
    // With the new log exchanged for the old in one step, and the old way where the file system
    // cannot exchange names: the same files either way.
    for (const bool exchangeRefused : {false, true}) {
        SCOPED_TRACE(exchangeRefused ? "renamed, then created" : "exchanged");
        kem::osdep::RefuseExchangesForTesting(exchangeRefused);
        filetest::UmaskScope mask(027);
        WriteAll(backup_, "an older backup\n");
        {
            TraceLogFile file;
            file.SetRotation(true, 1);
            file.Configure(true, 300, false);
            struct stat before;
            ASSERT_EQ(::stat(log_.c_str(), &before), 0);
            {
                TraceLogFileLock hold(file);
                file.WriteMessageLine("T", std::string(200, 'a').c_str(), 200);
                file.WriteMessageLine("T", std::string(200, 'b').c_str(), 200);  // the limit
                file.WriteMessageLine("T", "c", 1);
            }
            // The old log itself is the backup, ended by the footer; the new log begins with the
            // header.
            struct stat renamed;
            ASSERT_EQ(::stat(backup_.c_str(), &renamed), 0);
            EXPECT_EQ(renamed.st_ino, before.st_ino);
            EXPECT_EQ(file.LostWrites(), 0);
        }
        kem::osdep::RefuseExchangesForTesting(false);
        const std::string backup = ReadAll(backup_);
        EXPECT_NE(backup.find("T | " + std::string(200, 'b') + "\nLogwell shutting down at "),
                  std::string::npos);
        EXPECT_EQ(backup.find("an older backup"), std::string::npos);
        const std::string log = ReadAll(log_);
        EXPECT_EQ(log.rfind("\n===", 0), 0u) << log;
        EXPECT_NE(log.find("Logwell Started at "), std::string::npos);
        EXPECT_NE(log.find("T | c\nLogwell shutting down at "), std::string::npos);
        EXPECT_EQ(ModeOf(log_), 0640);  // 0666 less the umask, as at the first open
        // No new log is left behind under its temporary name.
        EXPECT_EQ(Entries(root_ / "tracelogs"), (std::vector<std::string>{backup_, log_}));
        ::unlink(log_.c_str());
        ::unlink(backup_.c_str());
    }
}

TEST_F(TraceLogRotationTest, RotationByRenameNeverLeavesThePathWithoutALog) {
    // A follower that opens the log by name must always find one there: a thread looks at the
    // path as fast as it can while the log rotates about two hundred times.
    TraceLogFile file;
    file.SetRotation(true, 3);
    file.Configure(true, 2000, false);
    std::atomic<bool> stop{false};
    long looks = 0, missing = 0, gaps = 0, files = 0;
    std::thread probe([&] {
        ino_t last = 0;
        bool present = true;
        while (!stop.load()) {
            struct stat info;
            const bool found = ::stat(log_.c_str(), &info) == 0;
            if (!found) {
                ++missing;
                gaps += present ? 1 : 0;
            } else if (info.st_ino != last) {
                last = info.st_ino;
                ++files;
            }
            present = found;
            ++looks;
        }
    });
    int tickets = 0;
    for (int batch = 0; batch < 400; ++batch) {
        WriteNumbered(file, 1, batch * 20, 20, 20, &tickets);
    }
    stop = true;
    probe.join();
    EXPECT_EQ(missing, 0) << looks << " looks, " << gaps << " times missing, " << files
                          << " files seen";
    EXPECT_GT(files, 10);  // the probe saw the rotations
    RecordProperty("looks", std::to_string(looks));
    RecordProperty("files_seen", std::to_string(files));
    // Nothing but the log and its backups stands in the directory.
    EXPECT_EQ(Entries(root_ / "tracelogs"),
              (std::vector<std::string>{Backup(0), Backup(1), Backup(2), log_}));
}

TEST_F(TraceLogRotationTest, BothModesKeepTheCountOfBackupsNewestFirst) {
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(kModes[byRename]);
        {
            TraceLogFile file;
            file.SetRotation(byRename, 3);
            file.Configure(false, 1000, false);
            // 340 lines of 34 bytes: 11 rotations at 1000 bytes.
            int tickets = 0;
            for (int rotation = 0; rotation < 10; ++rotation) {
                WriteNumbered(file, 1, rotation * 34, 34, 10, &tickets);
            }
        }
        EXPECT_FALSE(Exists(Backup(3)));
        // Nothing is lost from the oldest backup kept on, and the ages run oldest to newest.
        const std::map<int, int> counts = ReadNumbered({Backup(2), Backup(1), Backup(0), log_});
        EXPECT_GE(counts.at(1), 3 * 33);
        std::istringstream oldest(ReadAll(Backup(2)));
        std::string first;
        std::getline(oldest, first);
        EXPECT_EQ(counts.at(1), 340 - std::stoi(first.substr(5, 6)));
        for (int age = 0; age < 4; ++age) {
            ::unlink(Backup(age).c_str());
        }
        ::unlink(log_.c_str());
    }
}

TEST_F(TraceLogRotationTest, LinksAndFifosAtBackupNamesAreNeverFollowed) {
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(kModes[byRename]);
        const std::string victim = root_ / "victim";
        WriteAll(victim, "untouched\n");
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        ASSERT_EQ(::symlink(victim.c_str(), backup_.c_str()), 0);
        ASSERT_EQ(::mkfifo(Backup(1).c_str(), 0666), 0);
        ASSERT_EQ(::symlink(victim.c_str(), Backup(2).c_str()), 0);
        {
            TraceLogFile file;
            file.SetRotation(byRename, 3);
            file.Configure(false, 1000, false);
            // Opening the FIFO or writing through a link would hang or change the victim.
            int tickets = 0;
            for (int rotation = 0; rotation < 4; ++rotation) {
                WriteNumbered(file, 1, rotation * 34, 34, 10, &tickets);
            }
            EXPECT_EQ(file.LostWrites(), 0);
        }
        EXPECT_EQ(ReadAll(victim), "untouched\n");
        EXPECT_EQ(ModeOf(victim), 0600);
        // Four rotations pushed the planted entries out: only real backups are left.
        for (int age = 0; age < 3; ++age) {
            struct stat info;
            ASSERT_EQ(::lstat(Backup(age).c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode)) << Backup(age);
        }
        ReadNumbered({Backup(2), Backup(1), Backup(0), log_});
        for (int age = 0; age < 4; ++age) {
            ::unlink(Backup(age).c_str());
        }
        ::unlink(log_.c_str());
        ::unlink(victim.c_str());
    }
}

TEST_F(TraceLogRotationTest, EachLostLineIsNotedOnceAcrossRotations) {
    // Lines lost before the first rotation are noted in the header that opens the next section,
    // those lost after it in the one after that, and a section after which nothing was lost has
    // no note.
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(kModes[byRename]);
        {
            TraceLogFile file;
            file.SetRotation(byRename, 10);
            file.Configure(true, 1 << 20, false);
            for (const int lost : {40, 80, 0}) {
                TraceLogFileLock hold(file);
                file.AddLostWrites(lost);
                file.WriteMessageLine("T", "line", 4);
                file.Rotate();
            }
        }
        std::vector<long> notes;
        for (const std::string& path : {Backup(2), Backup(1), Backup(0), log_}) {
            std::istringstream in(ReadAll(path));
            std::string line;
            while (std::getline(in, line)) {
                long count = 0;
                if (sscanf(line.c_str(), "Note: %ld log writes previously lost", &count) == 1) {
                    notes.push_back(count);
                }
            }
            ::unlink(path.c_str());
        }
        EXPECT_EQ(notes, (std::vector<long>{40, 80}));
    }
}

TEST_F(TraceLogRotationTest, ManyProcessesRotateOneLogWithoutLosingOrMisplacingALine) {
    constexpr int kProcesses = 4;
    constexpr int kLines = 3000;
    // The tickets, shared with the children.
    void* shared =
        ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    int* tickets = static_cast<int*>(shared);
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(kModes[byRename]);
        *tickets = 0;
        std::vector<pid_t> children;
        for (int id = 0; id < kProcesses; ++id) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int code = 254;
                try {
                    TraceLogFile file;
                    // Enough backups that none is removed: every line must still be there.
                    file.SetRotation(byRename, 1000);
                    file.Configure(false, 4096, false);
                    WriteNumbered(file, id, 0, kLines, 25, tickets);
                    code = file.LostWrites() == 0 ? 0 : 1;
                } catch (...) {
                }
                ::_exit(code);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::vector<std::string> files;
        int backups = 0;
        while (Exists(Backup(backups))) {
            ++backups;
        }
        EXPECT_GT(backups, 20);
        EXPECT_LT(backups, 1000);
        for (int age = backups - 1; age >= 0; --age) {
            files.push_back(Backup(age));
        }
        files.push_back(log_);
        const std::map<int, int> counts = ReadNumbered(files);
        for (int id = 0; id < kProcesses; ++id) {
            EXPECT_EQ(counts.count(id) != 0 ? counts.at(id) : 0, kLines) << "P" << id;
        }
        for (const std::string& path : files) {
            ::unlink(path.c_str());
        }
    }
    ::munmap(shared, sizeof(int));
}

}  // namespace
}  // namespace logwell
}  // namespace ox
