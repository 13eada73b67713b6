// Tests of the C++ client helper: reference ownership and block filling against a fake engine
// (levels and the threshold, tags, source locations, the printf and `{}` forms and their format
// errors), and the whole helper against the real engine. Each real-engine configuration runs in a
// process of its own: the test binary runs itself again with --client-scenario=NAME in fresh
// application-data and shared directories, prints what the helper returned, and the test judges
// that, what it wrote on standard error, and the trace log.
//
// {fmt} is compiled in header-only where it is installed, so that the `{}` form is tested as a
// program that includes it before the helper gets it.
#if __has_include(<fmt/format.h>)
#define FMT_HEADER_ONLY 1
#include <fmt/format.h>
#define CLIENT_TEST_WITH_FMT 1
#endif
#include "logwell/Client.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"
#include "programs/TextFiles.h"
#include "support/EngineDirectories.h"

extern char** environ;

namespace ox::logwell {
namespace {

using logwell_test_files::ReadFile;
using logwell_test_files::SplitLines;

// ---------------------------------------------------------------------------------------------
// Against a fake engine: references and what goes into a block.

// An engine with a few blocks of its own, which are also their own factory's.
class FakeEngine : public ILogwell2, public ILoggingBlockFactory {
  public:
    FakeEngine() {
        for (LoggingBlock& block : blocks) {
            block.owner = this;
            free.push_back(&block);
        }
    }
    void AddRef() override { ++references; }
    void Release() override { --references; }
    void SubmitLoggingBlock(LoggingBlock* block) override { submitted.push_back(block); }
    LoggingBlock* GetLoggingBlock() override {
        if (free.empty()) {
            return nullptr;
        }
        LoggingBlock* block = free.back();
        free.pop_back();
        ++taken;
        return block;
    }
    void ReleaseLoggingBlock(LoggingBlock* block) override {
        ++givenBack;
        free.push_back(block);
    }
    bool GetLogTagNames() override { return tagNames; }
    void GetLogDirectory(kem::WideStringData*) override {}
    void MarkLoggingOverflow() override { ++overflowMarks; }
    void Reserved() override {}

    // The text of the newest submitted block, and that block back for the next message.
    std::string TakeText() {
        if (submitted.empty()) {
            return "<nothing submitted>";
        }
        LoggingBlock* block = submitted.back();
        submitted.pop_back();
        free.push_back(block);
        return std::string(block->text + block->textOffset);
    }

    LoggingBlock blocks[2];
    bool tagNames = true;
    int references = 0;
    int overflowMarks = 0;
    int taken = 0;
    int givenBack = 0;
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
    LoggingBlock& block = *engine.free.back();
    block.textOffset = 300;  // left over from a careless earlier user
    block.timestamp = kem::NoTime;
    Client client(&engine);

    const kem::AbsTime before = CurrentAbsTime();
    EXPECT_EQ(client.Logf("%s=%d", "answer", 42), LogResult::kLogged);
    const kem::AbsTime after = CurrentAbsTime();
    ASSERT_EQ(engine.submitted.size(), 1u);
    EXPECT_EQ(engine.submitted[0], &block);
    EXPECT_EQ(block.textOffset, 0);
    EXPECT_STREQ(block.text, "answer=42");
    const auto order = [](const kem::AbsTime& x, const kem::AbsTime& y) {
        return x.seconds < y.seconds || (x.seconds == y.seconds && x.fraction <= y.fraction);
    };
    EXPECT_TRUE(order(before, block.timestamp) && order(block.timestamp, after));
    EXPECT_EQ(engine.overflowMarks, 0);

