// A program that dies by a fatal signal with its lines still queued (the crash_client program,
// one process per case): the log holds every line the program logged before the signal, once and
// in order, then the line naming the signal; the signal still ends the process (and a handler of
// the program's own still runs); the option and the helper's opt-outs leave the log as it was
// without the handler.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"

namespace logwell_e2e {
namespace {

// The writer would wait five minutes and for 100000 lines: everything stays queued.
constexpr const char* kQueued =
    "[Logwell]\n"
    "TraceLogThread_FlushTimerSecs=300\n"
    "TraceLogThread_QueuedMessagesThreshold=100000\n"
    "TraceLog_MaxFileSizeBytes=100000000\n"
    "TraceLog_MaxAllocatedBytes=100000000\n";

constexpr const char* kQueuedWithoutHandler =
    "[Logwell]\n"
    "TraceLogThread_FlushTimerSecs=300\n"
    "TraceLogThread_QueuedMessagesThreshold=100000\n"
    "TraceLog_WriteOnCrash=False\n";

class CrashTest : public testing::Test {
  protected:
    void SetUp() override {
        // The sanitizers' own handlers would end the process their way before the engine's
        // handler hands the signal on to the default action.
        AppendOption("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0");
        AppendOption("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0");
        AppendOption("TSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0");
    }

    static void AppendOption(const char* name, const char* options) {
        const char* value = getenv(name);
        const std::string now = value != nullptr ? value : "";
        setenv(name, (now + (now.empty() ? "" : ":") + options).c_str(), 1);
    }

    static ClientRun RunCrash(const ClientDirectories& directories, const char* scenario,
                              const char* program = LOGWELL_CRASH_CLIENT_PROGRAM) {
        return directories.Run(scenario, program);
    }

    // The message texts of the log's lines (after "TIME | ").
    static std::vector<std::string> Messages(const ClientDirectories& directories,
                                             const char* program = "crash_client") {
        std::vector<std::string> messages;
        const std::string log = ReadFile(directories.LogDirectory() + "/" + program + "_trace.log");
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) {
                end = log.size();
            }
            const std::string line = log.substr(start, end - start);
            const size_t bar = line.find(" | ");
            messages.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
            start = end + 1;
        }
        return messages;
    }

    // What crash_client logs before it crashes.
    static std::vector<std::string> Numbered() {
        std::vector<std::string> lines;
        for (int i = 1; i <= 300; ++i) {
            lines.push_back("I line " + std::to_string(i));
        }
        lines.push_back("W kinds 7 2.500 text x 1.25");
        lines.push_back("W precise 0.10000000000000000000");
        return lines;
    }

    static std::string CrashLine(int signal, const char* name) {
        return "{ PROCESS ENDED BY SIGNAL " + std::to_string(signal) + " (" + name + ") }";
    }
};

TEST_F(CrashTest, QueuedLinesAreWrittenInOrderBeforeTheSignalsLine) {
    struct Case {
        const char* scenario;
        int signal;
        const char* name;
    };
    for (const Case& c : {Case{"segv", SIGSEGV, "SIGSEGV"}, Case{"bus", SIGBUS, "SIGBUS"},
                          Case{"abort", SIGABRT, "SIGABRT"}}) {
        SCOPED_TRACE(c.scenario);
        ClientDirectories directories(kQueued);
        const ClientRun run = RunCrash(directories, c.scenario);
        EXPECT_EQ(run.termSignal, c.signal) << run.Report();
        EXPECT_EQ(run.Fact("accepted"), "302") << run.Report();
        std::vector<std::string> expected = Numbered();
        expected.push_back(CrashLine(c.signal, c.name));
        EXPECT_EQ(Messages(directories), expected);

        // What the handler wrote is marked written in the process's file: the next start finds
        // nothing of it left to recover.
        const ClientRun next = RunCrash(directories, "next");
        EXPECT_EQ(next.exitStatus, 0) << next.Report();
        expected.push_back("I next start");
        EXPECT_EQ(Messages(directories), expected);
    }
}

