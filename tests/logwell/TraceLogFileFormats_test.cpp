// Tests of the trace log file's lines in each line format, on real files: the header with its
// lost-write note, messages, a raw block's line, the overflow line with its count and the footer;
// a JSON message in parts, held until its last part and written as it stands at the end of the log
// when that never comes; the part a child of fork inherits, dropped; and a log rotated by rename
// in JSON, each of whose files holds nothing but whole objects.
#include "logwell/TraceLogFile.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/FileTestSupport.h"
#include "support/EngineDirectories.h"
#include "support/LogTimes.h"

namespace ox {
namespace logwell {
namespace {

using filetest::ReadAll;

std::string Pid() {
    return std::to_string(::getpid());
}

std::string Tid() {
    return std::to_string(::syscall(SYS_gettid));
}

class TraceLogFileFormatsTest : public ::testing::Test {
  protected:
    TraceLogFileFormatsTest()
        : log_(root_.LogDirectory() + "/" + program_invocation_short_name + "_trace.log") {}

    // A message of thread tid, stamped now.
    static LineFields Message(const char* text, int32_t tid, bool continued = false) {
        LineFields line;
        line.facts.time = kem::osdep::GetCurrentAbsTime();
        line.facts.processId = ::getpid();
        line.facts.threadId = tid;
        line.facts.continued = continued;
        line.text = text;
        line.length = strlen(text);
        line.form = TextForm::kMessage;
        return line;
    }

    std::string Log() const { return logwell_test::WithoutTimes(ReadAll(log_)); }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    // The lines of one engine's JSON log: messages, after the start line and (once it ended)
    // before the stop line where headers are on.
    static std::vector<std::string> Framed(bool headerFooter, std::vector<std::string> messages,
                                           bool ended) {
        if (!headerFooter) {
            return messages;
        }
        const std::string event =
            R"({"time":"T","pid":)" + Pid() + R"(,"tid":)" + Tid() + R"(,"event":")";
        messages.insert(messages.begin(),
                        event + R"(start","level":"info","msg":"Logwell Started"})");
        if (ended) {
            messages.push_back(event + R"(stop","level":"info","msg":"Logwell shutting down"})");
        }
        return messages;
    }

    logwell_test::EngineDirectories root_;
    logwell_test::EngineEnvironment environment_{root_};
    std::string log_;
};

