// Tests of the INI reader: a table of texts and the lookups they must answer (each text parsed
// whole and again in chunks of 1 and 7 bytes, so that every line end also falls on a chunk
// boundary), escape decoding, cutting to the caller's buffer, the value buffer's size, read
// failures, and real files: byte-order marks, missing, unreadable and non-regular files.
#include "logwell/config/IniReader.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/FileTestSupport.h"

namespace ox::logwell {
namespace {

using namespace std::string_literals;

// Destroys the reader at the end of the scope.
struct Reader {
    // Create may give null. Tests check reader.reader where they depend on it, and the destructor
    // skips a null reader.
    Reader() : reader(IniReader::Create()) {}
    ~Reader() {
        if (reader != nullptr) {
            reader->Destroy();
        }
    }
    // Lets a test call the reader's own methods through the wrapper, while helpers such as Get and
    // ParseStepped take the raw pointer.
    IniReader* operator->() const { return reader; }
    IniReader* reader;
};

// Looks a key up into a large buffer: the value, or "<absent>".
std::string Get(IniReader* reader, const char* section, const char* key) {
    // Larger than the longest value in the tests, 5000 bytes, so nothing is cut here; cutting has
    // a test of its own.
    char buffer[8192];
    int32_t result = reader->GetStringIntoBuffer(section, key, buffer, sizeof buffer);
    // A miss must return exactly 0 and leave an empty string in the buffer. Returning a marker
    // instead of "" keeps a missing key apart from a key whose value is empty, such as one written
    // as a pair of quotes.
    if (result != 1) {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(buffer, "");
        return "<absent>";
    }
    return buffer;
}

// Bytes in memory handed out at most `step` at a time.
struct SteppedInput {
    // The position in the text: ReadStepped moves data forward and lowers remaining by the same
    // amount, so the text must outlive the parse.
    const char* data;
    size_t remaining;
    int32_t step;
    // The number of reads that still succeed, counted down by each call.
    int32_t failAfterCalls;  // < 0: never fail
};

int32_t ReadStepped(void* context, int32_t maxBytes, int32_t* bytesRead, char* buffer) {
    SteppedInput* input = static_cast<SteppedInput*>(context);
    // Tested before the count is lowered, so a value of 4 lets four reads succeed and fails the
    // fifth. A negative start moves away from 0 and never triggers this.
    if (input->failAfterCalls == 0) {
        *bytesRead = 0;
        return IniReadFailed;
    }
    --input->failAfterCalls;
    // The smallest of what is left, the step and the caller's room. Once the text is used up this
    // is 0, and a successful read of 0 bytes tells the line source that the input has ended.
    size_t count = input->remaining;
    if (count > static_cast<size_t>(input->step)) {
        count = static_cast<size_t>(input->step);
    }
    if (count > static_cast<size_t>(maxBytes)) {
        count = static_cast<size_t>(maxBytes);
    }
    memcpy(buffer, input->data, count);
    input->data += count;
    input->remaining -= count;
    *bytesRead = static_cast<int32_t>(count);
    return 0;
}

// Parses through the line source over ReadStepped; its line numbers are reported unless
// countLines asks for lines numbered by their count.
int32_t ParseStepped(IniReader* reader, const std::string& text, int32_t step,
                     int32_t failAfterCalls = -1, bool countLines = false) {
    // The source reads into this buffer during Parse, so both it and the input must live until
    // Parse returns, as these locals do.
    std::vector<char> chunk(kIniChunkSize);
    SteppedInput input = {text.data(), text.size(), step, failAfterCalls};
    IniLineSource source;
    InitLineSource(&source, &input, ReadStepped, chunk.data());
    // Parse gets a pointer to the source's line number, not a copy, because the number advances
    // while lines are being delivered. With null, Parse numbers the lines by counting them.
    return reader->Parse(ReadLine, &source, countLines ? nullptr : &source.lineNumber);
}

// The names are bare pointers, so they must point at text that outlives the table: string
// literals, or kLong, which lives as long as the program.
struct Lookup {
    const char* section;
    const char* key;
    std::string expected;  // "<absent>" when the key must not be found
};

struct Case {
    // Printed with a failed check to say which row it was.
    const char* rule;
    std::string text;
    std::vector<Lookup> lookups;
};

// At 300 bytes, a line or name holding it is clearly past the 255 and 256 byte lengths that the
// boundary rows sit on.
const std::string kLong(300, 'v');
const std::string k255(252, 'w');  // "k=" + ... makes lines of exactly 255 bytes below

// Shared by the lookup test and the line hook test, which must get the same answers from it. Texts
// containing a NUL need the s suffix, since a plain literal would end at the first NUL when turned
// into a string.
std::vector<Case> Cases() {
    return {
        {"plain",
         "[S]\nk=v\n",
         {{"S", "k", "v"}, {"S", "other", "<absent>"}, {"T", "k", "<absent>"}}},
        {"LF, CR, CR LF and LF CR each end one line",
         "[S]\na=1\rb=2\r\nc=3\n\rd=4",
         {{"S", "a", "1"}, {"S", "b", "2"}, {"S", "c", "3"}, {"S", "d", "4"}}},
        {"equal line ends enclose empty lines; CR LF LF",
         "[S]\n\na=1\r\rb=2\r\n\nc=3\n",
         {{"S", "a", "1"}, {"S", "b", "2"}, {"S", "c", "3"}}},
        {"a NUL byte ends a line", "[S]\0a=1\0b=2"s, {{"S", "a", "1"}, {"S", "b", "2"}}},
        {"last line without a line end", "[S]\nk=last", {{"S", "k", "last"}}},
        {"long line first in the file, no join with the next",
         "[" + kLong + "]\nk=v\n",
         {{kLong.c_str(), "k", "v"}}},
        {"long value last, without a line end", "[S]\nk=" + kLong, {{"S", "k", kLong}}},
        {"long value last, with a line end", "[S]\nk=" + kLong + "\n", {{"S", "k", kLong}}},
        {"line of exactly 255 bytes, then another line",
         "[S]\nk=" + k255 + "a\nnext=n\n",
         {{"S", "k", k255 + "a"}, {"S", "next", "n"}}},
        {"line of exactly 255 bytes as the very first line",
         "k=" + k255 + "a\n[S]\nnext=n",
         {{"S", "next", "n"}, {"S", "k", "<absent>"}}},
        {"line of 256 bytes ending in CR LF, then another line",
         "[S]\r\nk=" + k255 + "ab\r\nnext=n\r\n",
         {{"S", "k", k255 + "ab"}, {"S", "next", "n"}}},
        {"very long line (buffers double several times)",
         "[S]\nk=" + std::string(5000, 'z') + "\nnext=n",
         {{"S", "k", std::string(5000, 'z')}, {"S", "next", "n"}}},
        {"comments and '#' lines",
         "[S]\n; k=comment\n  ;x=y\n#h=1\nk=a ; not a comment\n",
         {{"S", "k", "a ; not a comment"}, {"S", "#h", "1"}, {"S", "x", "<absent>"}}},
        {"key above the first section is ignored",
         "k=top\n[S]\nother=1\n",
         {{"S", "k", "<absent>"}, {"S", "other", "1"}}},
        {"section names: spaces inside brackets, other case, trailing text",
         "[  Logwell  ]\na=1\n[LOGWELL] junk\nb=2\n",
         {{"Logwell", "a", "1"}, {"logwell", "b", "2"}, {" LogWell ", "a", "1"}}},
        {"headers without a name or a closing bracket change nothing",
         "[S]\n[]\n[   ]\n[T\na=1\n",
         {{"S", "a", "1"}, {"T", "a", "<absent>"}}},
        {"key names: case, surrounding whitespace, inner whitespace counts",
         "[S]\n  Key One  =  v  \n",
         {{"S", "key one", "v"}, {"S", " KEY ONE ", "v"}, {"S", "keyone", "<absent>"}}},
        {"repeated key: last value; empty value leaves the entry",
         "[S]\nk=1\nK=2\nk=\nk =   \n",
         {{"S", "k", "2"}}},
        {"empty value creates no entry", "[S]\nk=\n", {{"S", "k", "<absent>"}}},
        {"lines without '=' or without a key are ignored",
         "[S]\njust text\n=v\n  = v\nk=v\n",
         {{"S", "k", "v"}, {"S", "just text", "<absent>"}}},
        {"value keeps inner '=' and text after it", "[S]\nk=a=b\n", {{"S", "k", "a=b"}}},
        {"quotes: one enclosing pair dropped, inner spaces kept, lone quote kept",
         "[S]\nq=\" a b \"\ne=\"\"\nlone=\"abc\none=\"\nin=a\"b\"\n",
         {{"S", "q", " a b "},
          {"S", "e", ""},
          {"S", "lone", "\"abc"},
          {"S", "one", "\""},
          {"S", "in", "a\"b\""}}},
        {"duplicate sections merge",
         "[S]\na=1\n[T]\nb=2\n[s]\nc=3\n",
         {{"S", "a", "1"}, {"S", "c", "3"}, {"T", "b", "2"}, {"T", "c", "<absent>"}}},
        {"multi-line: three pieces join",
         "[S]\nText Line1=ab\nText Line2=cd\nText Line3=ef\n",
         {{"S", "Text", "abcdef"},
          {"S", "Text Line1", "<absent>"},
          {"S", "Text Line2", "<absent>"}}},
        {"multi-line: a plain entry ends the run",
         "[S]\nText Line1=a\nText Line2=b\nplain=p\nText Line3=c\n",
         {{"S", "Text", "ab"}, {"S", "plain", "p"}, {"S", "Text Line3", "c"}}},
        {"multi-line: piece 1 starts a new run; base names and order play no part",
         "[S]\nA Line1=x\nB Line7=y\nC Line1=z\nC Line0=w\n",
         {{"S", "A", "xy"}, {"S", "C", "zw"}, {"S", "B Line7", "<absent>"}}},
        {"multi-line: pieces outside a run and non-pieces keep their names",
         "[S]\nA Line2=x\nB Line=y\nC Line1x=z\nD Line99999999999999999999=q\nE line1=r\n",
         {{"S", "A Line2", "x"},
          {"S", "A", "<absent>"},
          {"S", "B Line", "y"},
          {"S", "C Line1x", "z"},
          {"S", "D Line99999999999999999999", "q"},
          {"S", "E line1", "r"}}},
        {"multi-line: a joined value named like an earlier key leaves the earlier one found",
         "[S]\nText=plain\nText Line1=a\nText Line2=b\nafter=1\n",
         {{"S", "Text", "plain"}, {"S", "after", "1"}, {"S", "Text Line1", "<absent>"}}},
        {"multi-line: a run of one piece takes its base name; joining is per section",
         "[S]\nX Line1=one\n[T]\nX Line2=two\n",
         {{"S", "X", "one"}, {"T", "X Line2", "two"}}},
        {"multi-line: an escape spans two pieces",
         "[S]\nK Line1=a\\\nK Line2=x41\n",
         {{"S", "K", "aA"}}},
        {"multi-line: base name longer than 255 bytes",
         "[S]\n" + kLong + " Line1=a\n" + kLong + " Line2=b\n",
         {{"S", kLong.c_str(), "ab"}}},
        {"escapes",
         "[S]\nn=a\\nb\nt=a\\tb\nx=\\x41\\x6a\\x7A\nbs=a\\\\b\nother=\\q\\\"\\;\ntrail=ab\\\n",
         {{"S", "n", "a\nb"},
          {"S", "t", "a\tb"},
          {"S", "x", "Ajz"},
          {"S", "bs", "a\\b"},
          {"S", "other", "q\";"},
          {"S", "trail", "ab"}}},
        {"\\x without two hex digits keeps the bytes and drops the backslash",
         "[S]\nbad=\\xZZ\nshort=\\x4\nend=\\x\nhalf=\\x4g\n",
         {{"S", "bad", "xZZ"}, {"S", "short", "x4"}, {"S", "end", "x"}, {"S", "half", "x4g"}}},
    };
}

TEST(IniReaderTest, TableOfTextsAnswersItsLookupsInEveryChunking) {
    for (const Case& row : Cases()) {
        // Step 0 stands for the in-memory entry point; 1 and 7 go through the line source. With 1,
        // each pair such as CR LF is split between two reads, so the source has to remember the
        // first half.
        for (int32_t step : {0, 1, 7}) {
            // A new reader for each step, so an answer cannot be left over from the chunking
            // before.
            Reader reader;
            ASSERT_NE(reader.reader, nullptr);
            int32_t status = step == 0 ? reader->ReadFromMemory(row.text.data(), row.text.size())
                                       : ParseStepped(reader.reader, row.text, step);
            ASSERT_EQ(status, 0) << row.rule;
            for (const Lookup& lookup : row.lookups) {
                EXPECT_EQ(Get(reader.reader, lookup.section, lookup.key), lookup.expected)
                    << row.rule << " (chunk " << step << "): [" << lookup.section << "] "
                    << lookup.key;
            }
        }
    }
}

TEST(IniReaderTest, ManySectionsAndKeysAreEachFoundByTheirOwnName) {
    // Thousands of sections, each named again later in another letter case and with surrounding
    // blanks (which merges them), and thousands of keys in one section, some given again.
    constexpr int kCount = 5000;
    std::string text;
    for (int i = 0; i < kCount; ++i) {
        text += "[Section" + std::to_string(i) + "]\nfirst=" + std::to_string(i) + "\n";
    }
    // Even numbers come back in capitals with blanks inside the brackets. They must merge into the
    // section already held, so no new one is counted.
    for (int i = 0; i < kCount; i += 2) {
        text += "[  SECTION" + std::to_string(i) + " ]\nsecond=" + std::to_string(i) + "\n";
    }
    text += "[Keys]\n";
    for (int i = 0; i < kCount; ++i) {
        text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    // A third of the keys get a second value, which must replace the first one in place.
    for (int i = 0; i < kCount; i += 3) {
        text += " KEY" + std::to_string(i) + " = again" + std::to_string(i) + "\n";
    }
    Reader reader;
    ASSERT_NE(reader.reader, nullptr);
    ASSERT_EQ(reader->ReadFromMemory(text.data(), text.size()), 0);
    // The 5000 numbered sections plus [Keys]. A repeated header that failed to merge would raise
    // the count.
    ASSERT_EQ(reader->sectionCount, kCount + 1);
    EXPECT_STREQ(reader->sections[7]->name, "Section7");  // the first spelling, in file order
    // [Keys] is new after the 5000 others, so it sits at index 5000. Its entry count stays at 5000
    // because a repeated key adds no entry.
    ASSERT_EQ(reader->sections[kCount]->entryCount, kCount);
    for (int i = 0; i < kCount; ++i) {
        const std::string section = "section" + std::to_string(i);
        const std::string key = "key" + std::to_string(i);
        const std::string number = std::to_string(i);
        ASSERT_EQ(Get(reader.reader, section.c_str(), "first"), number);
        // Odd sections were never given this key, so finding it there would mean that a lookup had
        // landed in the wrong section.
        ASSERT_EQ(Get(reader.reader, section.c_str(), "second"), i % 2 == 0 ? number : "<absent>");
        ASSERT_EQ(Get(reader.reader, "Keys", key.c_str()), i % 3 == 0 ? "again" + number : number);
    }
    // One past the last number used, for a section and then for a key: a near match must not be
    // taken for a hit.
    EXPECT_EQ(Get(reader.reader, "Section5000", "first"), "<absent>");
    EXPECT_EQ(Get(reader.reader, "Keys", "Key5000"), "<absent>");
}

// What a line hook was told about one line.
struct Reported {
    int64_t line;
    int32_t kind;
    std::string section;  // "<none>" before the first header
    std::string entry;    // the entry's name at the time, "" when the line made none
    std::string text;

    // Lets EXPECT_EQ compare whole vectors of reports, so a missing, extra or misplaced line fails
    // as well as a wrong field.
    bool operator==(const Reported& other) const {
        return line == other.line && kind == other.kind && section == other.section &&
               entry == other.entry && text == other.text;
    }
};

// Used by the test library to print the reports when the vectors differ.
std::ostream& operator<<(std::ostream& out, const Reported& r) {
    return out << "{" << r.line << ", kind " << r.kind << ", [" << r.section << "], '" << r.entry
               << "', '" << r.text << "'}";
}

// The context is the vector that was passed to SetLineHook. Section and entry may be null, and
// each is turned into a marker string before it is stored.
void RecordLine(void* context, const IniLineReport* report) {
    // The text ends in a NUL and its length leaves out the line end.
    EXPECT_EQ(strlen(report->text), report->length);
    static_cast<std::vector<Reported>*>(context)->push_back(
        {report->lineNumber, report->kind,
         report->section != nullptr ? report->section->name : "<none>",
         report->entry != nullptr ? report->entry->name : "", report->text});
}

TEST(IniReaderTest, LineHookTellsWhatEachLineWas) {
    // One line for each kind of report. The order matters, since a line that is no valid header
    // leaves the section before it in force: after "[T" and "[  ]" the reader is still in S.
    const std::string text =
        "k=top\r\n"      // 1: before any header
        "\r\n"           // 2
        "  ; note\r\n"   // 3
        "[ S ]\r\n"      // 4
        "a = 1\r\n"      // 5
        "A=2\r\n"        // 6: same key in other case
        "no equals\r\n"  // 7
        " = v\r\n"       // 8
        "b =  \r\n"      // 9
        "[T\r\n"         // 10
        "[  ]\r\n"       // 11
        "[s]\r\n"        // 12: back to S
        "X Line1=p\r\n"  // 13: named as written; joined after the hook has seen it
        "=\r\n"          // 14: empty key and value: the key is reported
        "last=x";        // 15: no line end
    const std::vector<Reported> expected = {
        {1, IniLineNoSection, "<none>", "", "k=top"},
        {2, IniLineBlank, "<none>", "", ""},
        {3, IniLineComment, "<none>", "", "  ; note"},
        {4, IniLineSectionHeader, "S", "", "[ S ]"},
        {5, IniLineEntryAdded, "S", "a", "a = 1"},
        {6, IniLineEntryReplaced, "S", "a", "A=2"},
        {7, IniLineNoEquals, "S", "", "no equals"},
        {8, IniLineEmptyKey, "S", "", " = v"},
        {9, IniLineEmptyValue, "S", "", "b =  "},
        {10, IniLineUnclosedHeader, "S", "", "[T"},
        {11, IniLineEmptyHeader, "S", "", "[  ]"},
        {12, IniLineSectionHeader, "S", "", "[s]"},
        {13, IniLineEntryAdded, "S", "X Line1", "X Line1=p"},
        {14, IniLineEmptyKey, "S", "", "="},
        {15, IniLineEntryAdded, "S", "last", "last=x"},
    };
    for (int32_t step : {0, 1, 7}) {
        Reader reader;
        std::vector<Reported> reports;
        // Set before parsing, so that the first line is reported too.
        reader->SetLineHook(RecordLine, &reports);
        ASSERT_EQ(step == 0 ? reader->ReadFromMemory(text.data(), text.size())
                            : ParseStepped(reader.reader, text, step),
                  0);
        EXPECT_EQ(reports, expected) << "chunk " << step;
        // A run of a single piece still takes its base name, so the key reported as "X Line1" is
        // found as "X" after the parse.
        EXPECT_EQ(Get(reader.reader, "S", "X"), "p");
    }
}

TEST(IniReaderTest, LineHookNumbersLinesAsAnEditorDoes) {
    // The reader swallows a line end at the start of the text as the second half of a pair; the
    // numbers still count it. LF, CR LF and a lone CR end one line each, a NUL ends a line for the
    // reader but not for an editor, and a long line is one line.
    struct Numbering {
        std::string text;
        std::vector<int64_t> numbers;  // of the lines reported, in order
    };
    const Numbering rows[] = {
        {"\n\n[S]\nk=v\n", {2, 3, 4}},
        {"\r\n\r\n[S]\r\nk=v", {1, 2, 3, 4}},
        {"\r[S]\r\rk=v\r", {2, 3, 4}},
        {"[S]\0k=v\0\nx=1"s, {1, 1, 2}},
        {"[S]\nk=" + kLong + "\r\nx=1\n", {1, 2, 3}},
    };
    for (const Numbering& row : rows) {
        for (int32_t step : {0, 1, 7}) {
            Reader reader;
            std::vector<Reported> reports;
            reader->SetLineHook(RecordLine, &reports);
            ASSERT_EQ(step == 0 ? reader->ReadFromMemory(row.text.data(), row.text.size())
                                : ParseStepped(reader.reader, row.text, step),
                      0);
            std::vector<int64_t> numbers;
            for (const Reported& report : reports) {
                // The other fields are left out here; the test above compares them.
                numbers.push_back(report.line);
            }
            EXPECT_EQ(numbers, row.numbers)
                << testing::PrintToString(row.text) << " chunk " << step;
        }
        // Without the source's numbers, the lines delivered are counted.
        Reader reader;
        std::vector<Reported> reports;
        reader->SetLineHook(RecordLine, &reports);
        // The same first text now gives 1, 2, 3 instead of 2, 3, 4, because the swallowed line end
        // is never delivered as a line.
        ASSERT_EQ(ParseStepped(reader.reader, row.text, 7, -1, true), 0);
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].line, static_cast<int64_t>(i + 1));
        }
    }
}

