// Tests of what the client helper tells on standard error: for each way a process cannot log (no
// engine, a missing tracelogs, a log of another user, a path that cannot exist, logwell.ini passed
// over or refused, drops), the process-wide client writes exactly one line that names the path,
// the reason and the fix, however many Clients meet the cause; LOGWELL_QUIET=1 silences it; a
// silent Client and the raw interface write nothing. Each case runs this binary again in a
// process of its own (--client-scenario=NAME) against the real engine, in fresh directories.
#include "logwell/Client.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/ClientTestSupport.h"
#include "support/LockFileHolder.h"

namespace ox::logwell {
namespace {

using logwell_test::EngineDirectories;
using namespace logwell_client_test;

// The program's name as its log is named after it.
std::string ProgramName() {
    const std::string path = ExecutablePath();
    return path.substr(path.rfind('/') + 1);
}

ScenarioOptions RunWith(std::string ini, std::vector<std::string> environment = {},
                        std::function<void(const EngineDirectories&)> prepare = nullptr) {
    ScenarioOptions options;
    options.ini = std::move(ini);
    options.environment = std::move(environment);
    options.prepare = std::move(prepare);
    return options;
}

// logwell.ini with contents and mode.
void WriteIni(const EngineDirectories& d, const std::string& contents, mode_t mode) {
    filetest::WriteAll(d.Ini(), contents);
    ASSERT_EQ(chmod(d.Ini().c_str(), mode), 0);
}

struct Case {
    const char* what;
    ScenarioOptions options;
    std::vector<std::string> fragments;  // of the one line; "@" stands for the run's root
    const char* result;                  // what the scenario's logging call gave
};

void ExpectOneLine(const Case& c, const ScenarioRun& run) {
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts.at("log"), c.result) << run.output;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_EQ(lines[0].rfind("logwell: ", 0), 0u) << lines[0];
    for (std::string fragment : c.fragments) {
        for (size_t at; (at = fragment.find('@')) != std::string::npos;) {
            fragment.replace(at, 1, run.Directories().Root());
        }
        EXPECT_NE(lines[0].find(fragment), std::string::npos) << fragment << "\nin: " << lines[0];
    }
}

TEST(ClientReport, TellsEachCauseOnceWithThePathTheReasonAndTheFix) {
    const Case cases[] = {
        {"no tracelogs",
         RunWith("", {},
                 [](const EngineDirectories& d) { ASSERT_EQ(rmdir(d.LogDirectory().c_str()), 0); }),
         {"logwell: the trace log directory @/appdata/tracelogs does not exist",
          "install -d -m 1777 @/appdata/tracelogs"},
         "logged"},
        {"an integer out of range in logwell.ini",
         RunWith("[Logwell]\nTraceLog_MaxFileSizeBytes=2147483648\n"),
         {"logwell: TraceLog_MaxFileSizeBytes = \"2147483648\" is out of range",
          "the engine does not start, and nothing is logged",
          "fix it in @/appdata/tracelogs/logwell.ini"},
         "no-engine"},
        {"logwell.ini that everyone may write",
         RunWith("", {}, [](const EngineDirectories& d) { WriteIni(d, "[Logwell]\n", 0666); }),
         {"logwell: the configuration file @/appdata/tracelogs/logwell.ini is not used",
          "every option takes its default", "chmod o-w"},
         "logged"},
        {"a log path that cannot exist",
         RunWith("", {"OXPUBAPPDATADIR=@/afile"},
                 [](const EngineDirectories& d) { filetest::WriteAll(d / "afile", ""); }),
         {"logwell: the trace log directory @/afile/tracelogs cannot exist",
          "point OXPUBAPPDATADIR at"},
         "logged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScenarioRun run("default", c.options);
        ExpectOneLine(c, run);
    }
}

// The log file of another user: as root the program runs as user 65534 beside a log that root
// made 0644; as an ordinary user beside a log of its own that nobody may write.
TEST(ClientReport, TellsOfALogThatThisUserCannotWrite) {
    const bool root = geteuid() == 0;
    ScenarioOptions options;
    options.unprivileged = root;
    options.prepare = [root](const EngineDirectories& d) {
        const std::string log = d.LogDirectory() + "/" + ProgramName() + "_trace.log";
        filetest::WriteAll(log, "");
        ASSERT_EQ(chmod(log.c_str(), root ? 0644 : 0444), 0);
        // Every user may make files in the directories, as after the package's installation.
        for (const std::string& directory : {d.AppData(), d.LogDirectory(), d.Shared()}) {
            ASSERT_EQ(chmod(directory.c_str(), 01777), 0);
        }
    };
    ScenarioRun run("default", options);
    if (root && run.exitStatus == kCannotStart) {
        GTEST_SKIP() << "user 65534 cannot run the test program here: " << run.errors;
    }
    const Case c = {"",
                    RunWith(""),
                    {"logwell: the trace log @/appdata/tracelogs/",
                     "_trace.log exists; "
                     "this user cannot write it (owner user ",
                     root ? "mode 0644" : "mode 0444", "nothing is logged", "chmod a+w"},
                    "logged"};
    ExpectOneLine(c, run);
}

TEST(ClientReport, TellsOfTheFirstDropOnceWithTheBound) {
    ScenarioRun run("drops",
                    "[Logwell]\n"
                    "TraceLogBufferFactory_BuffersToCache=1\n"
                    "TraceLog_MaxAllocatedBytes=0\n"
                    "TraceLogThread_QueuedMessagesThreshold=1000\n"
                    "TraceLogThread_FlushTimerSecs=3600\n");
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["dropped"], "9");
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.errors;
    EXPECT_NE(lines[0].find("logwell: messages were dropped"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("(TraceLog_MaxAllocatedBytes = 0: 1 messages of 568 bytes)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("raise TraceLog_MaxAllocatedBytes in " + run.Directories().Ini()),
              std::string::npos)
        << lines[0];
}

TEST(ClientReport, QuietSilentClientsAndTheRawInterfaceSayNothing) {
    const auto noTracelogs = [](const EngineDirectories& d) {
        ASSERT_EQ(rmdir(d.LogDirectory().c_str()), 0);
    };
    struct Quiet {
        const char* scenario;
        std::vector<std::string> environment;
    };
    for (const Quiet& q : {Quiet{"default", {"LOGWELL_QUIET=1"}}, Quiet{"silent", {}}}) {
        SCOPED_TRACE(q.scenario);
        ScenarioRun run(q.scenario, RunWith("", q.environment, noTracelogs));
        EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
        EXPECT_EQ(run.errors, "");
    }
    // LOGWELL_QUIET=0 is not quiet.
    ScenarioRun loud("default", RunWith("", {"LOGWELL_QUIET=0"}, noTracelogs));
    EXPECT_EQ(loud.ErrorLines().size(), 1u) << loud.errors;
}

// ---------------------------------------------------------------------------------------------
// The scenarios, run in the child process.

int RunScenario(const std::string& name) {
    if (name == "default") {
        // The process-wide client and a second Client that tells meet the same causes: each is
        // told once.
        Fact("log", LOGWELL_INFO("hello"));
        const Client second = Client::Linked(Report::kToStderr);
        Fact("second", second.Log("again"));
        return 0;
    }
    if (name == "drops") {
        // The engine starts first; then the log's lock is held here, as another process of the
        // program would hold it, so that the one block stays queued and every later message
        // finds none (the writer would otherwise start on that block at once).
        DefaultClient();
        const logwell_test::OwnLogLock lock;
        if (!lock.Held()) {
            Fact("lock", strerror(errno));
            return 0;
        }
        int dropped = 0;
        for (int i = 0; i < 10; ++i) {
            dropped += LOGWELL_INFO("message") == LogResult::kDropped ? 1 : 0;
        }
        Fact("dropped", std::to_string(dropped));
        Fact("counted", std::to_string(DefaultClient().DroppedMessages()));
        return 0;
    }
    if (name == "silent") {
        const Client client = Client::Linked();
        Fact("log", client.Log("hello"));
        StatusRecord status = {0, nullptr, nullptr};
        auto* engine = static_cast<ILogwell2*>(GetInterface(kRequestLogwell2, &status));
        if (engine != nullptr) {
            engine->AddRef();
            LoggingBlock* block = engine->GetLoggingBlock();
            if (block != nullptr) {
                block->textOffset = 0;
                strcpy(block->text, "raw");
                block->timestamp = CurrentAbsTime();
                engine->SubmitLoggingBlock(block);
            }
            engine->Release();
        }
        return 0;
    }
    return 2;
}

}  // namespace
}  // namespace ox::logwell

int main(int argc, char** argv) {
    return logwell_client_test::ScenarioMain(argc, argv, &ox::logwell::RunScenario);
}
