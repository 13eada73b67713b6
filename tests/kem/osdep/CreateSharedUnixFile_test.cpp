// Tests of CreateSharedUnixFile on real files.
#include "kem/osdep/CreateSharedUnixFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using filetest::ModeOf;
using filetest::ReadAll;
using filetest::TempDir;
using filetest::UmaskScope;

// The descriptor's state checked and closed, or the error number raised.
int32_t OpenShared(const std::string& path) {
    try {
        const int fd = CreateSharedUnixFile(path.c_str());
        const bool readWrite = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
        const bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        CloseFile(fd);
        return readWrite && cloexec ? 0 : -1;
    } catch (const PosixError& e) {
        return e.GetSystemError();
    }
}

TEST(CreateSharedUnixFile, ReadableAndWritableByEveryone) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        TempDir dir;
        UmaskScope scope(mask);
        const std::string path = dir / "lock";
        EXPECT_EQ(OpenShared(path), 0);
        EXPECT_EQ(ModeOf(path), 0666) << "umask " << mask;

        // An existing file is opened as it is, its mode set again and its contents untouched.
        filetest::WriteAll(path, "kept");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(OpenShared(path), 0);
        EXPECT_EQ(ModeOf(path), 0666);
        EXPECT_EQ(ReadAll(path), "kept");
    }
}

TEST(CreateSharedUnixFile, LinksAreNeverFollowed) {
    TempDir dir;
    const std::string target = dir / "target";
    filetest::WriteAll(target, "precious");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);

    EXPECT_EQ(OpenShared(dir / "link"), ELOOP);
    EXPECT_EQ(OpenShared(dir / "dangling"), ELOOP);
    EXPECT_EQ(ModeOf(target), 0600);
    EXPECT_EQ(ReadAll(target), "precious");
    EXPECT_FALSE(filetest::Exists(dir / "absent"));
    EXPECT_EQ(OpenShared(dir / "missing-dir/lock"), ENOENT);
}

TEST(CreateSharedUnixFile, AnotherUsersFiles) {
    if (!filetest::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to act as another user (drops to 65534 in a child)";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string shared = dir / "shared";
    const std::string closed = dir / "closed";
    filetest::WriteAll(shared, "");
    filetest::WriteAll(closed, "");
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0644), 0);

    // fchmod of a file that is not ours fails with EPERM, which is accepted.
    EXPECT_EQ(filetest::RunInChild([&] { return OpenShared(shared); }, true), 0);
    // A file we may not write is refused on every attempt.
    EXPECT_EQ(filetest::RunInChild([&] { return OpenShared(closed); }, true), EACCES);
    EXPECT_EQ(ModeOf(closed), 0644);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
