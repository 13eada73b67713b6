// Programs of several users on one set of directories: after a root program has logged, an
// unprivileged user, who may create files in the shared directories, can neither remove, rename
// nor replace the root program's lock file or log.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"
#include "kem/osdep/FileTestSupport.h"

namespace logwell_e2e {
namespace {

struct Identity {
    dev_t device;
    ino_t inode;
    uid_t owner;
};

Identity IdentityOf(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << path << ": " << strerror(errno);
        return {0, 0, 0};
    }
    return {info.st_dev, info.st_ino, info.st_uid};
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What the other user tries on a file of root's, in the file's own directory. Each attempt returns
// true when the system refused it.
struct Attempt {
    const char* what;
    bool (*refused)(const std::string& file);
};

bool Refused(int result) {
    return result != 0 && (errno == EPERM || errno == EACCES);
}

std::string Sibling(const std::string& file, const char* name) {
    return file.substr(0, file.rfind('/') + 1) + name;
}

const Attempt kAttempts[] = {
    {"remove", [](const std::string& file) { return Refused(unlink(file.c_str())); }},
    {"rename away",
     [](const std::string& file) {
         return Refused(rename(file.c_str(), Sibling(file, "moved-by-other-user").c_str()));
     }},
    {"replace by renaming its own file over it",
     [](const std::string& file) {
         // Creating a file of its own there is allowed: the directory is open to everyone.
         const std::string own = Sibling(file, "planted-by-other-user");
         const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         if (fd < 0) {
             return false;
         }
         close(fd);
         const bool refused = Refused(rename(own.c_str(), file.c_str()));
         unlink(own.c_str());
         return refused;
     }},
};

TEST(MultiUserTest, AnotherUserCanNeitherRemoveRenameNorReplaceRootsLockFileOrLog) {
    if (!filetest::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: a root program's files are attacked by user 65534, dropped to "
                        "in a forked child";
    }
    ClientDirectories directories;
    // Set up as an installation does: "tracelogs" open to everyone with the sticky bit. The shared
    // directory is left to the library to create.
    ASSERT_EQ(chmod(directories.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(directories.AppData().c_str(), 0755), 0);
    ASSERT_EQ(chmod(directories.LogDirectory().c_str(), 01777), 0);
    ASSERT_EQ(rmdir(directories.Shared().c_str()), 0);
    LOGWELL_RUN_CLIENT(run, directories, "messages");

    const std::string lockFile = directories.Shared() + "/mutex/logwell_client_logwell";
    EXPECT_EQ(ModeOf(directories.Shared()), 01777u);
    EXPECT_EQ(ModeOf(directories.Shared() + "/mutex"), 01777u);
    for (const std::string& file : {lockFile, directories.LogPath()}) {
        SCOPED_TRACE(file);
        const Identity before = IdentityOf(file);
        const std::string contents = ReadFile(file);
        ASSERT_EQ(before.owner, 0u);
        for (const Attempt& attempt : kAttempts) {
            EXPECT_EQ(filetest::RunInChild([&] { return attempt.refused(file) ? 0 : 1; }, true), 0)
                << "the other user could " << attempt.what;
        }
        const Identity after = IdentityOf(file);
        EXPECT_EQ(after.device, before.device);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(ReadFile(file), contents);
    }
}

}  // namespace
}  // namespace logwell_e2e