// Another thread logs on while the main thread crashes: its lines up to at least the last call
// that had returned are there, each once and in order, and the signal's line is the last.
TEST_F(CrashTest, ACrashBesideAThreadInsideALoggingCallKeepsItsLinesWholeAndInOrder) {
    ClientDirectories directories(kQueued);
    const ClientRun run = RunCrash(directories, "thread");
    EXPECT_EQ(run.termSignal, SIGSEGV) << run.Report();
    const long before = std::stol(run.Fact("thread-accepted-before"));
    const std::vector<std::string> messages = Messages(directories);
    const std::vector<std::string> numbered = Numbered();
    ASSERT_GT(messages.size(), numbered.size() + 1);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + numbered.size()),
              numbered);
    EXPECT_EQ(messages.back(), CrashLine(SIGSEGV, "SIGSEGV"));
    long next = 1;
    for (size_t i = numbered.size(); i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i], "I thread line " + std::to_string(next)) << "line " << i;
        ++next;
    }
    EXPECT_GE(next - 1, before);

    // What the other thread logged after the crash's moment stayed in the process's file: the
    // next start recovers it after the signal's line, going on from the last line written.
    ASSERT_EQ(RunCrash(directories, "next").exitStatus, 0);
    const std::vector<std::string> after = Messages(directories);
    ASSERT_GT(after.size(), messages.size());
    const bool recovered = after[messages.size()].rfind("Note: ", 0) == 0;
    EXPECT_TRUE(recovered || after.size() == messages.size() + 1) << after[messages.size()];
    for (size_t i = messages.size() + 1; i + 1 < after.size(); ++i) {
        ASSERT_EQ(after[i], "I thread line " + std::to_string(next)) << "line " << i;
        ++next;
    }
    EXPECT_EQ(after.back(), "I next start");
}

TEST_F(CrashTest, AProgramsOwnHandlerStillRunsAndTheSignalEndsTheProcess) {
    ClientDirectories directories(kQueued);
    const ClientRun run = RunCrash(directories, "own-handler");
    EXPECT_EQ(run.termSignal, SIGSEGV) << run.Report();
    EXPECT_EQ(run.Fact("own-handler"), "ran") << run.Report();
    std::vector<std::string> expected = Numbered();
    expected.push_back(CrashLine(SIGSEGV, "SIGSEGV"));
    EXPECT_EQ(Messages(directories), expected);
}

// Without the handler the queued lines die with the process, as they always did.
TEST_F(CrashTest, TheOptionAndTheHelpersOptOutsLeaveTheLogWithoutTheHandler) {
    {
        SCOPED_TRACE("TraceLog_WriteOnCrash=False");
        ClientDirectories directories(kQueuedWithoutHandler);
        const ClientRun run = RunCrash(directories, "segv");
        EXPECT_EQ(run.termSignal, SIGSEGV) << run.Report();
        EXPECT_EQ(Messages(directories), std::vector<std::string>());
    }
    {
        SCOPED_TRACE("LOGWELL_WRITE_ON_CRASH=off");
        setenv("LOGWELL_WRITE_ON_CRASH", "off", 1);
        ClientDirectories directories(kQueued);
        const ClientRun run = RunCrash(directories, "segv");
        unsetenv("LOGWELL_WRITE_ON_CRASH");
        EXPECT_EQ(run.termSignal, SIGSEGV) << run.Report();
        EXPECT_EQ(Messages(directories), std::vector<std::string>());
    }
    {
        SCOPED_TRACE("LOGWELL_NO_WRITE_ON_CRASH");
        ClientDirectories directories(kQueued);
        const ClientRun run = RunCrash(directories, "segv", LOGWELL_CRASH_OPTOUT_CLIENT_PROGRAM);
        EXPECT_EQ(run.termSignal, SIGSEGV) << run.Report();
        EXPECT_EQ(run.Fact("accepted"), "302") << run.Report();
        EXPECT_EQ(Messages(directories, "crash_optout_client"), std::vector<std::string>());
    }
}

}  // namespace
}  // namespace logwell_e2e