TEST_F(TraceLogFileFormatsTest, EachFormatsLinesOfOneEngine) {
    const std::string p = Pid();
    const std::string h = Tid();
    const std::string separator(51, '=');
    const std::string note = "Note: 3 log writes previously lost because of file error.";
    // A JSON line of thread tid: its time, process and thread, then the rest.
    auto json = [&](const std::string& tid, const std::string& rest) {
        return R"({"time":"T","pid":)" + p + R"(,"tid":)" + tid + rest + "}\n";
    };
    struct Row {
        LineFormat format;
        std::string text;
    };
    const std::vector<Row> rows = {
        {LineFormat::kClassic, "\n" + separator + "\nLogwell Started at T\n" + note +
                                   "\n"
                                   "T | I [net] a.cpp:7: hello \"x\"\\n\n"
                                   "T | raw\n"
                                   "T | { LOGGING OVERFLOW DETECTED }\n"
                                   "T | { 4 MESSAGES DROPPED }\n"
                                   "Logwell shutting down at T\n" +
                                   separator + "\n\n\n"},
        {LineFormat::kIso,
         "T " + p + " " + h + " INFO Logwell Started\n" +               //
             "T " + p + " " + h + " WARN " + note + "\n" +              //
             "T " + p + " 4243 INFO [net] a.cpp:7: hello \"x\"\\n\n" +  //
             "T " + p + " 4244 - raw\n" +                               //
             "T " + p + " " + h + " WARN { LOGGING OVERFLOW DETECTED } (4 messages dropped)\n" +
             "T " + p + " " + h + " INFO Logwell shutting down\n"},
        {LineFormat::kJson,
         json(h, R"j(,"event":"start","level":"info","msg":"Logwell Started")j") +
             json(h,
                  R"j(,"event":"lost-writes","level":"warn","msg":")j" + note + R"j(","lost":3)j") +
             json(
                 "4243",
                 R"j(,"level":"info","tag":"net","msg":"hello \"x\"\n","file":"a.cpp","line":7)j") +
             json("4244", R"j(,"msg":"raw")j") +
             json(h,
                  R"j(,"event":"overflow","level":"warn",)j"
                  R"j("msg":"{ LOGGING OVERFLOW DETECTED } (4 messages dropped)","dropped":4)j") +
             json(h, R"j(,"event":"stop","level":"info","msg":"Logwell shutting down")j")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(LineFormatName(row.format));
        ::unlink(log_.c_str());
        {
            TraceLogFile file;
            file.SetLineFormat(row.format);
            file.AddLostWrites(3);
            file.Configure(true, 1 << 20, false);
            TraceLogFileLock hold(file);
            LineFields message = Message("hello \"x\"\n", 4243);
            message.facts.level = 2;
            message.facts.tag = "net";
            message.facts.tagLength = 3;
            message.facts.located = true;
            message.facts.file = "a.cpp";
            message.facts.fileLength = 5;
            message.facts.line = 7;
            file.Write(message);
            LineFields raw = Message("raw", 4244);
            raw.form = TextForm::kRawInterface;
            file.Write(raw);
            LineFields overflow = Message("", static_cast<int32_t>(::syscall(SYS_gettid)));
            overflow.event = LineEvent::kOverflow;
            overflow.count = 4;
            file.Write(overflow);
        }
        EXPECT_EQ(Log(), row.text);
    }
}

// Parts of a JSON message are held until the last one; should it never come, the end of the log
// writes what came, marked partial, before the footer (or at the end, without one).
TEST_F(TraceLogFileFormatsTest, AJsonMessageWhoseLastPartNeverCameIsWrittenAtTheEnd) {
    const std::string head = R"({"time":"T","pid":)" + Pid() + R"(,"tid":7,"msg":)";
    const std::string joined = head + R"("one two"})";
    const std::string partial = head + R"("three four ","partial":true})";
    for (const bool headerFooter : {false, true}) {
        SCOPED_TRACE(headerFooter ? "with header and footer" : "without");
        ::unlink(log_.c_str());
        {
            TraceLogFile file;
            file.SetLineFormat(LineFormat::kJson);
            file.Configure(headerFooter, 1 << 20, false);
            {
                TraceLogFileLock hold(file);
                file.Write(Message("one ", 7, true));
                file.Write(Message("two", 7, false));
                file.Write(Message("three ", 7, true));
            }
            EXPECT_EQ(Lines(Log()), Framed(headerFooter, {joined}, false));
            file.Write(Message("four ", 7, true));
        }
        EXPECT_EQ(Lines(Log()), Framed(headerFooter, {joined, partial}, true));
    }
}

// A child of fork drops the parts its parent's writer held: its lines never join them.
TEST_F(TraceLogFileFormatsTest, ForgettingTheInheritedBufferDropsAHeldPart) {
    {
        TraceLogFile file;
        file.SetLineFormat(LineFormat::kJson);
        file.Configure(false, 1 << 20, false);
        TraceLogFileLock hold(file);
        file.Write(Message("the parent's ", 7, true));
        file.ForgetInheritedBuffer();
        file.Write(Message("the child's", 8));
    }
    EXPECT_EQ(Log(), R"({"time":"T","pid":)" + Pid() +
                         R"(,"tid":8,"msg":"the child's"})"
                         "\n");
}

// Rotation by rename ends each file with its footer and starts the next with its header: in JSON
// every line of the log and of each backup is one whole object.
TEST_F(TraceLogFileFormatsTest, ARotatedJsonLogHoldsOnlyWholeObjects) {
    {
        TraceLogFile file;
        file.SetLineFormat(LineFormat::kJson);
        file.SetRotation(true, 3);
        file.Configure(true, 2000, false);
        for (int batch = 0; batch < 20; ++batch) {
            TraceLogFileLock hold(file);
            for (int i = 0; i < 5; ++i) {
                file.Write(Message("a message of some length to fill the log", 9));
            }
        }
    }
    const std::string base = log_.substr(0, log_.size() - 4);
    const std::regex object(R"(\{"time":"T","pid":\d+,"tid":\d+,[^\n]*\})");
    for (const std::string& path : {log_, base + ".bak", base + ".bak.1", base + ".bak.2"}) {
        SCOPED_TRACE(path);
        const std::string text = logwell_test::WithoutTimes(ReadAll(path));
        ASSERT_EQ(text.back(), '\n');
        const std::vector<std::string> lines = Lines(text);
        ASSERT_GT(lines.size(), 2u);
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, object)) << line;
        }
        // The backups were ended by a rotation, the log by the engine's end.
        EXPECT_NE(lines.front().find(R"("event":"start")"), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find(R"("event":"stop")"), std::string::npos) << lines.back();
    }
}

}  // namespace
}  // namespace logwell
}  // namespace ox
