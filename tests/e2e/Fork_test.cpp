// A client that forks while its engine lives (the fork_client program, one process per case): the
// child's Release of an inherited reference returns and writes nothing, the parent's queued lines
// reach the file exactly once, children that go on logging (through the inherited reference or a
// new request) get threads, a log and a lock-file descriptor of their own, a child logs and ends
// while another process holds the log's lock, and parent and children writing at the same time
// never tear or repeat a line.
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LOGWELL_FORK_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LOGWELL_FORK_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOGWELL_FORK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LOGWELL_FORK_TEST_ASAN 1
#endif

namespace logwell_e2e {
namespace {

// Long timers and a threshold that is never reached: the writer writes only when the engine
// stops.
constexpr const char* kWriteOnlyAtStop =
    "[Logwell]\n"
    "TraceLog_WriteLogHeaderFooter=True\n"
    "TraceLogThread_FlushTimerSecs=300\n"
    "TraceLogThread_QueuedMessagesThreshold=100000\n"
    "TraceLog_MaxFileSizeBytes=100000000\n";

class ForkTest : public testing::Test {
  protected:
    void SetUp() override {
        // The clients fork while the library's threads run.
        const char* options = getenv("TSAN_OPTIONS");
        std::string value = options != nullptr ? options : "";
        if (value.find("die_after_fork") == std::string::npos) {
            setenv("TSAN_OPTIONS",
                   (value + (value.empty() ? "" : ":") + "die_after_fork=0").c_str(), 1);
        }
    }

    static ClientRun RunFork(const ClientDirectories& directories, const char* scenario) {
        return directories.Run(scenario, LOGWELL_FORK_CLIENT_PROGRAM);
    }

    static std::string LogOf(const ClientDirectories& directories) {
        return ReadFile(directories.LogDirectory() + "/fork_client_trace.log");
    }

    // Some ThreadSanitizer runtimes stop a child of a process with threads as soon as it starts a
    // thread; the cases whose children log cannot run there.
    static bool ChildrenCanStartThreads(std::string* why) {
#ifdef LOGWELL_FORK_TEST_TSAN
        ClientDirectories directories;
        const ClientRun probe = RunFork(directories, "probe");
        if (probe.Fact("child") != "probe exit 0") {
            *why =
                "this ThreadSanitizer runtime cannot start threads in the child of a process "
                "with threads (probe: " +
                probe.Fact("child") + ")";
            return false;
        }
#else
        (void)why;
#endif
        return true;
    }
};

#define SKIP_UNLESS_CHILDREN_CAN_START_THREADS() \
    do {                                         \
        std::string why;                         \
        if (!ChildrenCanStartThreads(&why)) {    \
            GTEST_SKIP() << why;                 \
        }                                        \
    } while (false)

// "TEXT 1" to "TEXT 3", as the client logs them.
void AppendThree(std::vector<std::string>* to, const std::string& text) {
    for (int i = 1; i <= 3; ++i) {
        to->push_back(text + " " + std::to_string(i));
    }
}

TEST_F(ForkTest, ChildReleasingAnInheritedReferenceReturnsAndWritesNothing) {
    ClientDirectories directories(kWriteOnlyAtStop);
    const ClientRun run = RunFork(directories, "release-in-child");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("engine"), "yes");
    // The child has the engine but none of its threads, and starts none to let it go.
    EXPECT_EQ(run.Fact("child-inherited"), "threads TraceLogger=0 TracePruner=0") << run.Report();
    EXPECT_EQ(run.Fact("child-released"), "yes") << run.Report();
    EXPECT_EQ(run.Fact("child"), "release exit 0") << run.Report();
    EXPECT_EQ(run.Fact("parent-after-fork"), "threads TraceLogger=1 TracePruner=1");