TEST(IniReaderTest, LineHookChangesNothingThatIsParsed) {
    for (const Case& row : Cases()) {
        Reader reader;
        std::vector<Reported> reports;
        reader->SetLineHook(RecordLine, &reports);
        // The same texts and lookups as in the table test, now with a hook in place: reporting a
        // line must not alter how it is stored or joined.
        ASSERT_EQ(ParseStepped(reader.reader, row.text, 7), 0) << row.rule;
        for (const Lookup& lookup : row.lookups) {
            EXPECT_EQ(Get(reader.reader, lookup.section, lookup.key), lookup.expected)
                << row.rule << ": [" << lookup.section << "] " << lookup.key;
        }
        // Guards against passing for the wrong reason: a hook that was never called would change
        // nothing either.
        EXPECT_FALSE(reports.empty()) << row.rule;
        // A hook removed again reports nothing more.
        reports.clear();
        // Parsing the same text again would fill the emptied vector if the hook were still set.
        reader->SetLineHook(nullptr, nullptr);
        ASSERT_EQ(ParseStepped(reader.reader, row.text, 7), 0);
        EXPECT_TRUE(reports.empty());
    }
}

TEST(IniReaderTest, NamesEqualIgnoresCaseAndSurroundingWhitespace) {
    EXPECT_TRUE(IniNamesEqual("Logwell", " LOGWELL  "));
    // A name made of blanks trims to nothing and so equals the empty name.
    EXPECT_TRUE(IniNamesEqual("", "  "));
    EXPECT_FALSE(IniNamesEqual("Log well", "Logwell"));
    // One name being the start of the other is not enough; the trimmed lengths must match too.
    EXPECT_FALSE(IniNamesEqual("Logwell", "Logwel"));
}

