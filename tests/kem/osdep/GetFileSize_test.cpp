// Tests of GetFileSize.
#include "kem/osdep/GetFileSize.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using filetest::W;

TEST(GetFileSize, SizesAndFailures) {
    filetest::TempDir dir;
    filetest::WriteAll(dir / "empty", "");
    filetest::WriteAll(dir / "data", std::string(5000, 'a'));
    // The link's own text is a short path, so measuring the link instead of its target could not
    // give 5000.
    ASSERT_EQ(::symlink((dir / "data").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(GetFileSize(W(dir / "empty")), 0);
    EXPECT_EQ(GetFileSize(W(dir / "data")), 5000);
    EXPECT_EQ(GetFileSize(W(dir / "link")), 5000);  // the link's target

    // SystemErrorOf would return only the system error; catching here lets both codes be checked
    // on one exception.
    try {
        GetFileSize(W(dir / "missing"));
        // Reached only if the call returns; without it, a call that raised nothing would pass.
        ADD_FAILURE() << "no PosixError";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.GetSystemError(), ENOENT);
        EXPECT_EQ(e.GetErrorCode(), 7u);
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
