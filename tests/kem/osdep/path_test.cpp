// Tests of path text operations, directory creation and the well-known directories.
#include "kem/osdep/path.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using filetest::ModeOf;
using filetest::TempDir;
using filetest::UmaskScope;
using filetest::W;

// Checks the path functions, from pure text work up to directory creation and environment lookups.
// Text cases are mostly tables compared as wide strings; this helper turns a result back into
// bytes where the exact bytes matter. Directory creation is judged by the modes and entries found
// on disk afterwards, under a umask chosen to interfere. Cases that need several processes or
// fewer rights use child processes, which report through their exit codes.
std::string N(const WideString& path) {
    return std::string(PathWideToNarrow(path).CStr());
}

TEST(PathText, JoinPath) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        const wchar_t* joined;
    };
    // A separator goes in only where the first part lacks one, and existing ones are not merged:
    // "/a//" and "b/" give "/a//b/". An absolute second part replaces the first, and an empty
    // second part still leaves "/a" with its separator, "/a/".
    const Case cases[] = {
        {L"/a", L"b", L"/a/b"},      {L"/a/", L"b", L"/a/b"}, {L"/a", L"/b", L"/b"},
        {L"", L"b", L"b"},           {L"/a", L"", L"/a/"},    {L"a", L"b", L"a/b"},
        {L"/a//", L"b/", L"/a//b/"}, {L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(JoinPath(c.a, c.b).CStr()), c.joined) << c.a << " + " << c.b;
    }
}

TEST(PathText, GetFileNameAndAbsolute) {
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"/usr/bin/app.bin", L"app.bin"},
        {L"app", L"app"},
        {L"/a/", L""},
        {L"", L""},
        {L"/", L""},
        {L"a/b", L"b"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(std::wstring(GetFileName(n.first).CStr()), n.second) << n.first;
    }
    EXPECT_TRUE(IsAbsolutePath(L"/"));
    EXPECT_FALSE(IsAbsolutePath(L""));
    EXPECT_FALSE(IsAbsolutePath(L"a/b"));
}

TEST(PathText, EnsureTrailingSeparator) {
    WideString path(L"/a");
    EnsureTrailingSeparator(path);
    EXPECT_EQ(std::wstring(path.CStr()), L"/a/");
    EnsureTrailingSeparator(path);
    EXPECT_EQ(std::wstring(path.CStr()), L"/a/");
    // Adding a separator to an empty path would turn it into the root, so it is refused.
    WideString empty;
    EXPECT_THROW(EnsureTrailingSeparator(empty), exception::InvalidArgument);
}

TEST(PathFileSystem, IsDirectoryAndIsFile) {
    TempDir dir;
    const std::string file = dir / "file";
    filetest::WriteAll(file, "x");
    // Links count as what they point to, so this one must pass as a directory and the next as a
    // file.
    ASSERT_EQ(::symlink(dir.Path().c_str(), (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), (dir / "filelink").c_str()), 0);

    EXPECT_TRUE(IsDirectory(W(dir.Path())));
    EXPECT_TRUE(IsDirectory(W(dir / "dirlink")));
    EXPECT_FALSE(IsDirectory(W(file)));
    EXPECT_FALSE(IsDirectory(W(dir / "missing")));
    EXPECT_FALSE(IsDirectory(L"."));  // relative: false, never looked up

    EXPECT_TRUE(IsFile(W(file)));
    EXPECT_TRUE(IsFile(W(dir / "filelink")));
    EXPECT_FALSE(IsFile(W(dir.Path())));
    EXPECT_FALSE(IsFile(W(dir / "missing")));
    // Unlike IsDirectory, which answers false, IsFile refuses a relative path.
    EXPECT_THROW(IsFile(L"file"), exception::InvalidArgument);
    // A file used as a directory is a failure other than "no such entry".
    EXPECT_EQ(filetest::SystemErrorOf([&] { IsFile(W(file + "/below")); }), ENOTDIR);
}

TEST(CreateDirectories, CreatesUpToTheLastSeparator) {
    TempDir dir;
    // A bare mkdir under this umask would give 0700 instead of 0751, so the mode checks below show
    // that the requested mode is enforced.
    UmaskScope mask(077);
    // Without a trailing separator z counts as a file name: x and x/y are made, z is not.
    CreateDirectories(W(dir / "x/y/z"), 0751);
    EXPECT_EQ(ModeOf(dir / "x"), 0751);
    EXPECT_EQ(ModeOf(dir / "x/y"), 0751);
    EXPECT_FALSE(filetest::Exists(dir / "x/y/z"));

    CreateDirectories(W(dir / "x/y/z/"), 0751);
    EXPECT_EQ(ModeOf(dir / "x/y/z"), 0751);

    // Repeated separators reach the system as they stand.
    CreateDirectories(W(dir / "p//q/"), 0700);
    EXPECT_EQ(ModeOf(dir / "p/q"), 0700);

    CreateDirectories(L"/", 0777);  // nothing to create
    // The last separator is the root itself, so nothing is created and no write access to "/" is
    // needed.
    CreateDirectories(L"/file-at-root", 0777);
}

TEST(CreateDirectories, ExactModeWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        TempDir dir;
        UmaskScope scope(mask);
        CreateDirectories(W(dir / "a/b/"), 0777);
        EXPECT_EQ(ModeOf(dir / "a"), 0777) << "umask " << mask;
        EXPECT_EQ(ModeOf(dir / "a/b"), 0777) << "umask " << mask;
    }
}

