// Tests of the executable path and its growing link buffer.
#include "kem/osdep/GetExePath.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

std::string N(const WideString& path) {
    return std::string(PathWideToNarrow(path).CStr());
}

TEST(GetExePath, NamesThisProgram) {
    char expected[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", expected, sizeof expected);
    ASSERT_GT(length, 0);
    EXPECT_EQ(N(GetExePath()), std::string(expected, static_cast<size_t>(length)));
    EXPECT_EQ(N(GetExeName()), "kem_osdep_GetExePath_test");
}

// The link text is read whole whatever its length; one that fills the buffer exactly may have been
// cut short and needs another attempt.
TEST(GetExePath, LinkBufferGrows) {
    filetest::TempDir dir;
    const std::string link = dir / "link";
    struct Case {
        size_t length;
        uint32_t attempts;
    };
    for (const Case& c :
         {Case{1, 1}, Case{254, 1}, Case{255, 2}, Case{300, 2}, Case{511, 3}, Case{1200, 4}}) {
        // A dangling target: only its text matters. Non-ASCII bytes must survive too.
        std::string target = "/\xc3\xa9";
        target.resize(c.length, 'x');
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        uint32_t attempts = 0;
        EXPECT_EQ(N(detail::ReadLinkPath(link.c_str(), 255, &attempts)), target) << c.length;
        EXPECT_EQ(attempts, c.attempts) << c.length;
    }
}

TEST(GetExePath, UnreadableLinkRaises) {
    filetest::TempDir dir;
    EXPECT_EQ(filetest::SystemErrorOf(
                  [&] { detail::ReadLinkPath((dir / "missing").c_str(), 255, nullptr); }),
              ENOENT);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
