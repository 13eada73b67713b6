// Tests of the client's side of deferred formatting: the kind of each C++ type (and which calls
// stay with the client), the bytes a call becomes, and the cut of a string that does not fit,
// which must keep UTF-8 characters whole, leave out what follows, and read no byte beyond what
// it may.
#include "logwell/Arguments.h"

#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ox::logwell {
namespace {

enum class Color { kRed };
struct Point {
    int x;
};

// The kinds, fixed at compile time.
static_assert(kArgumentKindOf<bool> == ArgumentKind::kBool);
static_assert(kArgumentKindOf<const char&> == ArgumentKind::kChar);
static_assert(kArgumentKindOf<signed char> == ArgumentKind::kInt8);
static_assert(kArgumentKindOf<unsigned char> == ArgumentKind::kUInt8);
static_assert(kArgumentKindOf<short> == ArgumentKind::kInt16);
static_assert(kArgumentKindOf<unsigned> == ArgumentKind::kUInt32);
static_assert(kArgumentKindOf<long> == ArgumentKind::kInt64);
static_assert(kArgumentKindOf<unsigned long long> == ArgumentKind::kUInt64);
static_assert(kArgumentKindOf<size_t> == ArgumentKind::kUInt64);
static_assert(kArgumentKindOf<float> == ArgumentKind::kFloat);
static_assert(kArgumentKindOf<long double> == ArgumentKind::kLongDouble);
static_assert(kArgumentKindOf<int*> == ArgumentKind::kPointer);
static_assert(kArgumentKindOf<const void* const> == ArgumentKind::kPointer);
static_assert(kArgumentKindOf<std::nullptr_t> == ArgumentKind::kPointer);
static_assert(kArgumentKindOf<char*> == ArgumentKind::kCString);
static_assert(kArgumentKindOf<const char (&)[6]> == ArgumentKind::kCString);
static_assert(kArgumentKindOf<std::string> == ArgumentKind::kStringView);
static_assert(kArgumentKindOf<const std::string_view&> == ArgumentKind::kStringView);
// What stays with the client.
static_assert(kArgumentKindOf<wchar_t> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<char32_t> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<const wchar_t*> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<char16_t*> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<Color> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<Point> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<__int128> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<void (*)()> == ArgumentKind::kNone);
static_assert(kArgumentKindOf<std::wstring> == ArgumentKind::kNone);
static_assert(kArgumentsDeferrable<>);
static_assert(kArgumentsDeferrable<int, const char*, double, std::string>);
static_assert(!kArgumentsDeferrable<int, Point>);
// 52 long doubles are more fixed-size bytes than a block holds; 51 fit.
template <size_t... kIndex>
constexpr bool DeferrableLongDoubles(std::index_sequence<kIndex...>) {
    return kArgumentsDeferrable<decltype(static_cast<long double>(kIndex))...>;
}
static_assert(DeferrableLongDoubles(std::make_index_sequence<51>()));
static_assert(!DeferrableLongDoubles(std::make_index_sequence<52>()));
static_assert(kArgumentKinds<int, std::string_view>[0] == uint8_t(ArgumentKind::kInt32));
static_assert(kArgumentKinds<int, std::string_view>[1] == uint8_t(ArgumentKind::kStringView));

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

template <typename... Args>
std::vector<uint8_t> Encode(EncodedArguments* result, size_t capacity, const Args&... arguments) {
    std::vector<char> block(capacity + 16, '#');
    *result = EncodeArguments(block.data(), capacity, arguments...);
    // Nothing is written past the record.
    for (size_t i = result->length; i < block.size(); ++i) {
        EXPECT_EQ(block[i], '#') << i;
    }
    return std::vector<uint8_t>(block.begin(), block.begin() + result->length);
}

TEST(EncodeArguments, WritesEachKindInItsBytes) {
    EncodedArguments result;
    const std::vector<uint8_t> bytes =
        Encode(&result, kMaxArgumentBytes, true, 'A', int16_t(-2), 0x01020304u, 1.0f,
               static_cast<const void*>(nullptr), "hi", std::string_view("xyz"),
               static_cast<const char*>(nullptr));
    const std::vector<uint8_t> expected = Bytes({
        1,    'A',  0xFE, 0xFF, 4, 3, 2,   1,   0x00,
        0x00, 0x80, 0x3F,                             // bool, char, short, unsigned, float
        0,    0,    0,    0,    0, 0, 0,   0,         // null pointer
        2,    0,    'h',  'i',  3, 0, 'x', 'y', 'z',  // the strings and their lengths
        0xFF, 0xFF,                                   // a null C string
    });
    EXPECT_EQ(bytes, expected);
    EXPECT_FALSE(result.cut);
    EXPECT_TRUE(result.nullString);
    // long double: the 10 bytes of the x87 value.
    const std::vector<uint8_t> one = Encode(&result, kMaxArgumentBytes, 1.0L);
    EXPECT_EQ(one, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
    EXPECT_EQ(Encode(&result, 0).size(), 0u);
}

// A string at the end of the room, as text that needs cutting, and the bytes kept of it.
struct CutCase {
    const char* name;
    std::string text;
    size_t room;  // bytes the string may take
    std::string kept;
};

TEST(EncodeArguments, CutsAStringThatDoesNotFitOnACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string clef = "\xF0\x9D\x84\x9E";
    const std::vector<CutCase> cases = {
        {"ascii", "abcdefgh", 5, "abcde"},
        {"three bytes across the cut", "ab" + euro + "z", 4, "ab"},
        {"three bytes end at the cut", "ab" + euro + "z", 5, "ab" + euro},
        {"four bytes across the cut", "a" + clef + "z", 4, "a"},
        {"stray continuation bytes are characters", "abc\x80\x80\x80z", 5, "abc\x80\x80"},
        {"a lead byte without its tail is a character", "abc\xE2zzzz", 5, "abc\xE2z"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int form = 0; form < 2; ++form) {
            EncodedArguments result;
            // The header takes 2 bytes of the capacity, the int 4 more.
            const size_t capacity = 4 + 2 + c.room;
            const std::vector<uint8_t> bytes = form == 0
                                                   ? Encode(&result, capacity, 7, c.text.c_str(), 8)
                                                   : Encode(&result, capacity, 7, c.text, 8);
            EXPECT_TRUE(result.cut);
            ASSERT_EQ(bytes.size(), 4 + 2 + c.kept.size());
            uint16_t header;
            memcpy(&header, bytes.data() + 4, sizeof header);
            EXPECT_EQ(header, c.kept.size() | kArgumentStringCut);
            EXPECT_EQ(std::string(bytes.begin() + 6, bytes.end()), c.kept);
        }
    }
}

TEST(EncodeArguments, KeepsRoomForTheFixedArgumentsAfterAString) {
    EncodedArguments result;
    // 4 + (2 + 6) + 8 = 20 bytes: the string fits with the double behind it.
    EXPECT_EQ(Encode(&result, 20, 1, "sixsix", 2.0).size(), 20u);
    EXPECT_FALSE(result.cut);
    // One byte less: the string no longer fits with it, takes the rest, and the double is left
    // out.
    const std::vector<uint8_t> bytes = Encode(&result, 19, 1, "sixsix", 2.0);
    EXPECT_TRUE(result.cut);
    EXPECT_EQ(bytes.size(), 12u);
    // Less room than the fixed-size arguments: nothing is written.
    EXPECT_EQ(Encode(&result, 11, 1, "x", 2.0).size(), 0u);
    EXPECT_TRUE(result.cut);
}

TEST(EncodeArguments, ReadsAStringNoFurtherThanItMay) {
    // A char array without a terminator is read to its end; a C string past the block's room
    // only three bytes beyond it. Both in buffers of their exact size.
    std::vector<char> array(8, 'a');
    const char(&unterminated)[8] = *reinterpret_cast<const char(*)[8]>(array.data());
    EncodedArguments result;
    EXPECT_EQ(Encode(&result, 64, unterminated).size(), 2u + 8u);
    EXPECT_FALSE(result.cut);
    const std::vector<char> longer(27, 'b');  // no terminator: the room and three bytes
    const char* text = longer.data();
    const std::vector<uint8_t> bytes = Encode(&result, 2 + 24, text);
    EXPECT_TRUE(result.cut);
    EXPECT_EQ(bytes.size(), 2u + 24u);
    // A whole block of one long string.
    const std::string huge(100000, 'c');
    EXPECT_EQ(Encode(&result, kMaxArgumentBytes, huge).size(), kMaxArgumentBytes);
    EXPECT_EQ(Encode(&result, kMaxArgumentBytes, huge.c_str()).size(), kMaxArgumentBytes);
}

}  // namespace
}  // namespace ox::logwell
