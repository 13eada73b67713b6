// Tests of the helper's calls whose arguments the writer formats: which calls go as argument
// records and which are formatted on the caller (against a fake record view), and, with the real
// engine, that a table of calls of every argument kind writes the same lines through either path;
// a site whose format changes between calls; a library unloaded with its records queued.
#include "logwell/WithFmt.h"  // first: before the helper

#include "logwell/Client.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/ClientTestSupport.h"

namespace ox::logwell {
namespace {

using namespace logwell_client_test;

// A library copy whose record view formats argument records.
struct Library : LibraryCopy {
    explicit Library(FakeLibrary& slot_, size_t blocks = 8)
        : LibraryCopy(slot_, true, blocks, true) {}
};

enum class Path { kArguments, kText, kNone };

struct Case {
    const char* what;
    std::function<LogResult(const Client&)> call;
    Path path;
    LogResult result;
    const char* line;  // the line of a text record (the client formatted it), or null
};

enum Colour { kRed };

// Not a constant, so that the compiler does not judge a printf of it at compile time.
const char* gNullString = nullptr;

TEST(ClientDeferred, TheWriterGetsTheCallsItCanFormatAndTheCallerFormatsTheRest) {
    static const char* const kVariableFormat = "variable %d";
    const std::string tooLong(600, 'y');
    const std::vector<Case> cases = {
        {"printf with numbers and strings",
         [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%d %s", 1, "a"); },
         Path::kArguments, LogResult::kLogged, nullptr},
        {"a printf format in a pointer",
         [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, kVariableFormat, 2); },
         Path::kText, LogResult::kLogged, "I variable 2"},
        {"printf with an enumeration",
         [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%d", kRed); },
         Path::kText, LogResult::kLogged, "I 0"},
        {"printf with a null C string",
         [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%s", gNullString); },
         Path::kArguments, LogResult::kLogged, nullptr},
        {"a string longer than the block",
         [&](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, nullptr, "%s", tooLong.c_str()); },
         Path::kText, LogResult::kLogged, nullptr},
#if CLIENT_TEST_WITH_FMT
        {"braces with every kind of number",
         [](const Client& c) {
             return LOGWELL_LOG_TO(c, kError, "t", "{} {} {} {} {}", int8_t(1), uint64_t(2), 3.5f,
                                   4.5, true);
         },
         Path::kArguments, LogResult::kLogged, nullptr},
        {"braces with a long double",
         [](const Client& c) { return LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", 4.5L); }, Path::kText,
         LogResult::kLogged, "I 4.5"},
        {"braces with a null C string",
         [](const Client& c) { return LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", gNullString); },
         Path::kNone, LogResult::kFormatError, nullptr},
        {"braces with an enumeration",
         [](const Client& c) { return LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", kRed); }, Path::kText,
         LogResult::kLogged, "I 0"},
        {"braces with a class that formats itself",
         [](const Client& c) {
             return LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", fmt::join(std::vector<int>{1, 2}, ","));
         },
         Path::kText, LogResult::kLogged, "I 1,2"},
        {"a lone message", [](const Client& c) { return LOGWELL_LOG_TO(c, kInfo, nullptr, "{}"); },
         Path::kText, LogResult::kLogged, "I {}"},
#endif
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Library library(libraryA);
        const Client client(getInterfaceA);
        EXPECT_EQ(test.call(client), test.result);
        if (test.path == Path::kNone) {
            EXPECT_TRUE(library.records.records.empty());
            continue;
        }
        ASSERT_FALSE(library.records.records.empty());
        const FakeRecords::Record& record = library.records.records[0];
        EXPECT_EQ((record.flags & kRecordArguments) != 0, test.path == Path::kArguments);
        if (test.line != nullptr) {
            EXPECT_EQ(library.records.Line(0), test.line);
        }
    }
}

TEST(ClientDeferred, ArgumentRecordsCarryTheSiteTheFlagsAndTheEncodedBytes) {
    Library library(libraryA);
    Client client(getInterfaceA);
    client.SetFlushLevel(Level::kWarning);
    const auto call = [&](int value) {
        return LOGWELL_LOGF_HERE_TO(client, kWarning, "net", "got %d of %s", value, "abc");
    };
    EXPECT_EQ(call(7), LogResult::kLogged);
    EXPECT_EQ(call(8), LogResult::kLogged);
    ASSERT_EQ(library.records.records.size(), 2u);
    const size_t site = library.records.records[0].site;
    ASSERT_NE(site, 0u);
    EXPECT_EQ(library.records.records[1].site, site) << "registered once";
    const RegisteredSite& registered = library.slot.sites.at(site - 1);
    EXPECT_EQ(registered.syntax, kSitePrintf);
    EXPECT_EQ(registered.format, "got %d of %s");
    const std::vector<uint8_t> kinds = {uint8_t(ArgumentKind::kInt32),
                                        uint8_t(ArgumentKind::kCString)};
    EXPECT_EQ(registered.kinds, kinds);
    EXPECT_EQ(library.records.records[0].flags, kRecordArguments | kRecordLocate | kRecordUrgent);
    const std::string bytes("\x07\0\0\0\x03\0abc", 9);
    EXPECT_EQ(library.records.records[0].text, bytes);
}

TEST(ClientDeferred, AFormatThatChangesAtOneSiteIsFormattedByTheCaller) {
    Library library(libraryA);
    const Client client(getInterfaceA);
    // One expansion, two formats: the site is registered with the first one it sees.
    for (const int i : {0, 1, 0}) {
        EXPECT_EQ(LOGWELL_LOGF_TO(client, kInfo, nullptr, i == 0 ? "even %d" : "odd  %d", i),
                  LogResult::kLogged);
    }
    ASSERT_EQ(library.records.records.size(), 3u);
    EXPECT_NE(library.records.records[0].flags & kRecordArguments, 0u);
    EXPECT_EQ(library.records.records[1].flags & kRecordArguments, 0u);
    EXPECT_EQ(library.records.Line(1), "I odd  1");
    EXPECT_NE(library.records.records[2].flags & kRecordArguments, 0u);
}

TEST(ClientDeferred, AnotherCopyOfTheLibraryAndADropAtTheBound) {
    Library first(libraryA, 1);
    Library second(libraryB);
    const Client a(getInterfaceA);
    const Client b(getInterfaceB);
    const auto call = [](const Client& c) { return LOGWELL_LOGF_TO(c, kInfo, "x", "n=%d", 5); };
    EXPECT_EQ(call(a), LogResult::kLogged);
    EXPECT_EQ(call(b), LogResult::kLogged);
    ASSERT_EQ(second.records.records.size(), 1u);
    EXPECT_EQ(second.records.records[0].site, 0u) << "the first copy's index";
    EXPECT_EQ(second.records.Line(0), "I [x] n=5");
    // The first copy's one block, taken: the call is dropped, marked and counted.
    LoggingBlock* held = first.engine.GetLoggingBlock();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(call(a), LogResult::kDropped);
    EXPECT_EQ(first.engine.overflowMarks, 1);
    EXPECT_EQ(a.DroppedMessages(), 1u);
    first.engine.ReleaseLoggingBlock(held);
}

// ---------------------------------------------------------------------------------------------
// With the real engine, in a child process.

// The engine's record view behind a counter of the argument records submitted through it.
class CountingRecords : public ILogwell3 {
  public:
    void AddRef() override { real->AddRef(); }
    void Release() override { real->Release(); }
    uint32_t GetFeatures() override { return real->GetFeatures(); }
    LoggingBlock* GetLoggingBlock() override { return real->GetLoggingBlock(); }
    void MarkLoggingOverflow() override { real->MarkLoggingOverflow(); }
    uint32_t RegisterSite(const LogSite* site) override {
        const uint32_t result = real->RegisterSite(site);
        return refuseArguments ? result & kSiteIndexMask : result;
    }
    void SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags,
                      uint32_t length) override {
        if ((flags & kRecordArguments) != 0) {
            arguments.fetch_add(1, std::memory_order_relaxed);
        }
        real->SubmitRecord(block, site, flags, length);
    }
    int32_t Flush(uint32_t timeoutMs) override { return real->Flush(timeoutMs); }
    void GetCounters(LogwellCounters* counters) override { real->GetCounters(counters); }

    ILogwell3* real = nullptr;
    bool refuseArguments = false;  // answer as an engine that formats no site's arguments
    std::atomic<int> arguments{0};
};

CountingRecords counting;

void* CountingGetInterface(int32_t id, StatusRecord* status) {
    void* found = ::GetInterface(id, status);
    if (id != kRequestLogwell3 || found == nullptr) {
        return found;
    }
    counting.real = static_cast<ILogwell3*>(found);
    return static_cast<ILogwell3*>(&counting);
}

// What each call of a table said, with "*" where it went as an argument record.
std::string Results(const std::vector<LogResult>& results, const std::vector<bool>& deferred) {
    std::string text;
    for (size_t i = 0; i < results.size(); ++i) {
        text += std::string(LogResultName(results[i])) + (deferred[i] ? "* " : " ");
    }
    return text;
}

// Runs each call of a table, noting its result and whether it went as an argument record.
struct Table {
    void operator()(LogResult result) {
        const int now = counting.arguments.load();
        results.push_back(result);
        deferred.push_back(now != seen);
        seen = now;
    }
    std::string Text() const { return Results(results, deferred); }
    std::vector<LogResult> results;
    std::vector<bool> deferred;
    int seen = counting.arguments.load();
};

// Every argument kind, the options that change their text (width, fill, precision, type), escapes,
// a null C string; each call a site of its own, each message shorter than a block.
std::string LogEveryKind(const Client& c) {
    static const char kArray[] = "array";
    static const int kTarget = 0;
    const std::string_view view("view\tand tab");
    const std::string owned("owned \xC3\xA9");
    const char* const nullString = gNullString;
    Table add;
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%hhd %hd %d %ld %lld", int8_t(-8), int16_t(-16),
                        INT32_MIN, long(INT64_MIN), 1LL));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%hhu %hu %u %lu %zu %llu", uint8_t(200),
                        uint16_t(65535), UINT32_MAX, ulong(UINT64_MAX), sizeof(int), 3ULL));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%x %X %#o %5d|%-5d|%05d %+d %%", 255u, 255u, 8u, 42, 42,
                        42, 42));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%f %.2f %e %g %10.3f %a", 1.5f, 2.345, 1e300, 0.0001,
                        -3.14159, 1.0));
    // A long double stays with the caller.
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%Lf %.3Lg", 4.25L, 4.25L));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%c|%s|%8s|%-8s|", 'x', "str", "right", "left"));
    // The writer takes no precision for %s: the caller formats it.
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%.3s|", "abcdef"));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%p %p %s", static_cast<const void*>(&kTarget),
                        static_cast<void*>(nullptr), nullString));
    add(LOGWELL_LOGF_HERE_TO(c, kError, "tag", "located %s and %s", kArray, owned.c_str()));
    add(LOGWELL_LOGF_TO(c, kWarning, nullptr, "%s", "line\nbreak\x01"));
