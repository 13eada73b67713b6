// Tests of IsRealTimeKernel: the flag file's first byte decides, read once per process. Each case
// runs in a child process because the answer is fixed at the first call.
#include "kem/osdep/IsRealTimeKernel.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

struct FlagCase {
    const char* contents;  // null: no file
    bool expected;
};

// Child body: exit 0 when the answer for a flag file with these contents is as expected and stays
// the same after the file changes.
int CheckFlagInChild(const FlagCase& c) {
    RealTimeFlagFile flag(c.contents);
    const bool first = IsRealTimeKernel();
    flag.Write(c.expected ? "0" : "1");
    const bool second = IsRealTimeKernel();
    return first == c.expected && second == c.expected ? 0 : 3;
}

TEST(IsRealTimeKernelDeathTest, FirstByteOfTheFlagFileDecidesOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FlagCase cases[] = {
        {"1", true}, {"1\n", true}, {"0\n", false}, {"", false}, {nullptr, false}, {" 1", false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.contents != nullptr ? c.contents : "(no file)");
        EXPECT_EXIT(exit(CheckFlagInChild(c)), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
