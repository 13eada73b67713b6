// A hostile file system through the shared library: symbolic links planted in place of the lock
// file, of its "mutex" directory, of the log and of its backup are never followed (their targets
// are neither created, truncated, written nor re-moded) and the engine reports or counts the
// failure; lock files and directories get exactly their modes whatever the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"
#include "kem/osdep/PosixError.h"
#include "programs/NumberedMessages.h"

namespace logwell_e2e {
namespace {

using logwell_test_messages::MessageOfLine;
using logwell_test_messages::ParseNumbered;

constexpr const char* kPrecious = "precious contents\n";

// Something planted where the library keeps a file or directory: a symbolic link (to a file, to
// nothing, to a directory), or a FIFO, which would block a writer that opened it. ExpectUntouched
// checks that the link's target was neither created, written, truncated nor re-moded and, when
// nobody was to remove it, that the planted entry is still what was planted.
class Planted {
  public:
    enum Kind { kLinkToFile, kLinkToNothing, kLinkToDirectory, kFifo };
    Planted(const ClientDirectories& directories, Kind kind)
        : target_(directories.Root() + "/target"), kind_(kind) {
        if (kind == kLinkToFile) {
            FILE* file = fopen(target_.c_str(), "we");
            fputs(kPrecious, file);
            fclose(file);
            chmod(target_.c_str(), 0600);
        } else if (kind == kLinkToDirectory) {
            mkdir(target_.c_str(), 0700);
        }
    }
    void PlantAt(const std::string& path) {
        planted_ = path;
        if (kind_ == kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        } else {
            ASSERT_EQ(symlink(target_.c_str(), path.c_str()), 0) << path;
        }
    }
    void ExpectUntouched(bool plantedStays) const {
        struct stat info;
        if (plantedStays) {
            ASSERT_EQ(lstat(planted_.c_str(), &info), 0) << planted_;
            EXPECT_TRUE(kind_ == kFifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode))
                << planted_ << " was replaced";
        }
        const int found = lstat(target_.c_str(), &info);
        switch (kind_) {
            case kLinkToNothing:
            case kFifo:
                EXPECT_NE(found, 0) << "the link's target was created";
                break;
            case kLinkToFile:
                ASSERT_EQ(found, 0);
                EXPECT_EQ(info.st_mode & 07777, 0600u);
                EXPECT_EQ(ReadFile(target_), kPrecious);
                break;
            case kLinkToDirectory:
                ASSERT_EQ(found, 0);
                EXPECT_EQ(info.st_mode & 07777, 0700u);
                EXPECT_EQ(info.st_nlink, 2u) << "something was created in the target directory";
                break;
        }
    }

  private:
    std::string target_;
    std::string planted_;
    Kind kind_;
};

const char* KindName(Planted::Kind kind) {
    switch (kind) {
        case Planted::kLinkToFile:
            return "link to a file";
        case Planted::kLinkToNothing:
            return "link to nothing";
        case Planted::kLinkToDirectory:
            return "link to a directory";
        case Planted::kFifo:
            return "FIFO";
    }
    return "";
}

TEST(HostileFilesTest, LinkInPlaceOfTheLockFileOrItsDirectoryFailsTheStart) {
    struct Row {
        const char* mode;  // what the client removes before it tries again
        Planted::Kind target;
    };
    const Row rows[] = {
        {"lock-link", Planted::kLinkToFile},
        {"lock-link", Planted::kLinkToNothing},
        {"mutex-link", Planted::kLinkToDirectory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " to " + KindName(row.target));
        ClientDirectories directories("[Logwell]\nTraceLog_FlushAfterEveryWrite=True\n");
        Planted target(directories, row.target);
        if (std::string(row.mode) == "lock-link") {
            ASSERT_EQ(mkdir((directories.Shared() + "/mutex").c_str(), 0777), 0);
            target.PlantAt(ReliabilityLockPath(directories));
        } else {
            target.PlantAt(directories.Shared() + "/mutex");
        }
        LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "refused-start", row.mode);
        char expected[32];
        snprintf(expected, sizeof expected, "code 0x%08X null",
                 ox::kem::osdep::PosixError(ELOOP).GetErrorCode());
        EXPECT_EQ(run.Fact("refused"), expected);
        EXPECT_EQ(run.Fact("threads after-refusal"), "TraceLogger=0 TracePruner=0");
        EXPECT_EQ(run.Fact("descriptors-left"), "0");
        // With the link gone the engine starts.
        EXPECT_EQ(run.Fact("retry"), "code 0x00000000 non-null");
        target.ExpectUntouched(false);
    }
}