TEST(CreateDirectories, ExistingEntries) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "kept").c_str(), 0700), 0);
    CreateDirectories(W(dir / "kept/new/"), 0755);
    EXPECT_EQ(ModeOf(dir / "kept"), 0700);  // existing directories keep their mode
    EXPECT_EQ(ModeOf(dir / "kept/new"), 0755);

    filetest::WriteAll(dir / "file", "");
    EXPECT_THROW(CreateDirectories(W(dir / "file/sub/"), 0755), exception::ObjectAlreadyExists);
    EXPECT_THROW(CreateDirectories(L"relative/dir/", 0755), exception::InvalidArgument);
}

// Several processes creating one chain at once: each finds some directories made by another
// between its test and its mkdir, which must count as existing.
TEST(CreateDirectories, ConcurrentCreatorsAllSucceed) {
    TempDir dir;
    constexpr int kRounds = 20;
    constexpr int kProcesses = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string chain = dir / ("r" + std::to_string(round) + "/a/b/c/d/e/f/g/h/");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // Each child closes its own write end and blocks in read. The pipe reaches its end
            // only when the parent closes too, after the last fork, so the children start
            // together.
            if (child == 0) {
                ::close(ready[1]);
                char go;
                (void)!::read(ready[0], &go, 1);  // released all at once when the pipe closes
                // Leaving through _exit keeps the child from running on in the test or destroying
                // dir, which the parent still uses. Code 1 singles out a directory wrongly
                // reported as existing, 2 any other failure.
                try {
                    CreateDirectories(W(chain), 0755);
                    ::_exit(0);
                } catch (const exception::ObjectAlreadyExists&) {
                    ::_exit(1);
                } catch (...) {
                    ::_exit(2);
                }
            }
            children.push_back(child);
        }
        ::close(ready[0]);
        ::close(ready[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << " status " << status;
        }
        EXPECT_EQ(ModeOf(chain), 0755);
    }
}

TEST(CreateDirectories, AccessDeniedNamesThePrefix) {
    if (!filetest::RunningAsRoot() && ::access("/", W_OK) == 0) {
        GTEST_SKIP() << "needs a directory the test cannot write";
    }
    TempDir dir;
    // Lets the unprivileged child pass through to "locked".
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // Mode 0555 can be searched but not written, so looking for "sub" works and creating it is
    // denied.
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
    const std::string wanted = dir / "locked/sub";
    // Gives 0 for the expected refusal, 1 for a different message and 2 when nothing was thrown,
    // so the result can serve as a child's exit code. The message must name the directory that
    // failed, without the trailing separator.
    auto body = [&] {
        try {
            CreateDirectories(W(wanted + "/"), 0755);
        } catch (const exception::AccessDenied& e) {
            return std::string(e.what()) == "Access denied: " + wanted ? 0 : 1;
        }
        return 2;
    };
    // Root may write anywhere: the case runs as an unprivileged user.
    EXPECT_EQ(filetest::RunningAsRoot() ? filetest::RunInChild(body, true) : body(), 0);
}

// Bytes that the C locale cannot convert still name the right files.
TEST(CreateDirectories, NonAsciiBytesSurviveInTheCLocale) {
    // Under another locale the bytes might convert normally, and the case would prove nothing
    // about the C locale.
    ASSERT_STREQ(::setlocale(LC_ALL, nullptr), "C");
    TempDir dir;
    const std::string chain = dir / "caf\xc3\xa9/\xff\x80/";
    CreateDirectories(W(chain), 0700);
    EXPECT_EQ(ModeOf(dir / "caf\xc3\xa9/\xff\x80"), 0700);
    EXPECT_TRUE(IsDirectory(W(chain)));
    EXPECT_EQ(N(GetFileName(W(dir / "caf\xc3\xa9"))), "caf\xc3\xa9");
}

class EnvironmentTest : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, so the variable does not leak into later tests.
    void TearDown() override { ::unsetenv("OXPUBAPPDATADIR"); }
};

TEST_F(EnvironmentTest, PublicAppDataDirOnlyWhenAbsolute) {
    ::unsetenv("OXPUBAPPDATADIR");
    EXPECT_EQ(std::wstring(GetPublicAppDataDir().CStr()), L"/var/local/oxlabs/");
    // A value counts only if it starts with "/"; otherwise the default comes back. It is returned
    // as given: "/data" gains no trailing separator, though the default has one.
    const std::pair<const char*, const char*> cases[] = {
        {"", "/var/local/oxlabs/"}, {"relative/dir", "/var/local/oxlabs/"}, {"/data", "/data"},
        {"/data/", "/data/"},       {"/d\xc3\xa9j\xe0", "/d\xc3\xa9j\xe0"},  // kept byte for byte
                                                                             // in the C locale
    };
    for (const auto& c : cases) {
        ::setenv("OXPUBAPPDATADIR", c.first, 1);
        EXPECT_EQ(N(GetPublicAppDataDir()), c.second) << c.first;
    }
}

TEST(LocaleFormats, FixedTextsAndTheLocaleUntouched) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // Copied, because a later setlocale call may overwrite the returned text. LC_ALL above changes
    // only the environment; a setlocale(LC_TIME, "") left in force by the calls below would adopt
    // it and show in the last comparison.
    const std::string before = ::setlocale(LC_TIME, nullptr);
    EXPECT_EQ(std::wstring(GetLocaleDateFormat().CStr()), L"%x");
    EXPECT_EQ(std::wstring(GetLocaleTimeFormat().CStr()), L"%X");
    EXPECT_EQ(before, ::setlocale(LC_TIME, nullptr));
    ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