#if CLIENT_TEST_WITH_FMT
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} {} {} {} {} {} {} {}", int8_t(-8), int16_t(-16),
                       INT32_MIN, INT64_MIN, uint8_t(200), uint16_t(65535), UINT32_MAX,
                       UINT64_MAX));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} {} {} {} {}", 1.5f, 0.1, 1e300, FLT_MAX, -0.0));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} {:.3}", 4.25L, 4.25L));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{:.3f} {:e} {:g} {:10.2f}|{:<8}|{:*^9}|{:+d}", 3.14159,
                       2.5e-10, 1e20, 2.5, 7, "mid", 5));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{:#x} {:08b} {:o} {:X} {:>6}|{:.2}", 255, 5, 8, 255u,
                       "ab", "abcdef"));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} {} {} {:d} {}", true, false, 'c', 'c',
                       static_cast<const void*>(&kTarget)));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} {} {} {} {}", nullptr, kArray, view, owned,
                       "literal"));
    add(LOGWELL_LOG_HERE_TO(c, kFatal, "db", "here {} {}", 1, "x\ny"));
    // {fmt} refuses a null C string: the caller formats the call, to say so.
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", nullString));
#endif
    return add.Text();
}

// Strings at the block's end: exactly a block of arguments, one cut inside a character, one longer
// than a block; each makes a message longer than one line.
std::string LogStringsAtTheEnd(const Client& c) {
    const std::string fits(514, 'f');
    const std::string cutInCharacter = std::string(511, 'c') + "\xE2\x82\xAC";
    const std::string tooLong(600, 'l');
    Table add;
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%s", fits.c_str()));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%s%d", cutInCharacter.c_str(), 1));
    add(LOGWELL_LOGF_TO(c, kInfo, nullptr, "%s end", tooLong.c_str()));