    // The lines queued at the fork are the parent's: written once, by the parent, at its Release.
    std::vector<std::string> expected = kHeaderOutline;
    AppendThree(&expected, "parent before fork");
    expected.push_back("parent after fork");
    AppendLines(&expected, kFooterOutline);
    EXPECT_EQ(LogOutline(LogOf(directories)), expected) << LogOf(directories);
}

TEST_F(ForkTest, ChildrenThatGoOnLoggingGetLoggingOfTheirOwn) {
    SKIP_UNLESS_CHILDREN_CAN_START_THREADS();
    ClientDirectories directories(kWriteOnlyAtStop);
    const ClientRun run = RunFork(directories, "log-in-child");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    const std::vector<std::pair<std::string, std::string>> facts = {
        {"engine", "yes"},
        {"inheriting-child", "threads TraceLogger=0 TracePruner=0"},
        {"inheriting-child-logging", "threads TraceLogger=1 TracePruner=1"},
        // The log and the lock file are open once each, through descriptions of the child's own:
        // its file lock excludes the parent, and its unlock leaves the parent's lock alone.
        {"inheriting-child log-descriptors", "1 inherited no"},
        {"inheriting-child lock-descriptors", "1 inherited no"},
        {"inheriting-child-released", "threads TraceLogger=0 TracePruner=0"},
        {"requesting-child engine", "inherited"},
        {"requesting-child-released", "threads TraceLogger=0 TracePruner=0"},
        {"parent-after-forks", "threads TraceLogger=1 TracePruner=1"},
    };
    for (const auto& fact : facts) {
        EXPECT_EQ(run.Fact(fact.first), fact.second) << fact.first << "\n" << run.Report();
    }
    std::vector<std::string> children;
    for (const std::string& fact : run.facts) {
        if (fact.rfind("child ", 0) == 0) {
            children.push_back(fact);
        }
    }
    EXPECT_EQ(children,
              (std::vector<std::string>{"child inheriting exit 0", "child requesting exit 0"}))
        << run.Report();

    // Each child's engine starts and stops in the child, like any engine; the parent's lines
    // (also those of its other thread, queued in that thread's ring at the forks) come once, at
    // the parent's Release.
    std::vector<std::string> expected = kHeaderOutline;
    for (const char* child :
         {"child through the inherited reference", "child through a new request"}) {
        AppendLines(&expected, kHeaderOutline);
        AppendThree(&expected, child);
        AppendLines(&expected, kFooterOutline);
    }
    AppendThree(&expected, "parent before fork");
    AppendThree(&expected, "other parent thread before fork");
    expected.push_back("parent after forks");
    AppendLines(&expected, kFooterOutline);
    EXPECT_EQ(LogOutline(LogOf(directories)), expected) << LogOf(directories);
}

TEST_F(ForkTest, AChildLogsAndEndsWhileAnotherProcessHoldsTheLogsLock) {
    SKIP_UNLESS_CHILDREN_CAN_START_THREADS();
    ClientDirectories directories(kWriteOnlyAtStop);
    const ClientRun run = RunFork(directories, "log-in-child-while-held");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("child-logged"), "yes") << run.Report();
    EXPECT_EQ(run.Fact("child-released"), "yes") << run.Report();
    EXPECT_EQ(run.Fact("child"), "held exit 0") << run.Report();
    // The child's lines were given up, never written beside the lock.
    std::vector<std::string> expected = kHeaderOutline;
    AppendThree(&expected, "parent before fork");
    expected.push_back("parent after the child");
    AppendLines(&expected, kFooterOutline);
    EXPECT_EQ(LogOutline(LogOf(directories)), expected) << LogOf(directories);
}

TEST_F(ForkTest, ParentAndChildrenWritingAtOnceNeverTearOrRepeatALine) {
    SKIP_UNLESS_CHILDREN_CAN_START_THREADS();
#ifdef LOGWELL_FORK_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator does not keep its locks across fork: a child of "
                    "this busy parent can wait forever for one that a parent's thread held";
#endif
    // The writer starts on every message and writes batches of up to 500 lines of about 250 bytes;
    // a batch takes several writes to the file.
    ClientDirectories directories(
        "[Logwell]\n"
        "TraceLogThread_FlushTimerSecs=0\n"
        "TraceLogThread_QueuedMessagesThreshold=1\n"
        "TraceLogThread_MaxMessagesPerYield=500\n"
        "TraceLog_MaxFileSizeBytes=1000000000\n");
    const ClientRun run = RunFork(directories, "fork-while-writing");
    ASSERT_EQ(run.exitStatus, 0) << run.Report();
    EXPECT_EQ(run.Fact("parent"), "released") << run.Report();
    for (int k = 0; k < 40; ++k) {
        const std::string name = "child" + std::to_string(k);
        EXPECT_EQ(run.Fact("child " + name), "exit 0") << run.Report();
    }

    // Every line is a whole message or an overflow mark; each source's messages appear once
    // each, in the order it logged them.
    std::map<std::string, int> next;  // source -> next expected number
    std::vector<std::string> faults;
    for (const std::string& line : SplitLines(LogOf(directories))) {
        const std::string message = MessageOf(line);
        if (message == kOverflowText && !TimeOf(line).empty()) {
            continue;
        }
        const size_t space = message.find(' ');
        const size_t second = message.find(' ', space + 1);
        if (TimeOf(line).empty() || space == std::string::npos || second == std::string::npos) {
            faults.push_back("torn: " + line);
            continue;
        }
        const std::string source = message.substr(0, space);
        const int n = atoi(message.substr(space + 1, second - space - 1).c_str());
        if (message.substr(second + 1) != std::string(200, static_cast<char>('a' + n % 26))) {
            faults.push_back("torn: " + line);
            continue;
        }
        if (n != next[source]) {
            faults.push_back("out of order or repeated (" + std::to_string(next[source]) +
                             " expected): " + line);
        }
        next[source] = n + 1;
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faulty lines, the first: " << faults[0];
    std::map<std::string, int> expected;
    for (int t = 0; t < 4; ++t) {
        const std::string source = "parent" + std::to_string(t);
        expected[source] = atoi(run.Fact(source + " logged").c_str());
        EXPECT_GT(expected[source], 0) << run.Report();
    }
    for (int k = 0; k < 40; ++k) {
        expected["child" + std::to_string(k)] = 50;
    }
    EXPECT_EQ(next, expected);
}

}  // namespace
}  // namespace logwell_e2e