TEST(IniReaderTest, ByteOrderMarks) {
    struct Mark {
        std::string bytes;
        int32_t status;
    };
    // The UTF-8 mark is skipped and the text after it parsed. The UTF-16 and UTF-32 marks are
    // refused. The two with NUL bytes need the s suffix to keep their full four bytes.
    const Mark marks[] = {
        {"\xEF\xBB\xBF", 0},
        {"\xFF\xFE", IniUnsupportedEncoding},
        {"\xFE\xFF", IniUnsupportedEncoding},
        {"\xFF\xFE\0\0"s, IniUnsupportedEncoding},
        {"\0\0\xFE\xFF"s, IniUnsupportedEncoding},
    };
    filetest::TempDir dir;
    for (const Mark& mark : marks) {
        std::string text = mark.bytes + "[S]\r\nk=v\r\n";
        filetest::WriteAll(dir / "bom.ini", text);
        // The file and memory entry points must treat a mark alike.
        for (bool fromFile : {false, true}) {
            Reader reader;
            int32_t status = fromFile ? reader->ReadFromFile((dir / "bom.ini").c_str())
                                      : reader->ReadFromMemory(text.data(), text.size());
            EXPECT_EQ(status, mark.status);
            // After a refusal the reader holds nothing, so a lookup misses cleanly. After the
            // UTF-8 mark the header must still be recognised, which fails if any byte of the mark
            // stays in front of the bracket.
            EXPECT_EQ(Get(reader.reader, "S", "k"), mark.status == 0 ? "v" : "<absent>");
            EXPECT_EQ(reader->sectionCount, mark.status == 0 ? 1 : 0);
        }
    }
    // Short files are no marks.
    for (std::string text : {""s, "\xEF"s, "\xEF\xBB"s, "\xFF"s}) {
        Reader reader;
        EXPECT_EQ(reader->ReadFromMemory(text.data(), text.size()), 0);
    }
}

