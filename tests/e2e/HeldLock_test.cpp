// Another process holds the log's lock (a child of the test takes the lock file's flock itself, as
// any local user can) while a program starts its engine, logs and ends: the start goes on without
// the lock, no logging call waits for it, the lines stay queued and are written once the lock is
// free, and a last Release or an exit that cannot get it gives up what is queued after its bound,
// counting it, instead of holding the program up for as long as the other process likes.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/ReliabilityClient.h"
#include "programs/NumberedMessages.h"
#include "support/LockFileHolder.h"

namespace logwell_e2e {
namespace {

using logwell_test::LockFileHolder;
using logwell_test_messages::NumberedText;

constexpr int kLines = 100;  // far below the memory bound: none is dropped

void Touch(const std::string& path) {
    FILE* file = fopen(path.c_str(), "we");
    ASSERT_NE(file, nullptr);
    fclose(file);
}

bool HasFact(const ClientRun& run, const std::string& fact) {
    return std::find(run.facts.begin(), run.facts.end(), fact) != run.facts.end();
}

// One engine's session as LogOutline shows it: the header, the lines, the footer.
std::vector<std::string> Session(const std::vector<std::string>& lines) {
    std::vector<std::string> session = kHeaderOutline;
    AppendLines(&session, lines);
    AppendLines(&session, kFooterOutline);
    return session;
}

TEST(HeldLockTest, ADefaultClientProgramStartsLogsAndExitsWhileTheLockIsHeld) {
    // The helper's process-wide client: its first message starts the engine, and its release at
    // exit is the engine's last Release.
    ClientDirectories directories;
    LockFileHolder holder(directories.Shared() + "/mutex/default_client_logwell");
    ASSERT_TRUE(holder.Held());
    ClientProcess client(directories, "client", LOGWELL_DEFAULT_CLIENT_PROGRAM, {});
    const ClientRun run = client.Wait();
    EXPECT_TRUE(holder.StillHolding());  // the program ended while the lock was held
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    for (const char* fact : {"static-constructor", "main", "static-destructor"}) {
        EXPECT_EQ(run.Fact(fact), "logged") << fact << "\n" << run.Report();
    }
    holder.Release();
    // Its lines were given up whole: the log was never even opened.
    EXPECT_EQ(ReadFile(directories.LogDirectory() + "/default_client_trace.log"), "");
}

// The reliability client's held-lock scenario with the header on.
class HeldLockScenarioTest : public ::testing::Test {
  protected:
    // Runs the scenario in mode: waits for `fact` while the lock is still held (the client got so
    // far without it), then lets the lock go and opens the scenario's gate.
    ClientRun RunWhileHeld(const char* mode, const char* fact) {
        LockFileHolder holder(ReliabilityLockPath(directories_));
        EXPECT_TRUE(holder.Held());
        const std::string gate = directories_.Root() + "/gate";
        auto client = StartReliabilityClient(directories_, "client",
                                             {"held-lock", mode, std::to_string(kLines), gate});
        EXPECT_TRUE(client->WaitForFact(fact)) << client->Result().Report();
        EXPECT_TRUE(holder.StillHolding());
        EXPECT_TRUE(Log().empty());
        holder.Release();
        Touch(gate);
        return client->Wait();
    }

    std::vector<std::string> Log() const {
        return LogOutline(ReadFile(ReliabilityLogPath(directories_)));
    }

    ClientDirectories directories_{"[Logwell]\nTraceLog_WriteLogHeaderFooter=True\n"};
};

TEST_F(HeldLockScenarioTest, LinesLoggedWhileTheLockIsHeldAreWrittenOnceItIsFree) {
    // The engine started and every message was taken while the lock was held.
    const ClientRun run = RunWhileHeld("write", "logged");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("logged"), std::to_string(kLines) + " dropped 0");
    EXPECT_TRUE(HasFact(run, "released")) << run.Report();
    // The header that the start left to the writer, then every line in order.
    std::vector<std::string> lines;
    for (int n = 0; n < kLines; ++n) {
        lines.push_back(NumberedText("held", 0, n));
    }
    EXPECT_EQ(Log(), Session(lines));
}

TEST_F(HeldLockScenarioTest, ALastReleaseWithoutTheLockGivesUpWhatIsQueuedAndCountsIt) {
    const ClientRun run = RunWhileHeld("give-up", "released");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_TRUE(HasFact(run, "done")) << run.Report();
    // The first engine wrote nothing; the next engine of the process reports its lines as lost.
    const std::string note =
        "Note: " + std::to_string(kLines) + " log writes previously lost because of file error.";
    EXPECT_EQ(Log(), Session({note, "after"}));
}

}  // namespace
}  // namespace logwell_e2e
