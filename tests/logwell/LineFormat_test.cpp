// Tests of the log's line formats: one table of lines (plain, levels, tag, location, quotes,
// control characters, bytes that are not UTF-8, the longest message of a block, the overflow line,
// header, footer and lost-write note, no time) with the bytes each format must make; every byte
// value through JSON; the time across a change of daylight saving time; continued messages,
// written as marked lines in Classic and ISO and joined into one object in JSON.
#include "logwell/LineFormat.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "kem/osdep/TimeTestSupport.h"

namespace ox {
namespace logwell {
namespace {

using timetest::UtcTime;

// Fifty-one equals signs.
const std::string kSeparator(51, '=');

std::string Bytes(const RenderedLines& rendered) {
    return std::string(rendered.bytes, rendered.length);
}

// Counts the line feeds, which Render reports as lines.
uint32_t LineFeeds(const std::string& bytes) {
    uint32_t count = 0;
    for (char c : bytes) {
        count += c == '\n' ? 1 : 0;
    }
    return count;
}

std::string Render(LineFormat format, const LineFields& fields) {
    LineRenderer renderer(format);
    const RenderedLines rendered = renderer.Render(fields);
    const std::string bytes = Bytes(rendered);
    EXPECT_EQ(rendered.lines, LineFeeds(bytes)) << bytes;
    EXPECT_FALSE(renderer.HasPending());
    return bytes;
}

class LineFormatTest : public timetest::TimeTextTest {
  protected:
    // A message of thread 4243 in process 4242 at 2026-12-25 18:43:49.123456 UTC.
    static LineFields Message(std::string_view text) {
        LineFields fields;
        fields.facts.time = UtcTime(2026, 12, 25, 18, 43, 49, 123456000);
        fields.facts.processId = 4242;
        fields.facts.threadId = 4243;
        fields.text = text.data();
        fields.length = text.size();
        return fields;
    }
    // The facts' tag and location as the writer gives them: the base name of the file.
    static void Locate(LineFields& fields, const char* tag, const char* file, int32_t line) {
        fields.facts.tag = tag;
        fields.facts.tagLength = tag != nullptr ? strlen(tag) : 0;
        fields.facts.located = file != nullptr;
        fields.facts.file = file;
        fields.facts.fileLength = file != nullptr ? strlen(file) : 0;
        fields.facts.line = line;
    }
    static LineFields Event(LineEvent event, int64_t count = -1) {
        static const std::string none;
        LineFields fields = Message(none);
        fields.event = event;
        fields.count = count;
        return fields;
    }
};

constexpr char kClassicTime[] = "12/25/26 18:43:49";
constexpr char kIsoHead[] = "2026-12-25T18:43:49.123456Z 4242 4243 ";
constexpr char kJsonHead[] = "{\"time\":\"2026-12-25T18:43:49.123456Z\",\"pid\":4242,\"tid\":4243";

TEST_F(LineFormatTest, EachFormatsBytesForATableOfLines) {
    const std::string text515 = std::string(513, 'x') + "\"y";
    struct Row {
        const char* what;
        LineFields fields;
        std::string classic;  // after the time
        std::string iso;      // after the thread
        std::string json;     // after the thread
    };
    auto levelled = [&](std::string_view text, uint8_t level, const char* tag,
                        const char* file = nullptr, int32_t line = 0) {
        LineFields fields = Message(text);
        fields.facts.level = level;
        Locate(fields, tag, file, line);
        return fields;
    };
    static const std::string plain = "server started";
    static const std::string quotes = "say \"hi\" \\ to C:\\dir";
    static const std::string controls = std::string(
                                            "a\tb\x01"
                                            "c\x1f"
                                            "d\x7f"
                                            "e\nf\rg") +
                                        std::string(1, '\0') + "h";
    static const std::string escaped = "two\\nlines";  // as the helper writes a line feed
    static const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8.";
    static const std::string broken =
        "a\xff"
        "b\xe2\x82"
        "c\xc0\xaf"
        "d\xed\xa0\x80"
        "e\xf4\x90\x80\x80"
        "f\xf0\x9f\x98";
    LineFields unescaped = Message(controls);
    unescaped.form = TextForm::kMessage;
    const std::vector<Row> rows = {
        {"a message without a level, as the raw interface gives it", Message(plain),
         " | server started", "- server started", ",\"msg\":\"server started\"}"},
        {"a level", levelled(plain, 2, nullptr), " | I server started", "INFO server started",
         ",\"level\":\"info\",\"msg\":\"server started\"}"},
        {"a tag", levelled(plain, 3, "net"), " | W [net] server started",
         "WARN [net] server started",
         ",\"level\":\"warn\",\"tag\":\"net\",\"msg\":\"server started\"}"},
        {"a location", levelled(plain, 4, nullptr, "b.cpp", 42), " | E b.cpp:42: server started",
         "ERROR b.cpp:42: server started",
         ",\"level\":\"error\",\"msg\":\"server started\",\"file\":\"b.cpp\",\"line\":42}"},
        {"tag and location", levelled(plain, 5, "db", "main.cpp", 7),
         " | F [db] main.cpp:7: server started", "FATAL [db] main.cpp:7: server started",
         ",\"level\":\"fatal\",\"tag\":\"db\",\"msg\":\"server started\",\"file\":\"main.cpp\","
         "\"line\":7}"},
        {"trace, a tag with a quotation mark", levelled(plain, 0, "a\"b"),
         " | T [a\"b] server started", "TRACE [a\"b] server started",
         ",\"level\":\"trace\",\"tag\":\"a\\\"b\",\"msg\":\"server started\"}"},
        {"debug", levelled("x", 1, nullptr), " | D x", "DEBUG x",
         ",\"level\":\"debug\",\"msg\":\"x\"}"},
        {"a level out of range is none", levelled("x", 6, nullptr), " | x", "- x",
         ",\"msg\":\"x\"}"},
        {"quotes and backslashes", Message(quotes), " | " + quotes, "- " + quotes,
         ",\"msg\":\"say \\\"hi\\\" \\\\ to C:\\\\dir\"}"},
        {"control characters in text given as it is",
         Message("a\tb\x01"
                 "c\x1f"
                 "d\x7f"
                 "e"),
         std::string(" | a\tb\x01"
                     "c\x1f"
                     "d\x7f"
                     "e"),
         std::string("- a\tb\x01"
                     "c\x1f"
                     "d\x7f"
                     "e"),
         ",\"msg\":\"a\\tb\\u0001c\\u001fd\\u007fe\"}"},
        {"a record's text: line feed, carriage return and NUL as escapes in Classic and ISO",
         unescaped,
         std::string(" | a\tb\x01"
                     "c\x1f"
                     "d\x7f"
                     "e\\nf\\rg\\0h"),
         std::string("- a\tb\x01"
                     "c\x1f"
                     "d\x7f"
                     "e\\nf\\rg\\0h"),
         ",\"msg\":\"a\\tb\\u0001c\\u001fd\\u007fe\\nf\\rg\\u0000h\"}"},
        {"an escape the helper wrote stays two characters", Message(escaped), " | two\\nlines",
         "- two\\nlines", ",\"msg\":\"two\\\\nlines\"}"},
        {"UTF-8 is kept; the line separator is escaped in JSON", Message(utf8), " | " + utf8,
         "- " + utf8, ",\"msg\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \\u2028.\"}"},
        {"bytes that are not UTF-8: one replacement for each maximal piece", Message(broken),
         " | " + broken, "- " + broken,
         ",\"msg\":\"a\\ufffdb\\ufffdc\\ufffd\\ufffdd\\ufffd\\ufffd\\ufffde\\ufffd\\ufffd\\ufffd"
         "\\ufffdf\\ufffd\"}"},
        {"the longest message of a block", levelled(text515, 2, nullptr), " | I " + text515,
         "INFO " + text515, ",\"level\":\"info\",\"msg\":\"" + std::string(513, 'x') + "\\\"y\"}"},
        {"an empty message", Message(""), " | ", "- ", ",\"msg\":\"\"}"},
        {"the overflow line", Event(LineEvent::kOverflow), " | { LOGGING OVERFLOW DETECTED }",
         "WARN { LOGGING OVERFLOW DETECTED }",
         ",\"event\":\"overflow\",\"level\":\"warn\",\"msg\":\"{ LOGGING OVERFLOW DETECTED }\"}"},
        {"the overflow line with its count", Event(LineEvent::kOverflow, 12),
         std::string(" | { LOGGING OVERFLOW DETECTED }\n") + kClassicTime +
             " | { 12 MESSAGES DROPPED }",
         "WARN { LOGGING OVERFLOW DETECTED } (12 messages dropped)",
         ",\"event\":\"overflow\",\"level\":\"warn\",\"msg\":\"{ LOGGING OVERFLOW DETECTED } (12 "
         "messages dropped)\",\"dropped\":12}"},
        {"the lost-write note", Event(LineEvent::kLostWrites, 3),
         "Note: 3 log writes previously lost because of file error.",
         "WARN Note: 3 log writes previously lost because of file error.",
         ",\"event\":\"lost-writes\",\"level\":\"warn\",\"msg\":\"Note: 3 log writes previously "
         "lost because of file error.\",\"lost\":3}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The note is the one Classic line without a time.
        const std::string classicTime =
            row.fields.event == LineEvent::kLostWrites ? "" : kClassicTime;
        EXPECT_EQ(Render(LineFormat::kClassic, row.fields), classicTime + row.classic + "\n");
        EXPECT_EQ(Render(LineFormat::kIso, row.fields), kIsoHead + row.iso + "\n");
        EXPECT_EQ(Render(LineFormat::kJson, row.fields), kJsonHead + row.json + "\n");
    }
}

TEST_F(LineFormatTest, HeaderAndFooter) {
    const LineFields start = Event(LineEvent::kStart);
    const LineFields stop = Event(LineEvent::kStop);
    EXPECT_EQ(Render(LineFormat::kClassic, start),
              "\n" + kSeparator + "\nLogwell Started at 12/25/26 18:43:49\n");
    EXPECT_EQ(Render(LineFormat::kClassic, stop),
              "Logwell shutting down at 12/25/26 18:43:49\n" + kSeparator + "\n\n\n");
    EXPECT_EQ(Render(LineFormat::kIso, start), std::string(kIsoHead) + "INFO Logwell Started\n");
    EXPECT_EQ(Render(LineFormat::kIso, stop),
              std::string(kIsoHead) + "INFO Logwell shutting down\n");
    EXPECT_EQ(Render(LineFormat::kJson, start),
              std::string(kJsonHead) +
                  ",\"event\":\"start\",\"level\":\"info\",\"msg\":\"Logwell Started\"}\n");
    EXPECT_EQ(Render(LineFormat::kJson, stop),
              std::string(kJsonHead) +
                  ",\"event\":\"stop\",\"level\":\"info\",\"msg\":\"Logwell shutting down\"}\n");
}

TEST_F(LineFormatTest, WithoutATime) {
    LineFields message = Message("m");
    message.facts.time = kem::NoTime;
    EXPECT_EQ(Render(LineFormat::kClassic, message), " | m\n");
    EXPECT_EQ(Render(LineFormat::kIso, message), "- 4242 4243 - m\n");
    EXPECT_EQ(Render(LineFormat::kJson, message), "{\"pid\":4242,\"tid\":4243,\"msg\":\"m\"}\n");
    // The Classic header is left out whole, and the footer keeps its separator, as always.
    LineFields start = Event(LineEvent::kStart);
    start.facts.time = kem::NoTime;
    LineFields stop = Event(LineEvent::kStop);
    stop.facts.time = kem::AbsTime{0, INT64_MAX};  // beyond what the C library can break down
    EXPECT_EQ(Render(LineFormat::kClassic, start), "");
    EXPECT_EQ(Render(LineFormat::kClassic, stop), kSeparator + "\n\n\n");
    EXPECT_EQ(Render(LineFormat::kIso, stop), "- 4242 4243 INFO Logwell shutting down\n");
}

// The location shows only where the line is located; the tag wherever the facts carry one.
TEST_F(LineFormatTest, LocationOnlyWhereLocated) {
    LineFields fields = Message("m");
    fields.facts.level = 2;
    Locate(fields, nullptr, "a.cpp", 3);
    fields.facts.located = false;
    EXPECT_EQ(Render(LineFormat::kClassic, fields), std::string(kClassicTime) + " | I m\n");
    EXPECT_EQ(Render(LineFormat::kIso, fields), std::string(kIsoHead) + "INFO m\n");
    EXPECT_EQ(Render(LineFormat::kJson, fields),
              std::string(kJsonHead) + ",\"level\":\"info\",\"msg\":\"m\"}\n");
}

// A raw block's text is written as it is in Classic, as the log always had it (a line feed in it
// starts a line of its own), and stays one line in ISO and JSON.
TEST_F(LineFormatTest, RawBlockTextIsAsItIsInClassicOnly) {
    LineFields raw = Message("a\nb\rc");
    raw.form = TextForm::kRawInterface;
    LineRenderer classic(LineFormat::kClassic);
    EXPECT_EQ(Bytes(classic.Render(raw)), std::string(kClassicTime) + " | a\nb\rc\n");
    EXPECT_EQ(Render(LineFormat::kIso, raw), std::string(kIsoHead) + "- a\\nb\\rc\n");
    EXPECT_EQ(Render(LineFormat::kJson, raw), std::string(kJsonHead) + ",\"msg\":\"a\\nb\\rc\"}\n");
}

// Every byte value in a JSON string: no control character, DEL or lone quotation mark is left,
// and each byte is either kept or escaped.
TEST_F(LineFormatTest, EveryByteIsValidInJson) {
    for (int value = 0; value < 256; ++value) {
        const std::string text = std::string("<") + static_cast<char>(value) + ">";
        const std::string line = Render(LineFormat::kJson, Message(text));
        SCOPED_TRACE(value);
        const std::string head = std::string(kJsonHead) + ",\"msg\":\"<";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
        ASSERT_EQ(line.substr(line.size() - 4), ">\"}\n");
        const std::string inside = line.substr(head.size(), line.size() - head.size() - 4);
        for (unsigned char c : inside) {
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << inside;
        }
        const bool plain = value >= 0x20 && value < 0x7F && value != '"' && value != '\\';
        if (plain) {
            EXPECT_EQ(inside, std::string(1, static_cast<char>(value)));
        } else if (value >= 0x80) {
            EXPECT_EQ(inside, "\\ufffd");  // a lone byte above ASCII is never UTF-8
        } else {
            EXPECT_EQ(inside[0], '\\') << inside;
        }
        // The same byte at every place of a text long enough to be looked at eight bytes at a
        // time is written the same way, and the plain bytes around it as they are.
        for (size_t at = 0; at < 17; ++at) {
            const std::string before(at, 'a');
            const std::string after(17 - at, 'b');
            const std::string placed = before + static_cast<char>(value) + after;
            EXPECT_EQ(Render(LineFormat::kJson, Message(placed)),
                      std::string(kJsonHead) + ",\"msg\":\"" + before + inside + after + "\"}\n")
                << at;
        }
    }
}

// A line feed, carriage return or NUL of a record's text is escaped wherever it stands, also in a
// text long enough to be looked at eight bytes at a time, and the bytes next to it are not.
TEST_F(LineFormatTest, LineBreaksAreEscapedWhereverTheyStand) {
    const std::vector<std::pair<char, std::string>> escapes = {
        {'\n', "\\n"}, {'\r', "\\r"}, {'\0', "\\0"}, {'\t', "\t"}, {'\x0e', "\x0e"}};
    for (const auto& escape : escapes) {
        for (size_t at = 0; at < 17; ++at) {
            SCOPED_TRACE(at);
            const std::string before(at, 'a');
            const std::string after(17 - at, 'b');
            const std::string text = before + escape.first + after;
            LineFields fields = Message(text);
            fields.form = TextForm::kMessage;
            EXPECT_EQ(Render(LineFormat::kIso, fields),
                      std::string(kIsoHead) + "- " + before + escape.second + after + "\n");
        }
    }
}

// The ISO time is the message's own, in the process's zone, across the spring change.
TEST_F(LineFormatTest, IsoTimeAcrossAChangeOfDaylightSavingTime) {
    timetest::SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    LineRenderer renderer(LineFormat::kIso);
    LineFields before = Message("before");
    before.facts.time = UtcTime(2026, 3, 29, 0, 59, 59, 500000000);
    LineFields after = Message("after");
    after.facts.time = UtcTime(2026, 3, 29, 1, 0, 0, 500000000);
    EXPECT_EQ(Bytes(renderer.Render(before)),
              "2026-03-29T01:59:59.500000+01:00 4242 4243 - before\n");
    EXPECT_EQ(Bytes(renderer.Render(after)),
              "2026-03-29T03:00:00.500000+02:00 4242 4243 - after\n");
}

TEST_F(LineFormatTest, ContinuedMessagesAreMarkedLinesInClassicAndIso) {
    LineFields first = Message("first part");
    first.facts.level = 2;
    first.facts.continued = true;
    LineFields last = Message("last part");
    last.facts.level = 2;
    EXPECT_EQ(Render(LineFormat::kClassic, first), "12/25/26 18:43:49 | I first part\\+\n");
    EXPECT_EQ(Render(LineFormat::kClassic, last), "12/25/26 18:43:49 | I last part\n");
    EXPECT_EQ(Render(LineFormat::kIso, first), std::string(kIsoHead) + "INFO first part\\+\n");
}

TEST_F(LineFormatTest, ContinuedMessagesAreJoinedInJson) {
    LineRenderer renderer(LineFormat::kJson);
    auto part = [&](const char* text, bool continued, int32_t tid = 4243) {
        LineFields fields = Message(text);
        fields.facts.level = 3;
        Locate(fields, "t", "f.cpp", 9);
        fields.facts.continued = continued;
        fields.facts.threadId = tid;
        return renderer.Render(fields);
    };
    const std::string joined =
        std::string(kJsonHead) +
        ",\"level\":\"warn\",\"tag\":\"t\",\"msg\":\"one \\\"two\\\" three\","
        "\"file\":\"f.cpp\",\"line\":9";
    // Held until the last part.
    EXPECT_EQ(part("one ", true).lines, 0u);
    EXPECT_TRUE(renderer.HasPending());
    EXPECT_EQ(part("\"two\" ", true).length, 0u);
    RenderedLines done = part("three", false);
    EXPECT_EQ(Bytes(done), joined + "}\n");
    EXPECT_EQ(done.lines, 1u);
    EXPECT_FALSE(renderer.HasPending());

    // Another thread's line closes the held object first, marked partial.
    part("one ", true);
    done = part("other", false, 99);
    EXPECT_EQ(done.lines, 2u);
    const std::string partial = std::string(kJsonHead) +
                                ",\"level\":\"warn\",\"tag\":\"t\",\"msg\":\"one \","
                                "\"file\":\"f.cpp\",\"line\":9,\"partial\":true}\n";
    const std::string other =
        "{\"time\":\"2026-12-25T18:43:49.123456Z\",\"pid\":4242,\"tid\":99,"
        "\"level\":\"warn\",\"tag\":\"t\",\"msg\":\"other\",\"file\":\"f."
        "cpp\",\"line\":9}\n";
    EXPECT_EQ(Bytes(done), partial + other);

    // So does an engine's line, and the end of the log.
    part("one ", true);
    done = renderer.Render(Event(LineEvent::kOverflow));
    EXPECT_EQ(done.lines, 2u);
    EXPECT_EQ(Bytes(done).substr(0, partial.size()), partial);
    part("one ", true);
    done = renderer.FinishPending();
    EXPECT_EQ(Bytes(done), partial);
    EXPECT_EQ(renderer.FinishPending().length, 0u);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