#if CLIENT_TEST_WITH_FMT
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{}", fits));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{}{}", cutInCharacter, 1));
    add(LOGWELL_LOG_TO(c, kInfo, nullptr, "{} end", tooLong));
#endif
    return add.Text();
}

// The log's lines between the separator lines of a scenario.
std::vector<std::vector<std::string>> Sections(const std::vector<std::string>& messages) {
    std::vector<std::vector<std::string>> sections(1);
    for (const std::string& message : messages) {
        if (message == "--") {
            sections.emplace_back();
        } else {
            sections.back().push_back(message);
        }
    }
    return sections;
}

TEST(ClientDeferredWithEngine, EveryKindWritesTheLinesTheCallerWouldHaveWritten) {
    ScenarioRun run("every-kind", kSlowWriter);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    // Every call deferred but those with a long double, the printf precision of a string and the
    // `{}` call with a null C string, which says format-error.
    std::string marks =
        "logged* logged* logged* logged* logged logged* logged logged* logged* logged* ";
    if (CLIENT_TEST_WITH_FMT) {
        marks += "logged* logged* logged logged* logged* logged* logged* logged* format-error ";
    }
    EXPECT_EQ(run.facts["deferred"], marks);
    std::string unmarked = marks;
    unmarked.erase(std::remove(unmarked.begin(), unmarked.end(), '*'), unmarked.end());
    EXPECT_EQ(run.facts["caller"], unmarked);
    const std::vector<std::vector<std::string>> sections = Sections(run.Messages());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0], sections[1]);
    ASSERT_GT(sections[0].size(), 8u);
    EXPECT_EQ(sections[0][0], "I -8 -16 -2147483648 -9223372036854775808 1");
    EXPECT_EQ(sections[0][8].rfind("E [tag] ClientDeferred_test.cpp:", 0), 0u) << sections[0][8];
}

