// Tests of the regular-file-only read open and of the ownership rule: what each kind of entry
// gives, that a symbolic link is refused only when links are not followed, what the descriptor
// reports, that every descriptor is closed again, and the table of owners and modes that are
// trusted.
#include "kem/osdep/ReadOnlyFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/FileOwnership.h"
#include "kem/osdep/FileTestSupport.h"

namespace ox::kem::osdep {
namespace {

using namespace std::string_literals;

int LowestFreeDescriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    return fd;
}

TEST(ReadOnlyFileTest, OpensOnlyRegularFilesAndReportsWhatItFound) {
    filetest::TempDir dir;
    filetest::WriteAll(dir / "file", "abc");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0640), 0);
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // opening it must not block
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
    struct Row {
        std::string path;
        bool followLinks;
        ReadOnlyFile::OpenStatus status;
    };
    const Row rows[] = {
        {dir / "file", false, ReadOnlyFile::Opened},
        {dir / "link", true, ReadOnlyFile::Opened},
        {dir / "link", false, ReadOnlyFile::SymbolicLink},
        {dir / "dangling", false, ReadOnlyFile::SymbolicLink},
        {dir / "dangling", true, ReadOnlyFile::Absent},
        {dir / "missing", false, ReadOnlyFile::Absent},
        {dir / "file/below", false, ReadOnlyFile::Absent},
        {dir / "directory", false, ReadOnlyFile::NotRegular},
        {dir / "fifo", false, ReadOnlyFile::NotRegular},
        {"/dev/null"s, true, ReadOnlyFile::NotRegular},
    };
    const int lowest = LowestFreeDescriptor();
    ASSERT_GE(lowest, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + (row.followLinks ? " (links followed)" : ""));
        ReadOnlyFile file;
        ASSERT_EQ(file.Open(row.path.c_str(), row.followLinks), row.status);
        EXPECT_EQ(file.IsOpen(), row.status == ReadOnlyFile::Opened);
        EXPECT_EQ(file.Error(), 0);
        if (file.IsOpen()) {
            EXPECT_EQ(file.Ownership().owner, geteuid());
            EXPECT_EQ(file.Ownership().group, getegid());
            EXPECT_EQ(file.Ownership().mode, 0640u);
            EXPECT_EQ(file.Size(), 3);
            char buffer[8];
            EXPECT_EQ(file.Read(buffer, sizeof buffer), 3);
            EXPECT_EQ(std::string(buffer, 3), "abc");
            EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
        }
    }
    // Refused entries were closed at once, opened ones by their handle.
    EXPECT_EQ(LowestFreeDescriptor(), lowest);

    ReadOnlyFile closed;
    char byte;
    EXPECT_EQ(closed.Read(&byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ReadOnlyFileTest, AFileThatCannotBeOpenedKeepsItsError) {
    filetest::TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = dir / "secret";
    filetest::WriteAll(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    auto attempt = [&] {
        ReadOnlyFile file;
        return file.Open(path.c_str(), false) == ReadOnlyFile::NotOpened &&
                       file.Error() == EACCES && !file.IsOpen()
                   ? 0
                   : 1;
    };
    // Root opens any file: the case runs as an unprivileged user in a child.
    if (!filetest::RunningAsRoot()) {
        EXPECT_EQ(attempt(), 0);
    } else {
        EXPECT_EQ(filetest::RunInChild(attempt, true), 0);
    }
}

TEST(FileOwnershipTest, OnlyRootOrTheEffectiveUserWithoutWriteForOthersIsTrusted) {
    constexpr uint32_t kMe = 1000;
    struct Row {
        uint32_t owner;
        uint32_t mode;
        FileTrust trust;
    };
    const Row rows[] = {
        {0, 0644, FileTrusted},
        {0, 0664, FileTrusted},  // group write: the owner chose the group
        {0, 0600, FileTrusted},
        {0, 0666, FileWritableByEveryone},
        {0, 0602, FileWritableByEveryone},
        {kMe, 0644, FileTrusted},
        {kMe, 0660, FileTrusted},
        {kMe, 0646, FileWritableByEveryone},
        {kMe, 01777, FileWritableByEveryone},
        {1001, 0644, FileOwnedByOtherUser},
        {1001, 0600, FileOwnedByOtherUser},
        {1001, 0666, FileOwnedByOtherUser},  // the owner is named first
        {65534, 0444, FileOwnedByOtherUser},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(JudgeFileTrust({row.owner, 0, row.mode}, kMe), row.trust)
            << "owner " << row.owner << " mode " << std::oct << row.mode;
    }
    // Run as root, root's own files are the effective user's.
    EXPECT_EQ(JudgeFileTrust({0, 0, 0644}, 0), FileTrusted);
    EXPECT_EQ(JudgeFileTrust({kMe, 0, 0644}, 0), FileOwnedByOtherUser);
    EXPECT_EQ(EffectiveUserId(), geteuid());
}

}  // namespace
}  // namespace ox::kem::osdep
