// Tests of shared directories and the shared-file path builder, under a temporary shared directory.
#include "kem/osdep/CreateSharedUnixDir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using filetest::ModeOf;
using filetest::TempDir;
using filetest::UmaskScope;
using filetest::W;

int32_t SystemErrorOf(const WideString& directory) {
    return filetest::SystemErrorOf([&] { CreateSharedUnixDir(directory); });
}

class SharedDirTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("OXKEMTMPSHAREDFILEDIR", (dir_ / "shared").c_str(), 1); }
    void TearDown() override { ::unsetenv("OXKEMTMPSHAREDFILEDIR"); }
    TempDir dir_;
};

TEST_F(SharedDirTest, SharedFilePathCreatesItsDirectory) {
    UmaskScope mask(022);
    const NarrowString path = GetSharedFilePath(L"mutex", L"app_logwell");
    EXPECT_EQ(std::string(path.CStr()), dir_ / "shared/mutex/app_logwell");
    EXPECT_EQ(ModeOf(dir_ / "shared"), 01777);
    EXPECT_EQ(ModeOf(dir_ / "shared/mutex"), 01777);
    EXPECT_FALSE(filetest::Exists(path.CStr()));  // only the directory is made

    // A trailing separator in the base directory is not doubled; the name's bytes are kept.
    ::setenv("OXKEMTMPSHAREDFILEDIR", (dir_ / "other/").c_str(), 1);
    EXPECT_EQ(std::string(GetSharedFilePath(L"mutex", W("caf\xc3\xa9")).CStr()),
              dir_ / "other/mutex/caf\xc3\xa9");
}

TEST_F(SharedDirTest, ModeIsSetOnEveryCall) {
    UmaskScope mask(077);
    const std::string kept = dir_ / "kept";
    ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
    CreateSharedUnixDir(W(kept + "/sub/"));
    EXPECT_EQ(ModeOf(kept), 0700);  // existing directories above are left alone
    EXPECT_EQ(ModeOf(kept + "/sub"), 01777);

    // A final directory that existed without the sticky bit gets it.
    ASSERT_EQ(::chmod((kept + "/sub").c_str(), 0777), 0);
    CreateSharedUnixDir(W(kept + "/sub"));  // the final directory, without its separator
    EXPECT_EQ(ModeOf(kept + "/sub"), 01777);
}

TEST_F(SharedDirTest, NothingFollowedOrReplaced) {
    const std::string target = dir_ / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link").c_str()), 0);
    EXPECT_EQ(SystemErrorOf(W(dir_ / "link/")), ELOOP);
    EXPECT_EQ(ModeOf(target), 0700);

    filetest::WriteAll(dir_ / "file", "");
    EXPECT_THROW(CreateSharedUnixDir(W(dir_ / "file/")), exception::ObjectAlreadyExists);
}

TEST_F(SharedDirTest, AnotherUsersDirectoryIsAccepted) {
    if (!filetest::RunningAsRoot()) {
        GTEST_SKIP() << "needs root to act as another user (drops to 65534 in a child)";
    }
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    const std::string owned = dir_ / "owned";
    ASSERT_EQ(::mkdir(owned.c_str(), 0755), 0);
    // Not ours to change: fchmod fails with EPERM, which is accepted.
    EXPECT_EQ(filetest::RunInChild([&] { return SystemErrorOf(W(owned + "/")); }, true), 0);
    EXPECT_EQ(ModeOf(owned), 0755);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
