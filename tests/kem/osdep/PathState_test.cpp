// Tests of path examination: each kind of entry with and without following links, the size of a
// file, what this user may write, and the working directory.
#include "kem/osdep/PathState.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"

namespace ox::kem::osdep {
namespace {

TEST(PathStateTest, TellsKindSizeAndWhetherThisUserMayWrite) {
    filetest::TempDir dir;
    filetest::WriteAll(dir / "file", "12345");
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0755), 0);
    // The link target is relative, so it resolves against the directory holding the link, not the
    // working directory of the test.
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    struct Row {
        std::string path;
        bool followLinks;
        int error;
        bool isDirectory, isRegular, isLink;
    };
    // The last two rows fail differently: a name that does not exist gives ENOENT, while a path
    // that goes on below a regular file gives ENOTDIR.
    const Row rows[] = {
        {dir / "file", false, 0, false, true, false},
        {dir / "directory", true, 0, true, false, false},
        {dir / "link", true, 0, false, true, false},
        {dir / "link", false, 0, false, false, true},
        {dir / "missing", true, ENOENT, false, false, false},
        {dir / "file/below", true, ENOTDIR, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + (row.followLinks ? " (links followed)" : ""));
        const PathState state = ExaminePath(row.path.c_str(), row.followLinks);
        EXPECT_EQ(state.error, row.error);
        EXPECT_EQ(state.isDirectory, row.isDirectory);
        EXPECT_EQ(state.isRegular, row.isRegular);
        EXPECT_EQ(state.isLink, row.isLink);
        // A link examined without following it succeeds with error 0, yet is expected to be not
        // writable; followed, the same link takes the answer of its target.
        EXPECT_EQ(state.writable, row.error == 0 && !row.isLink);
        // The followed link counts as regular too, so it must report the 5 bytes of "12345", not
        // the length of its own target text.
        if (row.isRegular) {
            EXPECT_EQ(state.size, 5);
        }
    }
    // Root writes anywhere: the read-only case runs as an unprivileged user in a child.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    // Both modes clear the write bit for owner, group and others, so the expected answer is the
    // same whichever class the child falls in.
    ASSERT_EQ(chmod((dir / "file").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "directory").c_str(), 0555), 0);
    // Gives 0 only when neither entry is writable, and 1 if either one is.
    auto readOnly = [&] {
        return !ExaminePath((dir / "file").c_str(), true).writable &&
                       !ExaminePath((dir / "directory").c_str(), true).writable
                   ? 0
                   : 1;
    };
    EXPECT_EQ(filetest::RunInChild(readOnly, filetest::RunningAsRoot()), 0);
}

TEST(PathStateTest, WorkingDirectoryIsAbsolute) {
    NarrowString path;
    ASSERT_EQ(GetWorkingDirectory(path), 0);
    EXPECT_EQ(path.CStr()[0], '/');
    // Inode numbers are compared instead of path texts, since one directory can be reached by
    // several spellings.
    struct stat here, named;
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(stat(path.CStr(), &named), 0);
    EXPECT_EQ(here.st_ino, named.st_ino);
}

}  // namespace
}  // namespace ox::kem::osdep