TEST(IniReaderTest, ValueIsCutToTheCallersBufferAndStillFound) {
    Reader reader;
    std::string text = "[S]\nk=" + kLong + "\n";
    ASSERT_EQ(reader->ReadFromMemory(text.data(), text.size()), 0);
    char small[10];
    EXPECT_EQ(reader->GetStringIntoBuffer("S", "k", small, sizeof small), 1);
    // Ten bytes of room hold nine characters and the closing NUL. The result is still 1, so the
    // caller is not told about the cut.
    EXPECT_EQ(std::string(small), kLong.substr(0, 9));
    // Room for the NUL alone. Starting from 'x' shows that the call wrote it.
    char one[1] = {'x'};
    EXPECT_EQ(reader->GetStringIntoBuffer("S", "k", one, 1), 1);
    EXPECT_EQ(one[0], '\0');
    // Filled again so that the empty string after a miss must come from the call and not from an
    // earlier one.
    memset(small, 'x', sizeof small);
    EXPECT_EQ(reader->GetStringIntoBuffer("S", "missing", small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
}

TEST(IniReaderTest, ValueBufferGrowsAndIsCutBackBeyond1024BytesOfSlack) {
    Reader reader;
    std::string text = "[S]\nbig=" + std::string(2000, 'b') + "\nmid=" + std::string(1200, 'm') +
                       "\nsmall=s\nsmallish=" + std::string(200, 'x') + "\n";
    ASSERT_EQ(reader->ReadFromMemory(text.data(), text.size()), 0);
    // The size before any lookup, which is also the floor it is cut back to.
    EXPECT_EQ(reader->valueBufferSize, 256u);
    struct Step {
        const char* key;
        size_t size;
    };
    // The order matters, because each step starts from the size the one before left. A value needs
    // its length plus one for the NUL, and the buffer is kept while it is at most 1024 bytes above
    // that need: "mid" needs 1201 and 2001 <= 2225, so it stays, while "small" needs 2 and 2001 >
    // 1026, so it is cut.
    const Step steps[] = {
        {"small", 256},      // fits: unchanged
        {"big", 2001},       // grows to the need
        {"mid", 2001},       // 2001 is within 1024 bytes of 1201
        {"small", 256},      // far too large: cut back, never below 256
        {"mid", 1201},       //
        {"smallish", 1201},  // 1201 <= 201 + 1024
    };
    for (const Step& step : steps) {
        EXPECT_NE(Get(reader.reader, "S", step.key), "<absent>");
        EXPECT_EQ(reader->valueBufferSize, step.size) << step.key;
    }
}

TEST(IniReaderTest, ReadFailureKeepsTheSectionsReadSoFarUnjoined) {
    Reader reader;
    // The sections and keys take the first 34 bytes, so the 64 bytes read before the failure cover
    // them. The 100 line ends bring the text to 134 bytes and so make a fifth read necessary.
    std::string text = "[S]\nk=v\nText Line1=a\nText Line2=b\n" + std::string(100, '\n');
    // Four 16-byte chunks succeed, the fifth read fails.
    EXPECT_EQ(ParseStepped(reader.reader, text, 16, 4), IniReadFailed);
    EXPECT_EQ(Get(reader.reader, "S", "k"), "v");
    // Pieces are joined at the end of a successful parse. After a failure they keep the names they
    // were written with, and the base name is not found.
    EXPECT_EQ(Get(reader.reader, "S", "Text Line1"), "a");
    EXPECT_EQ(Get(reader.reader, "S", "Text"), "<absent>");
}

TEST(IniReaderTest, ParseDiscardsWhatTheReaderHeld) {
    Reader reader;
    std::string first = "[S]\na=1\n";
    std::string second = "[T]\nb=2\n";
    ASSERT_EQ(reader->ReadFromMemory(first.data(), first.size()), 0);
    EXPECT_EQ(Get(reader.reader, "S", "a"), "1");  // caches section S
    ASSERT_EQ(reader->ReadFromMemory(second.data(), second.size()), 0);
    // The section remembered from the earlier lookup must be dropped together with the old
    // contents, or this would still answer from it.
    EXPECT_EQ(Get(reader.reader, "S", "a"), "<absent>");
    EXPECT_EQ(Get(reader.reader, "T", "b"), "2");
}

TEST(IniReaderTest, RandomBytesNeverBreakTheReader) {
    // Bytes that matter to the parser, mixed with arbitrary ones; the sanitizer builds check that
    // no read goes out of bounds and nothing leaks.
    const char alphabet[] = "[]=;\"\\x Line1\r\n\t\0aZ9\xEF\xBB\xBF\xFF\xFE";
    // A fixed seed, so each run tries the same texts and a failure can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // From 0 to 699 bytes, so empty texts and lines longer than 256 bytes can both occur.
        size_t length = random() % 700;
        for (size_t i = 0; i < length; ++i) {
            // About one byte in four is arbitrary. The others come from the alphabet, whose
            // closing NUL is left out by the - 1 while the NUL inside it stays in play.
            text += random() % 4 == 0 ? static_cast<char>(random())
                                      : alphabet[random() % (sizeof alphabet - 1)];
        }
        Reader reader;
        int32_t status = reader->ReadFromMemory(text.data(), text.size());
        // A random text may happen to start with a refused byte-order mark, so that status is
        // allowed as well.
        EXPECT_TRUE(status == 0 || status == IniUnsupportedEncoding) << status;
        char buffer[64];
        for (const char* name : {"a", "[", "aZ9", " Line1", "x"}) {
            // The answers are not checked, as the texts have no expected values; the calls
            // exercise lookup, decoding and cutting on whatever was parsed.
            reader->GetStringIntoBuffer(name, name, buffer, sizeof buffer);
            reader->GetStringIntoBuffer("a", name, buffer, sizeof buffer);
        }
    }
}

TEST(IniReaderFileTest, ReadsARegularFile) {
    filetest::TempDir dir;
    filetest::WriteAll(dir / "a.ini", "[Logwell]\r\nTraceLog_MaxFileSizeBytes = 1000\r\n");
    Reader reader;
    EXPECT_EQ(reader->ReadFromFile((dir / "a.ini").c_str()), 0);
    // Also shows that section and key are matched without regard to case and that the blanks
    // around the equals sign are dropped.
    EXPECT_EQ(Get(reader.reader, "LOGWELL", "tracelog_maxfilesizebytes"), "1000");
}

TEST(IniReaderFileTest, MissingAndNonRegularFilesReadAsAbsent) {
    filetest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // opening it must not block
    // The link leads to a device that never reaches its end, so the reader has to judge what the
    // path resolves to before it reads.
    ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
    // The cases include a path below a directory that does not exist, and /dev/null, which would
    // otherwise read as an empty file.
    for (std::string path : {dir / "missing", dir / "missing/below", dir / "directory",
                             dir / "fifo", dir / "zero", "/dev/null"s}) {
        Reader reader;
        EXPECT_EQ(reader->ReadFromFile(path.c_str()), IniFileNotFound) << path;
        // No sections are left, so lookups afterwards miss as they would with an empty file.
        EXPECT_EQ(reader->sectionCount, 0);
    }
}

TEST(IniReaderFileTest, FileWithoutReadPermissionCannotBeOpened) {
    filetest::TempDir dir;
    // Opens the directory to other users, so that the unprivileged child can reach the file and
    // the refusal comes from the file's own mode.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    std::string path = dir / "secret.ini";
    filetest::WriteAll(path, "[S]\nk=v\n");
    // Done after the contents are written, since an ordinary user could not open the file for
    // writing afterwards.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Gives 0 for the expected status and 1 for any other, so the child's result can be compared
    // with 0. The test's own checks stay in the parent.
    auto attempt = [&] {
        IniReader* reader = IniReader::Create();
        int32_t status = reader->ReadFromFile(path.c_str());
        reader->Destroy();
        return status == IniCannotOpenFile ? 0 : 1;
    };
    // Root reads any file: the case runs as an unprivileged user in a child.
    EXPECT_EQ(filetest::RunInChild(attempt, filetest::RunningAsRoot()), 0);
}

TEST(IniReaderFileTest, DescriptorIsClosedAfterReading) {
    filetest::TempDir dir;
    filetest::WriteAll(dir / "a.ini", "[S]\nk=v\n");
    // dup hands out the lowest free descriptor, so its number tells which one is next. It is
    // closed at once to make that number free again for the reads below.
    int before = dup(0);
    ASSERT_GE(before, 0);
    close(before);
    {
        // One read that succeeds and one that finds no file, so a descriptor kept on either path
        // would shift the number seen afterwards.
        Reader reader;
        EXPECT_EQ(reader->ReadFromFile((dir / "a.ini").c_str()), 0);
        EXPECT_EQ(reader->ReadFromFile((dir / "missing").c_str()), IniFileNotFound);
    }
    int after = dup(0);
    EXPECT_EQ(after, before);  // the lowest free descriptor is the same again
    close(after);
}

}  // namespace
}  // namespace ox::logwell
