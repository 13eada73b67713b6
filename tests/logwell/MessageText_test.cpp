// Tests of fitting a message into a block: the escapes, the cut at the end of the room and on UTF-8
// boundaries, text that a formatter had itself cut, and the in-place form, which must give exactly
// what the copying form gives.
#include "logwell/MessageText.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ox::logwell {
namespace {

struct FitCase {
    const char* name;
    std::string input;
    size_t capacity;
    bool inputCut;
    std::string expected;
    bool cut;
};

const std::string kEuro = "\xE2\x82\xAC";      // 3 bytes
const std::string kClef = "\xF0\x9D\x84\x9E";  // 4 bytes

const std::vector<FitCase>& FitCases() {
    static const std::vector<FitCase> cases = {
        {"fits", "abc", 4, false, "abc", false},
        {"one byte too many", "abcd", 4, false, "abc", true},
        {"empty", "", 4, false, "", false},
        {"no room at all", "a", 1, false, "", true},
        {"line feed and carriage return", "a\nb\rc", 16, false, "a\\nb\\rc", false},
        {"line ending", "x\r\n", 16, false, "x\\r\\n", false},
        {"embedded NUL", std::string("a\0b", 3), 16, false, "a\\0b", false},
        {"escape fits exactly", "ab\n", 5, false, "ab\\n", false},
        {"escape never split", "abc\n", 5, false, "abc", true},
        {"multi-byte fits exactly", "a" + kEuro, 5, false, "a" + kEuro, false},
        {"multi-byte not split", "ab" + kEuro, 5, false, "ab", true},
        {"four bytes not split", "a" + kClef, 5, false, "a", true},
        {"four bytes fit", kClef, 5, false, kClef, false},
        {"other encodings copied", "caf\xE9 \xE9t\xE9", 16, false, "caf\xE9 \xE9t\xE9", false},
        {"stray continuation byte copied", "a\x80z", 16, false, "a\x80z", false},
        {"incomplete at the end of whole text copied", "ab\xE2\x82", 16, false, "ab\xE2\x82",
         false},
        {"incomplete at the end of cut text dropped", "ab\xE2\x82", 16, true, "ab", true},
        {"complete cut text is still cut", "ab", 16, true, "ab", true},
    };
    return cases;
}

TEST(WriteMessageText, EscapesAndCutsOnBoundaries) {
    for (const FitCase& c : FitCases()) {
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

// The in-place form on a buffer of `capacity` bytes that holds the input.
MessageFit FitInPlace(const std::string& input, size_t capacity, bool inputCut,
                      std::string* result) {
    std::vector<char> buffer(capacity + 1, '#');
    memcpy(buffer.data(), input.data(), input.size());
    const MessageFit fit = FitMessageTextInPlace(buffer.data(), capacity, input.size(), inputCut);
    *result = std::string(buffer.data(), fit.length);
    EXPECT_EQ(buffer[fit.length], '\0');
    EXPECT_EQ(buffer[capacity], '#');
    return fit;
}

TEST(FitMessageTextInPlace, GivesTheSameLineAsTheCopy) {
    for (const FitCase& c : FitCases()) {
        if (c.input.size() >= c.capacity) {
            continue;  // the in-place form holds at most capacity - 1 bytes of input
        }
        SCOPED_TRACE(c.name);
        std::string result;
        const MessageFit fit = FitInPlace(c.input, c.capacity, c.inputCut, &result);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(fit.cut, c.cut);
    }

    // Random texts of escapes, UTF-8 pieces and plain bytes, in every room that holds them.
    const std::vector<std::string> pieces = {"a",        "\n",  "\r",  std::string(1, '\0'),
                                             "\xC3\xA9", kEuro, kClef, "\xE2\x82",
                                             "\x80",     "\xF0"};
    std::mt19937 random(18);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i) {
            input += pieces[random() % pieces.size()];
        }
        const size_t capacity = input.size() + 1 + random() % 6;
        const bool inputCut = random() % 2 == 0;
        std::vector<char> copy(capacity);
        const MessageFit expected =
            WriteMessageText(copy.data(), capacity, input.data(), input.size(), inputCut);
        std::string result;
        const MessageFit fit = FitInPlace(input, capacity, inputCut, &result);
        ASSERT_EQ(result, std::string(copy.data(), expected.length))
            << "input of " << input.size() << " bytes, capacity " << capacity;
        ASSERT_EQ(fit.cut, expected.cut);
    }
}

TEST(FitMessageTextInPlace, EscapesWidenTowardsTheEndOfTheBlock) {
    // 300 line feeds become 600 bytes: only the first 257 escapes fit with the terminator, and
    // the text behind them is gone.
    LoggingBlock block;
    memset(block.text, '\n', 300);
    const MessageFit fit = FitMessageTextInPlace(block.text, sizeof block.text, 300, false);
    EXPECT_EQ(fit.length, 514u);
    EXPECT_TRUE(fit.cut);
    std::string expected;
    for (int i = 0; i < 257; ++i) {
        expected += "\\n";
    }
    EXPECT_EQ(std::string(block.text), expected);
}

}  // namespace
}  // namespace ox::logwell
