// The exported entry point, driven from client processes: request numbers, status codes, the
// records callers hand in, and starts that fail.
#include <string>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {
namespace {

TEST(GetInterfaceTest, AnswersKnownRequestsAndRefusesUnknownOnes) {
    ClientDirectories directories;
    LOGWELL_RUN_CLIENT(run, directories, "requests");
    EXPECT_EQ(run.Fact("request 0"), "code 0 non-null");
    EXPECT_EQ(run.Fact("request 2000"), "code 0 non-null");
    EXPECT_EQ(run.Fact("request 3000"), "code 0 non-null");
    EXPECT_EQ(run.Fact("same-engine"), "yes");
    EXPECT_EQ(run.Fact("view-of-its-own"), "yes");
    EXPECT_EQ(run.Fact("request 1000"), "code 0 non-null");
    EXPECT_EQ(run.Fact("request-1000-again"), "code 0 same yes");
    EXPECT_EQ(run.Fact("request 1001"), "code 0 same yes");
    EXPECT_EQ(run.Fact("request 3001"), "code 0 non-null");
    EXPECT_EQ(run.Fact("request-3001-again"), "code 0 same yes");
    for (const char* id :
         {"1", "-1", "999", "1002", "1999", "2001", "2999", "3002", "-2147483648", "2147483647"}) {
        EXPECT_EQ(run.Fact(std::string("request ") + id), "code 0x8ABC7001 null") << id;
    }
}

TEST(GetInterfaceTest, ReleasesWhatTheCallersRecordHeld) {
    ClientDirectories directories;
    LOGWELL_RUN_CLIENT(run, directories, "requests");
    // Whatever the request, the description and the details list that arrived are released (the
    // sanitizer build also proves they are freed, exactly once).
    EXPECT_EQ(run.Fact("record 0"), "code 0x00000000 description null details null");
    EXPECT_EQ(run.Fact("record 1000"), "code 0x00000000 description null details null");
    EXPECT_EQ(run.Fact("record 2000"), "code 0x00000000 description null details null");
    EXPECT_EQ(run.Fact("record 3000"), "code 0x00000000 description null details null");
    EXPECT_EQ(run.Fact("record 3001"), "code 0x00000000 description null details null");
}

struct RefusedStart {
    const char* ini;
    const char* engineResult;         // of requests 0 and 2000
    const char* configurationResult;  // of request 1000
};

TEST(GetInterfaceTest, StartThatRaisesReportsItsCodeAndLeavesNothing) {
    const RefusedStart rows[] = {
        // An integer option out of range: loading the options raises, for every request and again
        // on the next one.
        {"[Logwell]\nTraceLog_MaxFileSizeBytes=2147483648\n", "code 0x8ABC7034 null",
         "code 0x8ABC7034 null"},
        // A reserve count that cannot be reserved: the block factory raises a standard exception;
        // the options themselves load.
        {"[Logwell]\nTraceLogBufferFactory_InitialReserveCount=-1\n", "code 0x8ABC7010 null",
         "code 0x00000000 non-null"},
    };
    for (const RefusedStart& row : rows) {
        SCOPED_TRACE(row.ini);
        ClientDirectories directories(row.ini);
        LOGWELL_RUN_CLIENT(run, directories, "refused-start");
        EXPECT_EQ(run.Fact("attempt 1 request 0"), row.engineResult);
        EXPECT_EQ(run.Fact("attempt 2 request 2000"), row.engineResult);
        EXPECT_EQ(run.Fact("attempt 3 request 1000"), row.configurationResult);
        EXPECT_EQ(run.Fact("attempt 4 request 0"), row.engineResult);
        EXPECT_EQ(run.Fact("threads after-refusal"), "TraceLogger=0 TracePruner=0");
    }
}

TEST(GetInterfaceTest, WriterThatCannotStartLeavesNoThreadBehind) {
    ClientDirectories directories;
    directories.OpenToEveryone();
    LOGWELL_RUN_CLIENT(run, directories, "writer-start-fails");
    // Thread creation fails with EAGAIN, an operating-system error (code 42). The pruning thread,
    // which had started, is stopped again.
    EXPECT_EQ(run.Fact("limited"), "code 42 null");
    EXPECT_EQ(run.Fact("threads after-failure"), "TraceLogger=0 TracePruner=0");
    EXPECT_EQ(run.Fact("unlimited"), "code 0 non-null");
    EXPECT_EQ(run.Fact("threads unlimited"), "TraceLogger=1 TracePruner=1");
}

}  // namespace
}  // namespace logwell_e2e