TEST(ClientDeferredWithEngine, StringsAtTheBlocksEndGoWholeAsTheCallersLongMessagesDo) {
    // The same program once with an engine that formats arguments and once with one that
    // formats none: the caller's long messages go in pieces of a registered site.
    ScenarioRun run("strings-at-the-end", kSlowWriter);
    ScenarioRun caller("strings-at-the-end", kSlowWriter, {"LOGWELL_TEST_REFUSE_ARGUMENTS=1"});
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    ASSERT_EQ(caller.exitStatus, 0) << caller.output << caller.errors;
    // Only the exact fit goes as arguments; the others are the caller's long messages.
    const std::string marks = CLIENT_TEST_WITH_FMT ? "logged* logged logged logged* logged logged "
                                                   : "logged* logged logged ";
    EXPECT_EQ(run.facts["deferred"], marks);
    EXPECT_EQ(caller.facts["deferred"], CLIENT_TEST_WITH_FMT
                                            ? "logged logged logged logged logged logged "
                                            : "logged logged logged ");
    const std::vector<std::string> lines = run.Messages();
    EXPECT_EQ(lines, caller.Messages());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "I " + std::string(514, 'f'));
    EXPECT_EQ(lines[1], "I " + std::string(511, 'c') + "\xE2\x82\xAC" + "1");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "\\+") << "continued";
}