TEST(HostileFilesTest, LinkOrFifoInPlaceOfTheLogIsNeverOpenedAndItsWritesAreCounted) {
    for (Planted::Kind kind : {Planted::kLinkToFile, Planted::kLinkToNothing, Planted::kFifo}) {
        SCOPED_TRACE(KindName(kind));
        ClientDirectories directories(
            "[Logwell]\n"
            "TraceLog_WriteLogHeaderFooter=True\n"
            "TraceLog_FlushAfterEveryWrite=True\n"
            "TraceLog_MaxAllocatedBytes=4544\n"
            "TraceLogBufferFactory_BuffersToCache=8\n");
        Planted planted(directories, kind);
        planted.PlantAt(ReliabilityLogPath(directories));
        // The client logs 20 messages while the entry is there, then removes it and logs "after".
        LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "fault", "planted-log", "20");
        EXPECT_EQ(run.Fact("after-written"), "yes");
        planted.ExpectUntouched(false);
        const std::string log = directories.Snapshot("final");
        EXPECT_EQ(LastLostWritesNote(log), 20) << log;
        EXPECT_EQ(log.find(" | fault "), std::string::npos) << log;
    }
}

TEST(HostileFilesTest, LinkOrFifoInPlaceOfTheBackupIsNeverOpenedAndTheLossIsCounted) {
    for (Planted::Kind kind : {Planted::kLinkToFile, Planted::kFifo}) {
        SCOPED_TRACE(KindName(kind));
        ClientDirectories directories(
            "[Logwell]\n"
            "TraceLog_WriteLogHeaderFooter=True\n"
            "TraceLog_FlushAfterEveryWrite=True\n"
            "TraceLog_MaxFileSizeBytes=2000\n");
        Planted planted(directories, kind);
        planted.PlantAt(ReliabilityBackupPath(directories));
        // Rotations cannot copy: the log grows to twice its limit and is then emptied, its lines
        // counted as lost. The client logs one message at a time until that has happened.
        LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "backup-link");
        EXPECT_EQ(run.Fact("after-written"), "yes");
        const int emptiedAt = atoi(run.Fact("emptied-at").c_str());
        ASSERT_GT(emptiedAt, 0) << run.Report();
        planted.ExpectUntouched(true);

        // The messages that went with the emptied log are the ones missing from it now, and the
        // note says how many. (The client may see a line just before the rotation that empties
        // the log, and log one more.)
        const std::string log = directories.Snapshot("final");
        int present = 0;
        for (const std::string& line : SplitLines(log)) {
            const char* message = MessageOfLine(line);
            int source = -1, number = -1;
            if (message != nullptr && ParseNumbered("backup", message, &source, &number)) {
                EXPECT_GE(number, emptiedAt - 1)
                    << "an old message survived the emptying: " << line;
                ++present;
            }
        }
        EXPECT_EQ(LastLostWritesNote(log), emptiedAt + 1 - present) << log;
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(HostileFilesTest, LockFilesAndDirectoriesGetTheirModesWhateverTheUmask) {
    // Every line rotates, so the backup exists after the first. The client works under umask 077;
    // the shared directory and a second application-data directory do not exist before.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLog_MaxFileSizeBytes=1\n"
        "TraceLog_FlushAfterEveryWrite=True\n");
    const std::string shared = directories.Root() + "/modes-shared/a";
    const std::string appData = directories.Root() + "/modes-app/x/";
    LOGWELL_RUN_RELIABILITY_CLIENT(run, directories, "modes", shared, appData);
    EXPECT_EQ(run.Fact("logged"), "yes");
    const struct {
        std::string path;
        mode_t mode;
    } expected[] = {
        {directories.Root() + "/modes-shared", 01777},
        {shared, 01777},
        {shared + "/mutex", 01777},
        {shared + "/mutex/reliability_client_logwell", 0666},
        // The log is created as fopen would create it: 0666 less the umask.
        {ReliabilityLogPath(directories), 0600},
        {ReliabilityBackupPath(directories), 0644},
        {directories.Root() + "/modes-app", 01777},
        {appData, 01777},
    };
    for (const auto& entry : expected) {
        EXPECT_EQ(ModeOf(entry.path), entry.mode) << entry.path;
    }
}

}  // namespace
}  // namespace logwell_e2e
