// The line formats in real logs: a program logs messages of every level (each from a thread of its
// own, some tagged, some located), messages without a level through the helper and the raw
// interface, texts that need escapes, a long message and dropped messages, with the header and
// footer on; the log of each format must hold exactly the expected bytes, times aside, with the
// thread ids the program saw. And two processes of one program, started with different formats,
// write one log in which every line is whole in its own process's format.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/LogwellClient.h"
#include "kem/osdep/FileTestSupport.h"
#include "support/LogTimes.h"

namespace logwell_e2e {
namespace {

constexpr const char* kProgram = LOGWELL_FORMAT_SAMPLE_PROGRAM;

std::string Ini(const char* format) {
    return std::string("[Logwell]\nTraceLog_LineFormat=") + format +
           "\nTraceLog_WriteLogHeaderFooter=True\nTraceLog_LogTagNames=True\n"
           "TraceLog_LogDroppedCount=True\nTraceLog_MaxFileSizeBytes=10000000\n";
}

std::string LogOf(const ClientDirectories& directories) {
    return ReadFile(directories.LogDirectory() + "/logwell_format_sample_trace.log");
}

// One message of the sample as each format shows it: the Classic text after " | " (ISO's after
// the level, without the mark), and JSON's keys after "tid".
struct Expected {
    int level;  // -1: none
    std::string tid;
    std::string classic;  // the text after the level's mark
    std::string json;     // from "level" (or "msg") on, without the closing brace
};

const char* const kMarks[] = {"T ", "D ", "I ", "W ", "E ", "F "};
const char* const kIsoLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
const char* const kJsonLevels[] = {"trace", "debug", "info", "warn", "error", "fatal"};

// The messages of the sample scenario, in the order the program logs them (see
// tests/programs/format_sample.cpp), with the thread ids it reported.
std::vector<Expected> SampleMessages(const ClientRun& run) {
    std::vector<Expected> messages;
    for (int level = 0; level <= 5; ++level) {
        for (int k = 0; k <= level; ++k) {
            const std::string text =
                "level " + std::to_string(level) + " message " + std::to_string(k);
            const std::string tid =
                run.Fact("tid " + std::to_string(level) + " " + std::to_string(k));
            const std::string json = std::string(",\"level\":\"") + kJsonLevels[level] + "\"";
            if (k == 1) {
                messages.push_back({level, tid, "[net] " + text,
                                    json + ",\"tag\":\"net\",\"msg\":\"" + text + "\""});
            } else if (k == 2) {
                messages.push_back(
                    {level, tid, "main.cpp:42: " + text,
                     json + ",\"msg\":\"" + text + "\",\"file\":\"main.cpp\",\"line\":42"});
            } else {
                messages.push_back({level, tid, text, json + ",\"msg\":\"" + text + "\""});
            }
        }
    }
    const std::string main = run.Fact("tid main");
    for (const char* text :
         {"no level 0", "no level 1", "no level 2", "no level 3", "raw 0", "raw 1", "raw 2"}) {
        messages.push_back({-1, main, text, std::string(",\"msg\":\"") + text + "\""});
    }
    // The helper writes a line feed and a carriage return as \n and \r itself; JSON escapes what
    // it is given.
    const std::vector<std::pair<std::string, std::string>> awkward = {
        {"say \"hi\" \\ to C:\\dir", R"(say \"hi\" \\ to C:\\dir)"},
        {"tab\there, bell\x07, escape\x1b[0m", R"(tab\there, bell\u0007, escape\u001b[0m)"},
        {R"(two\nlines and a\rreturn)", R"(two\\nlines and a\\rreturn)"},
        {"bad \xff\xfe bytes, cut \xe2\x82 short", R"(bad \ufffd\ufffd bytes, cut \ufffd short)"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto& text : awkward) {
        messages.push_back(
            {2, main, text.first, ",\"level\":\"info\",\"msg\":\"" + text.second + "\""});
    }
    return messages;
}

// The whole log of the sample in a format, times as T.
std::string ExpectedLog(const std::string& format, const ClientRun& run) {
    const std::string pid = run.Fact("pid");
    const std::string main = run.Fact("tid main");
    const std::string writer = run.Fact("tid writer");
    const std::string separator(51, '=');
    const std::string longText(600, 'L');
    std::string log;
    auto iso = [&](const std::string& tid, const std::string& rest) {
        log += "T " + pid + " " + tid + " " + rest + "\n";
    };
    auto json = [&](const std::string& tid, const std::string& rest) {
        log += "{\"time\":\"T\",\"pid\":" + pid + ",\"tid\":" + tid + rest + "}\n";
    };
    if (format == "Classic") {
        log += "\n" + separator + "\nLogwell Started at T\n";
        for (const Expected& message : SampleMessages(run)) {
            log += "T | " + std::string(message.level >= 0 ? kMarks[message.level] : "") +
                   message.classic + "\n";
        }
        log += "T | I " + longText.substr(0, 515) + "\\+\nT | I " + longText.substr(515) + "\n";
        log += "T | { LOGGING OVERFLOW DETECTED }\nT | { 5 MESSAGES DROPPED }\n";
        log += "T | I after the drops\nLogwell shutting down at T\n" + separator + "\n\n\n";
    } else if (format == "ISO") {
        iso(main, "INFO Logwell Started");
        for (const Expected& message : SampleMessages(run)) {
            iso(message.tid, std::string(message.level >= 0 ? kIsoLevels[message.level] : "-") +
                                 " " + message.classic);
        }
        iso(main, "INFO " + longText.substr(0, 515) + "\\+");
        iso(main, "INFO " + longText.substr(515));
        iso(writer, "WARN { LOGGING OVERFLOW DETECTED } (5 messages dropped)");
        iso(main, "INFO after the drops");
        iso(main, "INFO Logwell shutting down");
    } else {
        json(main, R"(,"event":"start","level":"info","msg":"Logwell Started")");
        for (const Expected& message : SampleMessages(run)) {
            json(message.tid, message.json);
        }
        json(main, ",\"level\":\"info\",\"msg\":\"" + longText + "\"");
        json(writer, R"j(,"event":"overflow","level":"warn",)j"
                     R"j("msg":"{ LOGGING OVERFLOW DETECTED } (5 messages dropped)","dropped":5)j");
        json(main, R"(,"level":"info","msg":"after the drops")");
        json(main, R"(,"event":"stop","level":"info","msg":"Logwell shutting down")");
    }
    return log;
}

TEST(LineFormatsTest, EachFormatsBytesInARealLog) {
    for (const char* format : {"Classic", "ISO", "JSON"}) {
        SCOPED_TRACE(format);
        ClientDirectories directories(Ini(format).c_str());
        const ClientRun run = directories.Run("sample", kProgram);
        ASSERT_EQ(run.exitStatus, 0) << run.Report();
        ASSERT_EQ(run.Fact("flush"), "0") << run.Report();
        EXPECT_EQ(logwell_test::WithoutTimes(LogOf(directories)), ExpectedLog(format, run));

        // Every message came from the thread that logged it: 21 threads besides the main one,
        // each with an id of its own.
        std::map<std::string, int> tids;
        for (const std::string& fact : run.facts) {
            if (std::regex_match(fact, std::regex(R"(tid \d \d \d+)"))) {
                ++tids[fact.substr(fact.rfind(' ') + 1)];
            }
        }
        EXPECT_EQ(tids.size(), 21u) << run.Report();
        EXPECT_EQ(tids.count(run.Fact("pid")), 0u);
        EXPECT_EQ(tids.count(run.Fact("tid writer")), 0u);
    }
}

// Every line of a log that two processes wrote, one with JSON and one with ISO, is whole in the
// format of the process whose id it carries: a JSON object, or an ISO line.
TEST(LineFormatsTest, TwoProcessesOfOneProgramEachWriteTheirOwnFormat) {
    ClientDirectories directories(Ini("JSON").c_str());
    ClientProcess json(directories, "json", kProgram, {"alternate"});
    ASSERT_TRUE(json.WaitForFact("ready")) << json.Result().Report();
    // The first process has read its options; the second reads the changed file.
    filetest::WriteAll(directories.Ini(), Ini("ISO"));
    ClientProcess iso(directories, "iso", kProgram, {"alternate"});
    ASSERT_TRUE(iso.WaitForFact("ready")) << iso.Result().Report();
    filetest::WriteAll(directories / "go", "");
    const ClientRun jsonRun = json.Wait();
    const ClientRun isoRun = iso.Wait();
    ASSERT_EQ(jsonRun.exitStatus, 0) << jsonRun.Report();
    ASSERT_EQ(isoRun.exitStatus, 0) << isoRun.Report();

    const std::string jsonPid = jsonRun.Fact("pid");
    const std::string isoPid = isoRun.Fact("pid");
    const std::regex jsonLine(R"(\{"time":"[^"]+","pid":(\d+),"tid":\d+,(.*)\})");
    const std::regex isoLine(R"(\d{4}-\d\d-\d\dT[0-9:.]+(Z|[+-][0-9:]+) (\d+) \d+ [A-Z]+ (.*))");
    std::map<std::string, int> lines;  // "json line N" etc., and the long messages' parts
    for (const std::string& line : SplitLines(LogOf(directories))) {
        std::smatch match;
        std::string who;
        std::string rest;
        if (std::regex_match(line, match, jsonLine)) {
            EXPECT_EQ(match[1].str(), jsonPid) << line;
            who = "json";
            rest = match[2].str();
        } else if (std::regex_match(line, match, isoLine)) {
            EXPECT_EQ(match[2].str(), isoPid) << line;
            who = "iso";
            rest = match[3].str();
        } else {
            ADD_FAILURE() << "a line in neither format: " << line;
            continue;
        }
        static const std::regex number(R"(line \d+)");
        std::smatch numbered;
        if (std::regex_search(rest, numbered, number)) {
            ++lines[who + " " + numbered.str()];
        } else if (rest.find("LLLL") != std::string::npos) {
            ++lines[who + " long"];
        }
    }
    for (const std::string who : {"json", "iso"}) {
        for (int i = 0; i < 2000; ++i) {
            EXPECT_EQ(lines[who + " line " + std::to_string(i)], 1) << who << " line " << i;
        }
    }
    // The long message: one JSON object, two ISO lines.
    EXPECT_EQ(lines["json long"], 1);
    EXPECT_EQ(lines["iso long"], 2);
}

}  // namespace
}  // namespace logwell_e2e
