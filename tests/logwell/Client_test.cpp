// Tests of the C++ client helper: fitting a message into a block (escapes, the cut at the end of
// the array and on UTF-8 boundaries, printf output that was itself cut), the clock conversion
// against the library's own, reference ownership and block filling against a fake engine, and the
// whole helper against the real engine. Each real-engine configuration runs in a process of its
// own: the test binary runs itself again with --client-scenario=NAME in fresh application-data and
// shared directories, prints what the helper returned, and the test judges that and the trace log.
#include "logwell/Client.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/FileTestSupport.h"
#include "programs/TextFiles.h"
#include "support/EngineDirectories.h"

extern char** environ;

namespace ox::logwell {
namespace {

using logwell_test_files::ReadFile;
using logwell_test_files::SplitLines;

const char* ResultName(LogResult result) {
    switch (result) {
        case LogResult::kLogged:
            return "logged";
        case LogResult::kTruncated:
            return "truncated";
        case LogResult::kDropped:
            return "dropped";
        case LogResult::kNoEngine:
            return "no-engine";
        case LogResult::kFormatError:
            return "format-error";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Fitting text into a block.

struct FitCase {
    const char* name;
    std::string input;
    size_t capacity;
    bool inputCut;
    std::string expected;
    bool cut;
};

TEST(WriteMessageText, EscapesAndCutsOnBoundaries) {
    const std::string euro = "\xE2\x82\xAC";         // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";     // 4 bytes
    const std::string latin1 = "caf\xE9 \xE9t\xE9";  // not UTF-8: bytes of their own
    const std::vector<FitCase> cases = {
        {"fits", "abc", 4, false, "abc", false},
        {"one byte too many", "abcd", 4, false, "abc", true},
        {"empty", "", 4, false, "", false},
        {"no room at all", "a", 1, false, "", true},
        {"line feed and carriage return", "a\nb\rc", 16, false, "a\\nb\\rc", false},
        {"line ending", "x\r\n", 16, false, "x\\r\\n", false},
        {"embedded NUL", std::string("a\0b", 3), 16, false, "a\\0b", false},
        {"escape fits exactly", "ab\n", 5, false, "ab\\n", false},
        {"escape never split", "abc\n", 5, false, "abc", true},
        {"multi-byte fits exactly", "a" + euro, 5, false, "a" + euro, false},
        {"multi-byte not split", "ab" + euro, 5, false, "ab", true},
        {"four bytes not split", "a" + clef, 5, false, "a", true},
        {"four bytes fit", clef, 5, false, clef, false},
        {"other encodings copied", latin1, 16, false, latin1, false},
        {"stray continuation byte copied", "a\x80z", 16, false, "a\x80z", false},
        {"incomplete at the end of whole text copied", "ab\xE2\x82", 16, false, "ab\xE2\x82",
         false},
        {"incomplete at the end of cut text dropped", "ab\xE2\x82", 16, true, "ab", true},
        {"complete cut text is still cut", "ab", 16, true, "ab", true},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.capacity + 1, '#');
        const MessageFit fit =
            WriteMessageText(out.data(), c.capacity, c.input.data(), c.input.size(), c.inputCut);
        EXPECT_EQ(std::string(out.data(), fit.length), c.expected);
        EXPECT_EQ(out[fit.length], '\0');
        EXPECT_EQ(fit.cut, c.cut);
        EXPECT_EQ(out[c.capacity], '#');  // nothing written beyond the capacity
    }
}

TEST(WriteMessageText, BlockHoldsAtMost515Bytes) {
    LoggingBlock block;
    const std::string exact(kMaxMessageBytes, 'x');
    MessageFit fit = WriteMessageText(block.text, sizeof block.text, exact.data(), exact.size());
    EXPECT_EQ(fit.length, 515u);
    EXPECT_FALSE(fit.cut);

    // 513 bytes and a two-byte character fill the block; one more byte in front pushes it out.
    const std::string twoByte = "\xC3\xA9";
    const std::string full = std::string(513, 'x') + twoByte;
    fit = WriteMessageText(block.text, sizeof block.text, full.data(), full.size());
    EXPECT_EQ(fit.length, 515u);
    EXPECT_FALSE(fit.cut);
    const std::string over = std::string(514, 'x') + twoByte;
    fit = WriteMessageText(block.text, sizeof block.text, over.data(), over.size());
    EXPECT_EQ(std::string(block.text), std::string(514, 'x'));
    EXPECT_TRUE(fit.cut);
}

// ---------------------------------------------------------------------------------------------
// The clock conversion is the library's own.

TEST(AbsTimeFromTimespec, MatchesTheLibrarysConversion) {
    const long nanoseconds[] = {0,         1,         2,         999,       1000, 123456789,
                                499999999, 500000000, 999999998, 999999999, -5,   1000000000};
    const time_t seconds[] = {0, 1, 1767225600, -1};
    for (const time_t s : seconds) {
        for (const long ns : nanoseconds) {
            SCOPED_TRACE(std::to_string(s) + " s " + std::to_string(ns) + " ns");
            const kem::AbsTime ours = AbsTimeFromTimespec(timespec{s, ns});
            const kem::AbsTime library = kem::osdep::AbsTimeFromUnixTime(s, ns);
            EXPECT_EQ(ours.seconds, library.seconds);
            EXPECT_EQ(ours.fraction, library.fraction);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against a fake engine: references and what goes into a block.

class FakeEngine : public ILogwell2 {
  public:
    void AddRef() override { ++references; }
    void Release() override { --references; }
    void SubmitLoggingBlock(LoggingBlock* block) override { submitted.push_back(block); }
    LoggingBlock* GetLoggingBlock() override {
        if (free.empty()) {
            return nullptr;
        }
        LoggingBlock* block = free.back();
        free.pop_back();
        return block;
    }
    bool GetLogTagNames() override { return true; }
    void GetLogDirectory(kem::WideStringData*) override {}
    void MarkLoggingOverflow() override { ++overflowMarks; }
    void Reserved() override {}

    int references = 0;
    int overflowMarks = 0;
    std::vector<LoggingBlock*> free;
    std::vector<LoggingBlock*> submitted;
};

TEST(Client, HoldsExactlyOneReferenceAcrossMovesAndResets) {
    FakeEngine engine;
    {
        Client a(&engine);
        EXPECT_EQ(engine.references, 1);
        Client b(std::move(a));
        EXPECT_EQ(engine.references, 1);
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(a.Log("gone"), LogResult::kNoEngine);
        Client c(&engine);
        EXPECT_EQ(engine.references, 2);
        c = std::move(b);  // c's own reference goes back
        EXPECT_EQ(engine.references, 1);
        Client& same = c;
        c = std::move(same);  // moving onto itself keeps the reference
        EXPECT_EQ(engine.references, 1);
        c.Reset();
        EXPECT_EQ(engine.references, 0);
        c.Reset();
        EXPECT_EQ(engine.references, 0);
        Client d(&engine);
    }
    EXPECT_EQ(engine.references, 0);
}

TEST(Client, FillsAndSubmitsABlockOrReportsTheDrop) {
    FakeEngine engine;
    LoggingBlock block;
    block.textOffset = 300;  // left over from a careless earlier user
    block.timestamp = kem::NoTime;
    engine.free.push_back(&block);
    Client client(&engine);

    const kem::AbsTime before = CurrentAbsTime();
    EXPECT_EQ(client.Logf("%s=%d", "answer", 42), LogResult::kLogged);
    const kem::AbsTime after = CurrentAbsTime();
    ASSERT_EQ(engine.submitted.size(), 1u);
    EXPECT_EQ(block.textOffset, 0);
    EXPECT_STREQ(block.text, "answer=42");
    const auto order = [](const kem::AbsTime& x, const kem::AbsTime& y) {
        return x.seconds < y.seconds || (x.seconds == y.seconds && x.fraction <= y.fraction);
    };
    EXPECT_TRUE(order(before, block.timestamp) && order(block.timestamp, after));
    EXPECT_EQ(engine.overflowMarks, 0);

    // No block left: dropped, marked once per drop, nothing submitted.
    EXPECT_EQ(client.Log("lost"), LogResult::kDropped);
    EXPECT_EQ(client.Logf("lost %d", 2), LogResult::kDropped);
    EXPECT_EQ(engine.overflowMarks, 2);
    EXPECT_EQ(engine.submitted.size(), 1u);
    EXPECT_TRUE(client.LogTagNames());
}

TEST(Client, WithoutAnEngineNothingIsLogged) {
    const Client empty;
    EXPECT_EQ(empty.Log("x"), LogResult::kNoEngine);
    EXPECT_EQ(empty.Logf("%d", 1), LogResult::kNoEngine);
    std::string directory = "unchanged";
    EXPECT_FALSE(empty.LogDirectory(&directory));
    EXPECT_EQ(directory, "unchanged");
    EXPECT_FALSE(empty.LogTagNames());
    EXPECT_EQ(empty.Status(), kStatusSuccess);

    const Client noFunction(static_cast<GetInterfaceFunction>(nullptr));
    EXPECT_FALSE(noFunction.IsOpen());
    EXPECT_EQ(noFunction.Status(), kStatusUnexpected);

    FakeEngine engine;
    const Client client(&engine);
    EXPECT_EQ(client.Logf(nullptr), LogResult::kFormatError);
    EXPECT_FALSE(Submitted(LogResult::kDropped));
    EXPECT_TRUE(Submitted(LogResult::kTruncated));
}

// ---------------------------------------------------------------------------------------------
// Against the real engine, one configuration per process.

// What the scenario printed, "key value" per line.
using Facts = std::map<std::string, std::string>;

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    path[length] = '\0';
    return path;
}

class ScenarioRun {
  public:
    // ini, when not empty, becomes tracelogs/logwell.ini.
    ScenarioRun(const char* scenario, const std::string& ini)
        : dir_(ini.empty() ? nullptr : ini.c_str()) {
        Run(scenario);
    }

    std::string AppData() const { return dir_.AppData(); }
    std::string LogDirectory() const { return dir_.LogDirectory(); }
    // The message part of every line of the trace log; the time parts go to times.
    std::vector<std::string> Messages(std::vector<std::string>* times = nullptr) const {
        const std::string exe = ExecutablePath();
        const std::string log =
            LogDirectory() + "/" + exe.substr(exe.rfind('/') + 1) + "_trace.log";
        std::vector<std::string> messages;
        for (const std::string& line : SplitLines(ReadFile(log))) {
            const size_t bar = line.find(" | ");
            messages.push_back(bar == std::string::npos ? "<no bar> " + line
                                                        : line.substr(bar + 3));
            if (times != nullptr) {
                times->push_back(line.substr(0, bar));
            }
        }
        return messages;
    }

    int exitStatus = -1;
    Facts facts;
    std::string output;

  private:
    void Run(const char* scenario) {
        // The parent never starts an engine, so pointing its own environment at the run's
        // directories is safe, and the child inherits them.
        const logwell_test::EngineEnvironment environment(dir_);
        const std::string out = dir_ / "scenario-output.txt";
        std::string program = ExecutablePath();
        std::string argument = std::string("--client-scenario=") + scenario;
        char* argv[] = {&program[0], &argument[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
            return;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        output = ReadFile(out);
        for (const std::string& line : SplitLines(output)) {
            const size_t space = line.find(' ');
            facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    }

    logwell_test::EngineDirectories dir_;
};

TEST(ClientWithEngine, LogsOneLinePerMessage) {
    ScenarioRun run("logs", "");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["open"], "1");
    EXPECT_EQ(run.facts["second-reference"], "logged");
    EXPECT_EQ(run.facts["plain"], "logged");
    EXPECT_EQ(run.facts["lines"], "logged");
    EXPECT_EQ(run.facts["nul"], "logged");
    EXPECT_EQ(run.facts["printf"], "logged");
    EXPECT_EQ(run.facts["long"], "truncated");
    EXPECT_EQ(run.facts["long-printf"], "truncated");
    EXPECT_EQ(run.facts["directory"], run.LogDirectory());
    EXPECT_EQ(run.facts["tag-names"], "0");

    std::vector<std::string> times;
    const std::vector<std::string> expected = {
        "after the first reference went",
        "plain message",
        "one\\ntwo\\r\\n",
        "a\\0b",
        "42 apples and pears",
        std::string(515, 'x'),
        std::string(514, 'y'),
    };
    EXPECT_EQ(run.Messages(&times), expected);
    for (const std::string& time : times) {
        EXPECT_FALSE(time.empty()) << "a message went out without its time";
    }
}

TEST(ClientWithEngine, ReportsDropsAndMarksThemInTheLog) {
    // One block in all, and a writer that holds it queued until the engine is released.
    ScenarioRun run("drop",
                    "[Logwell]\n"
                    "TraceLogBufferFactory_BuffersToCache=1\n"
                    "TraceLog_MaxAllocatedBytes=0\n"
                    "TraceLogThread_QueuedMessagesThreshold=1000\n"
                    "TraceLogThread_FlushTimerSecs=3600\n");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["kept"], "logged");
    EXPECT_EQ(run.facts["lost"], "dropped");
    EXPECT_EQ(run.facts["lost-printf"], "dropped");
    const std::vector<std::string> expected = {"kept", "{ LOGGING OVERFLOW DETECTED }"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, KeepsTheCodeOfARefusedStart) {
    ScenarioRun run("refused", "[Logwell]\nTraceLog_MaxFileSizeBytes=2147483648\n");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.facts["open"], "0");
    EXPECT_EQ(run.facts["status"], std::to_string(static_cast<int32_t>(0x8ABC7034u)));
    EXPECT_EQ(run.facts["log"], "no-engine");
}

// ---------------------------------------------------------------------------------------------
// The scenarios, run in the child process.

void Fact(const char* key, const std::string& value) {
    printf("%s %s\n", key, value.c_str());
}
void Fact(const char* key, LogResult result) {
    Fact(key, ResultName(result));
}

int RunScenario(const std::string& name) {
    if (name == "logs") {
        Client first = Client::Linked();
        Fact("open", first.IsOpen() ? "1" : "0");
        Client second(&::GetInterface);
        first.Reset();
        Fact("second-reference", second.Log("after the first reference went"));
        Fact("plain", second.Log("plain message"));
        Fact("lines", second.Log(std::string_view("one\ntwo\r\n")));
        Fact("nul", second.Log(std::string_view("a\0b", 3)));
        Fact("printf", second.Logf("%d apples and %s", 42, "pears"));
        Fact("long", second.Log(std::string(600, 'x')));
        // 514 bytes and a two-byte character: formatting cuts inside the character.
        Fact("long-printf", second.Logf("%s%s", std::string(514, 'y').c_str(), "\xC3\xA9"));
        std::string directory;
        Fact("directory", second.LogDirectory(&directory) ? directory : "<failed>");
        Fact("tag-names", second.LogTagNames() ? "1" : "0");
        return 0;  // second's destructor releases the engine, which writes the queue
    }
    if (name == "drop") {
        const Client client = Client::Linked();
        Fact("kept", client.Log("kept"));
        Fact("lost", client.Log("lost"));
        Fact("lost-printf", client.Logf("lost %d", 2));
        return 0;
    }
    if (name == "refused") {
        const Client client = Client::Linked();
        Fact("open", client.IsOpen() ? "1" : "0");
        Fact("status", std::to_string(client.Status()));
        Fact("log", client.Log("never"));
        return 0;
    }
    return 2;
}

}  // namespace
}  // namespace ox::logwell

int main(int argc, char** argv) {
    const std::string scenario = "--client-scenario=";
    if (argc == 2 && strncmp(argv[1], scenario.c_str(), scenario.size()) == 0) {
        const int code = ox::logwell::RunScenario(argv[1] + scenario.size());
        fflush(stdout);
        return code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