TEST(ClientDeferredWithEngine, ALibraryUnloadedWithItsRecordsQueuedHasItsLinesWrittenWhole) {
    ScenarioRun run("unload", kSlowWriter);
    ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.facts["unloaded"], "yes");
    EXPECT_EQ(run.facts["queued"], "yes");
    const int forms = std::stoi(run.facts["forms"]);
    EXPECT_EQ(run.facts["logged"], std::to_string(3 * forms));
    EXPECT_EQ(run.facts["deferred"], std::to_string(3 * forms));
    const std::vector<std::string> messages = run.Messages();
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        if (forms == 2) {
            expected.push_back("I [plugin] braces " + std::to_string(i) +
                               "   2.5 from the plugin's read-only data");
        }
        expected.push_back("printf " + std::to_string(i) + " from the plugin's read-only data");
    }
    expected.push_back("I after the unload");
    ASSERT_EQ(messages.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = messages[i];
        if (expected[i].rfind("printf", 0) == 0) {
            // Located: "W [plugin] deferred_plugin.cpp:LINE: printf ..."
            EXPECT_EQ(line.rfind("W [plugin] deferred_plugin.cpp:", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.find(": ") + 2), expected[i]);
        } else {
            EXPECT_EQ(line, expected[i]);
        }
    }
}

int RunScenario(const std::string& name) {
    if (name == "every-kind") {
        Client deferred(&CountingGetInterface);
        deferred.SetThreshold(Level::kTrace);
        if (deferred.Records() == nullptr ||
            (deferred.Records()->GetFeatures() & kFeatureArguments) == 0) {
            Fact("records", "none");
            return 1;
        }
        Fact("deferred", LogEveryKind(deferred));
        deferred.Log("--");
        // The same engine through ILogwell2 alone: every call formatted on the caller.
        Client caller(deferred.Engine());
        caller.SetThreshold(Level::kTrace);
        Fact("caller", LogEveryKind(caller));
        return 0;
    }
    if (name == "strings-at-the-end") {
        counting.refuseArguments = getenv("LOGWELL_TEST_REFUSE_ARGUMENTS") != nullptr;
        const Client client(&CountingGetInterface);
        Fact("deferred", LogStringsAtTheEnd(client));
        return 0;
    }
    if (name == "unload") {
        const Client client(&CountingGetInterface);
        void* plugin = dlopen(LOGWELL_DEFERRED_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (plugin == nullptr) {
            Fact("dlopen", dlerror());
            return 1;
        }
        using LogFromPlugin = int (*)(GetInterfaceFunction, int);
        const auto log = reinterpret_cast<LogFromPlugin>(dlsym(plugin, "LogFromPlugin"));
#if CLIENT_TEST_WITH_FMT
        Fact("forms", "2");
#else
        Fact("forms", "1");
#endif
        Fact("logged", std::to_string(log != nullptr ? log(&CountingGetInterface, 3) : -1));
        Fact("deferred", std::to_string(counting.arguments.load()));
        dlclose(plugin);
        Fact("unloaded",
             dlopen(LOGWELL_DEFERRED_PLUGIN, RTLD_NOW | RTLD_NOLOAD) == nullptr ? "yes" : "no");
        // The writer waits an hour for more: none of the plugin's lines is in the file yet.
        const std::string logPath = std::string(getenv("OXPUBAPPDATADIR")) + "/tracelogs/" +
                                    program_invocation_short_name + "_trace.log";
        Fact("queued", logwell_test_files::ReadFile(logPath).find("plugin") == std::string::npos
                           ? "yes"
                           : "no");
        Fact("after", LOGWELL_LOG_TO(client, kInfo, nullptr, "after the unload"));
        return 0;  // the Client's release writes the queue
    }
    return 2;
}

}  // namespace
}  // namespace ox::logwell

int main(int argc, char** argv) {
    return logwell_client_test::ScenarioMain(argc, argv, &ox::logwell::RunScenario);
}