    // No block left: dropped, marked once per drop, nothing submitted.
    EXPECT_EQ(client.Log("second"), LogResult::kLogged);
    EXPECT_EQ(client.Log("lost"), LogResult::kDropped);
    EXPECT_EQ(client.Logf("lost %d", 2), LogResult::kDropped);
    EXPECT_EQ(client.Write(Level::kError, "lost"), LogResult::kDropped);
    EXPECT_EQ(engine.overflowMarks, 3);
    EXPECT_EQ(engine.submitted.size(), 2u);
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

TEST(Client, LevelsCarryTheirMarkAndTheThresholdFilters) {
    FakeEngine engine;
    Client client(&engine);
    EXPECT_EQ(client.Threshold(), Level::kInfo);  // LOGWELL_LEVEL is not set for the tests
    const char* const marks[] = {"T ", "D ", "I ", "W ", "E ", "F "};
    for (int threshold = 0; threshold <= 5; ++threshold) {
        client.SetThreshold(static_cast<Level>(threshold));
        for (int level = 0; level <= 5; ++level) {
            SCOPED_TRACE(std::string(LevelName(static_cast<Level>(level))) + " at threshold " +
                         LevelName(client.Threshold()));
            const int taken = engine.taken;
            const LogResult result = client.Writef(static_cast<Level>(level), "n=%d", level);
            if (level < threshold) {
                EXPECT_EQ(result, LogResult::kFiltered);
                EXPECT_EQ(engine.taken, taken) << "a filtered message took a block";
                EXPECT_FALSE(client.Enabled(static_cast<Level>(level)));
            } else {
                EXPECT_EQ(result, LogResult::kLogged);
                EXPECT_EQ(engine.TakeText(), marks[level] + ("n=" + std::to_string(level)));
            }
        }
    }
    // Log and Logf write the message alone, whatever the threshold.
    EXPECT_EQ(client.Log("plain"), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "plain");
}

TEST(Client, LevelNamesParseInAnyCase) {
    Level level = Level::kTrace;
    EXPECT_TRUE(ParseLevel("WARNING", &level));
    EXPECT_EQ(level, Level::kWarning);
    EXPECT_TRUE(ParseLevel("Fatal", &level));
    EXPECT_EQ(level, Level::kFatal);
    for (const char* wrong : {"", "warn", "infos", "info ", "5"}) {
        EXPECT_FALSE(ParseLevel(wrong, &level)) << wrong;
    }
    EXPECT_EQ(level, Level::kFatal);
}

TEST(Client, FilteredMacrosEvaluateNoArgument) {
    FakeEngine engine;
    Client client(&engine);
    int evaluated = 0;
    const auto count = [&evaluated] { return ++evaluated; };
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kDebug, "tag", "%d", count()), LogResult::kFiltered);
    EXPECT_EQ(LOGWELL_LOG_TO(client, kTrace, nullptr, std::to_string(count())),
              LogResult::kFiltered);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(engine.taken, 0);
    EXPECT_EQ(LOGWELL_LOGF_TO(client, kInfo, nullptr, "%d", count()), LogResult::kLogged);
    EXPECT_EQ(evaluated, 1);
}

TEST(Client, TagsAreWrittenOnlyWhenTheOptionIsOn) {
    struct Case {
        bool option;
        const char* tag;
        const char* expected;
    };
    const Case cases[] = {
        {true, "net", "W [net] text"},
        {false, "net", "W text"},
        {true, nullptr, "W text"},
        {true, "", "W [] text"},
        {true, "two\nlines", "W [two\\nlines] text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FakeEngine engine;
        engine.tagNames = c.option;
        const Client client(&engine);
        EXPECT_EQ(client.LogTagNames(), c.option);
        EXPECT_EQ(client.Write({Level::kWarning, c.tag}, "text"), LogResult::kLogged);
        EXPECT_EQ(engine.TakeText(), c.expected);
    }
}

TEST(Client, SourceLocationsWhenAskedFor) {
    FakeEngine engine;
    Client client(&engine);
    const int line = __LINE__ + 1;
    const auto logHere = [&] { return LOGWELL_LOGF_TO(client, kError, "db", "x=%d", 1); };
    const std::string location = "Client_test.cpp:" + std::to_string(line) + ": ";

    EXPECT_EQ(logHere(), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E [db] x=1");
    client.SetSourceLocations(true);
    EXPECT_EQ(logHere(), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E [db] " + location + "x=1");
    // A site without a file has no location to write.
    EXPECT_EQ(client.Write(Level::kError, "y"), LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "E y");
    // What LOGWELL_SOURCE_LOCATIONS=1 makes the macros ask for, with the switch off.
    client.SetSourceLocations(false);
    EXPECT_EQ(client.Write(Site(Level::kInfo, nullptr, "/src/a/b.cpp", 7, true), "z"),
              LogResult::kLogged);
    EXPECT_EQ(engine.TakeText(), "I b.cpp:7: z");
}

// The longest message after a prefix: the cut falls before a character or escape that would not
// fit, never inside it.
TEST(Client, PrintfFormEscapesAndCutsOnceInTheBlock) {
    FakeEngine engine;
    const Client client(&engine);
    const size_t room = kMaxMessageBytes - 2;  // after "I "
    struct Case {
        const char* name;
        std::string argument;
        std::string expected;
        LogResult result;
    };
    const Case cases[] = {
        {"escapes", "a\nb\r", "a\\nb\\r", LogResult::kLogged},
        {"fills the block", std::string(room, 'x'), std::string(room, 'x'), LogResult::kLogged},
        {"two-byte character not split", std::string(room - 1, 'x') + "\xC3\xA9",
         std::string(room - 1, 'x'), LogResult::kTruncated},
        {"escape not split", std::string(room - 1, 'x') + "\n", std::string(room - 1, 'x'),
         LogResult::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.Writef(Level::kInfo, "%s", c.argument.c_str()), c.result);
        EXPECT_EQ(engine.TakeText(), "I " + c.expected);
    }
}

TEST(Client, FormatErrorsGiveTheBlockBackUnsubmitted) {
    FakeEngine engine;
    const Client client(&engine);
    // In the "C" locale a wide character beyond ASCII cannot be converted: printf fails.
    EXPECT_EQ(client.Writef(Level::kInfo, "%ls", L"\u20AC"), LogResult::kFormatError);
    EXPECT_EQ(client.Logf("%ls", L"\u20AC"), LogResult::kFormatError);
    EXPECT_EQ(engine.givenBack, 2);
    EXPECT_TRUE(engine.submitted.empty());
    EXPECT_EQ(engine.free.size(), 2u);
}

#if CLIENT_TEST_WITH_FMT
TEST(ClientFormat, FormatsStraightIntoTheBlock) {
    FakeEngine engine;
    engine.tagNames = false;
    const Client client(&engine);
    const size_t room = kMaxMessageBytes - 2;  // after "I "
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::function<LogResult()> log;
        std::string expected;
        LogResult result;
    };
    const Case cases[] = {
        {"int and string",
         [&] { return LOGWELL_LOG_TO(client, kInfo, "t", "{} and {}", 42, "pears"); },
         "I 42 and pears", LogResult::kLogged},
        {"escapes",
         [&] { return Format(client, Level::kWarning, "{}|{}", std::string("a\0b", 3), "\r\n"); },
         "W a\\0b|\\r\\n", LogResult::kLogged},
        {"without arguments the text is no format",
         [&] { return LOGWELL_LOG_TO(client, kInfo, nullptr, "{not a field}"); }, "I {not a field}",
         LogResult::kLogged},
        {"fills the block",
         [&] { return Format(client, Level::kInfo, "{}", std::string(room, 'x')); },
         "I " + std::string(room, 'x'), LogResult::kLogged},
        {"three-byte character not split",
         [&] { return Format(client, Level::kInfo, "{}{}", std::string(room - 2, 'x'), euro); },
         "I " + std::string(room - 2, 'x'), LogResult::kTruncated},
        {"escape not split",
         [&] { return Format(client, Level::kInfo, "{}\n", std::string(room - 1, 'y')); },
         "I " + std::string(room - 1, 'y'), LogResult::kTruncated},
        {"far too long", [&] { return Format(client, Level::kInfo, "{:>2000}", 1); },
         "I " + std::string(room, ' '), LogResult::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.log(), c.result);
        EXPECT_EQ(engine.TakeText(), c.expected);
    }
}

TEST(ClientFormat, ArgumentsThatFailToFormatGiveFormatError) {
    FakeEngine engine;
    const Client client(&engine);
    EXPECT_EQ(Format(client, Level::kError, fmt::runtime("{:d}"), "not a number"),
              LogResult::kFormatError);
    EXPECT_EQ(Format(client, Level::kError, fmt::runtime("{} {}"), 1), LogResult::kFormatError);
    EXPECT_EQ(engine.givenBack, 2);
    EXPECT_TRUE(engine.submitted.empty());
    // Filtered before anything is formatted.
    EXPECT_EQ(Format(client, Level::kDebug, fmt::runtime("{:d}"), "x"), LogResult::kFiltered);
    EXPECT_EQ(engine.taken, 2);
}
#endif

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
    // ini, when not empty, becomes tracelogs/logwell.ini; environment holds NAME=VALUE pairs for
    // the child only.
    // program, when given, is run instead of this test binary, without arguments.
    ScenarioRun(const char* scenario, const std::string& ini,
                const std::vector<std::string>& environment = {}, const char* program = nullptr)
        : program_(program != nullptr ? program : ExecutablePath()),
          dir_(ini.empty() ? nullptr : ini.c_str()) {
        Run(scenario, environment);
    }

    std::string AppData() const { return dir_.AppData(); }
    std::string LogDirectory() const { return dir_.LogDirectory(); }
    // The message part of every line of the trace log; the time parts go to times.
    std::vector<std::string> Messages(std::vector<std::string>* times = nullptr) const {
        const std::string log =
            LogDirectory() + "/" + program_.substr(program_.rfind('/') + 1) + "_trace.log";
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
    std::string errors;  // what the child wrote on standard error

  private:
    void Run(const char* scenario, const std::vector<std::string>& environment) {
        // The parent never starts an engine, so pointing its own environment at the run's
        // directories is safe, and the child inherits them.
        const logwell_test::EngineEnvironment directories(dir_);
        const std::string out = dir_ / "scenario-output.txt";
        std::string program = program_;
        std::string argument = std::string("--client-scenario=") + scenario;
        char* argv[] = {&program[0], scenario[0] != '\0' ? &argument[0] : nullptr, nullptr};
        const std::string err = dir_ / "scenario-errors.txt";
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.push_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(&variable[0]);
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t child = -1;
        const int spawned =
            posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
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
        errors = ReadFile(err);
        for (const std::string& line : SplitLines(output)) {
            const size_t space = line.find(' ');
            facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    }

    std::string program_;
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
    // One block in all, which stays queued while the scenario holds the log's lock (the writer
    // cannot write then) until the engine is released.
    ScenarioRun run("drop",
                    "[Logwell]\n"
                    "TraceLogBufferFactory_BuffersToCache=1\n"
                    "TraceLog_MaxAllocatedBytes=0\n"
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

TEST(ClientWithEngine, ThresholdFromTheEnvironmentWithTagsOff) {
    ScenarioRun run("levels", "", {"LOGWELL_LEVEL=debug"});
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["threshold"], "debug");
    EXPECT_EQ(run.facts["trace"], "filtered");
    EXPECT_EQ(run.facts["debug"], "logged");
    EXPECT_EQ(run.facts["fatal"], "logged");
    EXPECT_EQ(run.errors, "");
    const std::vector<std::string> expected = {"D debug 1", "I info 2",  "W warning 3",
                                               "E error 4", "F fatal 5", "W tagged"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, UnknownLevelIsReportedOnceAndTagsOn) {
    ScenarioRun run("levels", "[Logwell]\nTraceLog_LogTagNames=True\n", {"LOGWELL_LEVEL=loud"});
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["threshold"], "info");
    EXPECT_EQ(run.facts["debug"], "filtered");
    EXPECT_EQ(run.facts["info"], "logged");
    // Two Clients were made; the environment was read and judged once.
    EXPECT_EQ(run.errors,
              "logwell: LOGWELL_LEVEL=\"loud\" is not one of trace, debug, info, warning, error, "
              "fatal; keeping info\n");
    const std::vector<std::string> expected = {"I info 2", "W warning 3", "E error 4", "F fatal 5",
                                               "W [net] tagged"};
    EXPECT_EQ(run.Messages(), expected);
}

TEST(ClientWithEngine, ThreadsShareOneClient) {
    ScenarioRun run("threads", "");
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["submitted"], "200");
    std::vector<std::string> messages = run.Messages();
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> expected;
    for (int thread = 0; thread < 4; ++thread) {
        for (int i = 0; i < 50; ++i) {
            expected.push_back("I thread " + std::to_string(thread) + " message " +
                               std::to_string(100 + i));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
}

TEST(ClientWithEngine, DefaultClientServesStaticObjectsAndIsSafeAfterItsRelease) {
    ScenarioRun run("", "", {}, LOGWELL_DEFAULT_CLIENT_PROGRAM);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["static-constructor"], "logged");
    EXPECT_EQ(run.facts["main"], "logged");
    EXPECT_EQ(run.facts["main-debug"], "filtered");
    EXPECT_EQ(run.facts["same-client"], "1");
    EXPECT_EQ(run.facts["static-destructor"], "logged");
    // Made before the default client's first use, so destroyed after its release.
    EXPECT_EQ(run.facts["after-release"], "no-engine");
    const std::vector<std::string> expected = {"I from a static constructor", "I from main",
                                               "W from a static destructor"};
    EXPECT_EQ(run.Messages(), expected);
}

// ---------------------------------------------------------------------------------------------
// The scenarios, run in the child process.

void Fact(const char* key, const std::string& value) {
    printf("%s %s\n", key, value.c_str());
}
void Fact(const char* key, LogResult result) {
    Fact(key, LogResultName(result));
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
        // The log's lock, as another process of the program would hold it.
        const std::string lockFile = std::string(getenv("OXKEMTMPSHAREDFILEDIR")) + "/mutex/" +
                                     program_invocation_short_name + "_logwell";
        const int lock = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            Fact("lock", strerror(errno));
            return 0;
        }
        Fact("kept", client.Log("kept"));
        Fact("lost", client.Log("lost"));
        Fact("lost-printf", client.Logf("lost %d", 2));
        close(lock);
        return 0;
    }
    if (name == "refused") {
        const Client client = Client::Linked();
        Fact("open", client.IsOpen() ? "1" : "0");
        Fact("status", std::to_string(client.Status()));
        Fact("log", client.Log("never"));
        return 0;
    }
    if (name == "threads") {
        // Enough blocks for every message, so that none is dropped.
        const Client client = Client::Linked();
        std::atomic<int> submitted{0};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            threads.emplace_back([&client, &submitted, thread] {
                for (int i = 100; i < 150; ++i) {
                    if (Submitted(LOGWELL_LOGF_TO(client, kInfo, "t", "thread %d message %d",
                                                  thread, i))) {
                        ++submitted;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        Fact("submitted", std::to_string(submitted.load()));
        return 0;
    }
    if (name == "levels") {
        const Client client = Client::Linked();
        const Client second = Client::Linked();
        Fact("threshold", LevelName(client.Threshold()));
        for (int i = 0; i <= static_cast<int>(Level::kFatal); ++i) {
            const Level level = static_cast<Level>(i);
            Fact(LevelName(level), client.Writef(level, "%s %d", LevelName(level), i));
        }
        Fact("tagged", second.Write({Level::kWarning, "net"}, "tagged"));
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
    // The tests choose the threshold themselves; the runner's own setting must not decide it.
    unsetenv("LOGWELL_LEVEL");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
