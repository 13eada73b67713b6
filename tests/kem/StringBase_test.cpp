// WideString and NarrowString: exact buffer sizes (growth to twice the needed length, re-fitting on
// assign and shrinking erase), size checks that refuse before touching memory, text that lies in
// the string's own buffer, offsets at and past the end, comparison, and the caller's record used in
// place. Behaviours common to both types run as typed tests.
#include "kem/StringBase.h"

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace {

using exception::OutOfRange;
using exception::OutOfRange2;

// A string of exactly the capacity of its length, from ASCII text.
template <typename S>
S Make(const std::string& ascii) {
    std::vector<typename S::CharType> chars(ascii.begin(), ascii.end());
    // The length is passed explicitly, so the text is not cut at an embedded zero, and empty text
    // arrives as a count of 0.
    return S(chars.data(), static_cast<uint32_t>(chars.size()));
}

// Reads by index up to Length() and then checks the character behind it, so every use also tests
// the terminator, for empty strings too. The cast to char keeps the text readable only for ASCII.
template <typename S>
std::string Ascii(const S& s) {
    std::string out;
    for (uint32_t i = 0; i < s.Length(); ++i) {
        out += static_cast<char>(s[i]);
    }
    EXPECT_EQ(s.CStr()[s.Length()], 0) << "terminator missing after \"" << out << "\"";
    return out;
}

// The fixture holds no state; it exists so that each typed test body is compiled once per string
// type. That is why the bodies write characters as Char('x') and arrays instead of literals.
template <typename S>
class StringBaseTest : public ::testing::Test {};

using StringTypes = ::testing::Types<WideString, NarrowString>;
TYPED_TEST_SUITE(StringBaseTest, StringTypes);

TYPED_TEST(StringBaseTest, ConstructorsAllocateExactlyTheLength) {
    using S = TypeParam;
    using Char = typename S::CharType;
    const Char text[] = {'a', 'b', 'c', 'd', 0};

    const S empty;
    const S fromNull(static_cast<const Char*>(nullptr));
    const S fromText(text);
    const S fromCount(text, 2);
    const S fromRange(text + 1, text + 3);
    const S filled(3, Char('x'));
    // Length 2 in a buffer for 8: the copy below must come out with capacity 2, fitted to the text
    // and not to the source's buffer.
    S loose = Make<S>("abcdefgh");
    loose.Erase(2, TypeParam::npos, false);
    const S copy(loose);

    const struct {
        const S& s;
        const char* text;
        uint32_t capacity;
    } cases[] = {
        {empty, "", 0},       {fromNull, "", 0},  {fromText, "abcd", 4}, {fromCount, "ab", 2},
        {fromRange, "bc", 2}, {filled, "xxx", 3}, {copy, "ab", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ascii(c.s), c.text);
        EXPECT_EQ(c.s.Capacity(), c.capacity) << c.text;
        EXPECT_EQ(c.s.IsEmpty(), c.text[0] == 0);
    }
    // A range whose end lies before its start is refused; the negative distance must not turn into
    // a huge unsigned length.
    EXPECT_THROW(S(text + 3, text + 1), OutOfRange);
}

TYPED_TEST(StringBaseTest, AppendGrowsToTwiceTheNeededLength) {
    using S = TypeParam;
    using Char = typename S::CharType;
    // The new capacity is twice the length after the append, not twice the old capacity: "abc"
    // plus 1 needs 4 and gets 8. Appending nothing to an empty string allocates nothing.
    const struct {
        const char* start;
        uint32_t appended;
        uint32_t capacity;
    } cases[] = {
        {"", 10, 20},
        {"abc", 1, 8},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        S s = Make<S>(c.start);
        s.Append(c.appended, Char('x'));
        EXPECT_EQ(s.Capacity(), c.capacity) << c.start << " + " << c.appended;
        EXPECT_EQ(Ascii(s), std::string(c.start) + std::string(c.appended, 'x'));
    }

    // Appends that fit keep the buffer.
    S s;
    s.Append(10, Char('a'));
    const Char* buffer = s.CStr();
    const Char more[] = {'b', 'c', 0};
    // Adds "bc", then "c" (the other string from offset 1), then "b" (the first character of the
    // text), then "d": 10 + 5 = 15 characters, within the capacity of 20, so the pointer must not
    // change.
    s.Append(more).Append(S(more), 1).Append(more, 1) += Char('d');
    EXPECT_EQ(s.CStr(), buffer);
    EXPECT_EQ(s.Capacity(), 20u);
    EXPECT_EQ(Ascii(s), "aaaaaaaaaabccbd");

    // Null text appends nothing; part of another string is clipped to what follows the offset.
    s.Append(static_cast<const Char*>(nullptr)).Append(static_cast<const Char*>(nullptr), 5);
    S part;
    // Offset 1 with count 100 is clipped to "yz". Offset 3 equals the length, which is allowed and
    // adds nothing; offset 4 below is the first one refused.
    part.Append(Make<S>("xyz"), 1, 100).Append(Make<S>("xyz"), 3);
    EXPECT_EQ(Ascii(part), "yz");
    EXPECT_THROW(part.Append(Make<S>("xyz"), 4), OutOfRange);
    EXPECT_EQ(Ascii(part), "yz");
}

TYPED_TEST(StringBaseTest, AssignRefitsOnlyOutsideOneToTwiceTheLength) {
    using S = TypeParam;
    // The buffer stays while length <= capacity <= 2 * length. With capacity 100, assigning 50
    // keeps it (2 * 50 = 100) but 49 re-fits it (98 < 100). Growing from 10 to 20 gives exactly
    // 20, without the doubling that append does.
    const struct {
        uint32_t capacity;
        uint32_t assigned;
        uint32_t expected;
    } cases[] = {
        {100, 3, 3},     {100, 60, 100}, {100, 50, 100}, {100, 49, 49},
        {100, 100, 100}, {10, 20, 20},   {100, 0, 0},
    };
    for (const auto& c : cases) {
        S s = Make<S>(std::string(c.capacity, 'o'));
        ASSERT_EQ(s.Capacity(), c.capacity);
        const S text = Make<S>(std::string(c.assigned, 'n'));
        s.Assign(text.CStr(), text.Length());
        EXPECT_EQ(s.Capacity(), c.expected) << c.capacity << " <- " << c.assigned;
        EXPECT_EQ(Ascii(s), std::string(c.assigned, 'n'));
    }
}

TYPED_TEST(StringBaseTest, TextFromTheStringsOwnBuffer) {
    using S = TypeParam;
    // Its own text, even with a loose buffer: unchanged.
    S s = Make<S>(std::string(40, 'a'));
    // Leaves 5 characters in a buffer for 40. Assigning other text of length 5 would re-fit it,
    // since 40 > 10; self-assignment has to leave even this buffer alone, as its source would go
    // with it.
    s.Erase(5, TypeParam::npos, false);
    const auto* buffer = s.CStr();
    s.Assign(s.CStr(), s.Length());
    const S& same = s;
    s = same;
    EXPECT_EQ(s.CStr(), buffer);
    EXPECT_EQ(s.Capacity(), 40u);
    EXPECT_EQ(Ascii(s), "aaaaa");

    // Part of itself, overlapping the destination.
    S part = Make<S>("abcdef");
    // The source covers indexes 2 to 4 and the destination 0 to 2, so they share index 2. Capacity
    // 6 is exactly twice the new length, so the move happens inside the same buffer.
    part.Assign(part.CStr() + 2, 3);
    EXPECT_EQ(Ascii(part), "cde");

    // Appending from itself while the buffer moves (each starts with capacity 3).
    const std::vector<std::pair<std::function<void(S&)>, const char*>> appends = {
        {[](S& t) { t.Append(t); }, "abcabc"},
        {[](S& t) { t += t; }, "abcabc"},
        {[](S& t) { t.Append(t.CStr() + 1, 2); }, "abcbc"},
        {[](S& t) { t.Append(t, 1); }, "abcbc"},
    };
    for (const auto& append : appends) {
        // Capacity 3 is full, so every one of these appends needs a larger buffer while its source
        // still points into the old one. The old characters must be copied before that buffer is
        // released.
        S t = Make<S>("abc");
        append.first(t);
        EXPECT_EQ(Ascii(t), append.second);
    }
}

TYPED_TEST(StringBaseTest, SizesBeyondTheLimitRaiseBeforeTouchingMemory) {
    using S = TypeParam;
    using Char = typename S::CharType;
    // The largest length whose buffer (length + 1 characters) has a 32-bit byte size.
    const uint32_t maxLength = sizeof(Char) == 4 ? 0x3FFFFFFEu : 0xFFFFFFFEu;
    // "append filled" asks for 3 + maxLength - 2, one past the limit. "append wrapping" is the
    // case a plain sum gets wrong: 3 + 0xFFFFFFFF wraps to 2, which would seem to fit the capacity
    // of 3. For one-byte characters, reserving maxLength + 1 is 0xFFFFFFFF, where adding the
    // terminator would wrap to 0.
    const std::vector<std::pair<const char*, std::function<void(S&)>>> operations = {
        {"append filled", [&](S& s) { s.Append(maxLength - 2, Char('x')); }},
        {"append wrapping", [](S& s) { s.Append(0xFFFFFFFFu, Char('x')); }},
        {"reserve", [&](S& s) { s.Reserve(maxLength + 1); }},
        {"prepare append", [&](S& s) { s.PrepareAppend(maxLength); }},
        {"commit beyond room", [](S& s) { s.CommitAppend(s.Capacity() + 1); }},
        {"construct filled", [&](S&) { S(maxLength + 1, Char('x')); }},
    };
    for (const auto& operation : operations) {
        S s = Make<S>("abc");
        // Pointer, capacity and text are all compared after the throw, so a check made after
        // reallocating or writing would show up here.
        const Char* buffer = s.CStr();
        EXPECT_THROW(operation.second(s), OutOfRange) << operation.first;
        EXPECT_EQ(s.CStr(), buffer) << operation.first;
        EXPECT_EQ(s.Capacity(), 3u) << operation.first;
        EXPECT_EQ(Ascii(s), "abc") << operation.first;
    }
}

TYPED_TEST(StringBaseTest, EraseClipsTheCountAndChecksTheOffset) {
    using S = TypeParam;
    const uint32_t all = TypeParam::npos;
    // The offset may equal the length (6 erases nothing), while the count is clipped to what
    // follows the offset. {1, 4} removes "bcde" and moves the tail "f" down.
    const struct {
        uint32_t offset;
        uint32_t count;
        const char* expected;
    } cases[] = {
        {0, 2, "cdef"},   {4, all, "abcd"}, {4, 100, "abcd"}, {2, 0, "abcdef"},
        {6, 1, "abcdef"}, {0, all, ""},     {1, 4, "af"},
    };
    for (const auto& c : cases) {
        S s = Make<S>("abcdef");
        s.Erase(c.offset, c.count, false);
        EXPECT_EQ(Ascii(s), c.expected) << c.offset << ", " << c.count;
        EXPECT_EQ(s.Capacity(), 6u);
    }

    S s = Make<S>("abcdef");
    // Caught by hand because the message is checked too: the detail text follows the base class's
    // "Out of range: ".
    try {
        s.Erase(7, 1, false);
        ADD_FAILURE() << "erasing past the end succeeded";
    } catch (const OutOfRange2& error) {
        EXPECT_STREQ(error.what(), "Out of range: String offset out of range");
    }
    EXPECT_EQ(Ascii(s), "abcdef");

    // Shrinking re-fits as assign does.
    for (const auto& c : {std::pair<uint32_t, uint32_t>{10, 10}, {50, 100}, {0, 0}}) {
        // Capacity 100 with 10 characters kept re-fits to 10; with 50 kept it is still within
        // twice the length and stays 100; with none kept it drops to 0.
        S loose = Make<S>(std::string(100, 'z'));
        loose.Erase(c.first, all, true);
        EXPECT_EQ(loose.Capacity(), c.second) << c.first;
        EXPECT_EQ(Ascii(loose), std::string(c.first, 'z'));
    }
}

TYPED_TEST(StringBaseTest, ResizeErasesOrFills) {
    using S = TypeParam;
    using Char = typename S::CharType;
    S s = Make<S>(std::string(30, 'a'));
    // Resizing to the current length neither fills nor erases. The next call cuts to 10 with
    // shrinking on, and since 30 > 2 * 10 the buffer is re-fitted to 10.
    s.Resize(30, Char('b'), true);
    EXPECT_EQ(s.Capacity(), 30u);
    s.Resize(10, Char('b'), true);
    EXPECT_EQ(Ascii(s), std::string(10, 'a'));
    EXPECT_EQ(s.Capacity(), 10u);
    s.Resize(12, Char('b'), false);
    EXPECT_EQ(Ascii(s), std::string(10, 'a') + "bb");
    s.Resize(0, Char('b'), false);
    EXPECT_EQ(Ascii(s), "");
}

TYPED_TEST(StringBaseTest, FindAndSubstringAtAndPastTheEnd) {
    using S = TypeParam;
    using Char = typename S::CharType;
    const S s = Make<S>("abcabc");
    // The start index is itself searched ('c' from 5 is found at 5). A start at or past the end
    // answers npos and does not raise, unlike the offset of Substring below.
    const struct {
        char ch;
        uint32_t start;
        uint32_t found;
    } finds[] = {
        {'b', 0, 1},       {'b', 2, 4},       {'c', 5, 5},
        {'z', 0, S::npos}, {'a', 6, S::npos}, {'a', 100, S::npos},
    };
    for (const auto& f : finds) {
        EXPECT_EQ(s.Find(Char(f.ch), f.start), f.found) << f.ch << " from " << f.start;
    }

    const struct {
        uint32_t offset;
        uint32_t count;
        const char* expected;
    } parts[] = {{2, S::npos, "cabc"}, {2, 2, "ca"}, {4, 10, "bc"}, {6, S::npos, ""}, {0, 0, ""}};
    // An offset equal to the length gives an empty string; 7, one further, raises. Each part gets
    // a buffer of exactly its own length.
    for (const auto& p : parts) {
        const S part = s.Substring(p.offset, p.count);
        EXPECT_EQ(Ascii(part), p.expected) << p.offset << ", " << p.count;
        EXPECT_EQ(part.Capacity(), part.Length());
    }
    EXPECT_THROW(s.Substring(7), OutOfRange);
}

TYPED_TEST(StringBaseTest, ConcatenationAndSwap) {
    using S = TypeParam;
    S a = Make<S>("abc");
    S b = Make<S>("de");
    const S sum = a + b;
    EXPECT_EQ(Ascii(sum), "abcde");
    // The sum is allocated at its exact length, 3 + 2, without the doubling of Append.
    EXPECT_EQ(sum.Capacity(), 5u);
    EXPECT_EQ(Ascii(a + S()), "abc");

    a.Swap(b);
    EXPECT_EQ(Ascii(a), "de");
    EXPECT_EQ(Ascii(b), "abc");
}

TEST(StringCompareTest, ByCodeValueAndWithoutCase) {
    // Upper case sorts before lower case by code value, so "Zeta" (Z is 0x5A) comes before "alpha"
    // (a is 0x61), but after it once case is ignored. A string that is a prefix of the other sorts
    // first.
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int compare;  // sign
        int noCase;   // sign
    } cases[] = {
        {L"abc", L"abc", 0, 0},      {L"abc", L"abd", -1, -1},
        {L"ABC", L"abc", -1, 0},     {L"ab", L"abc", -1, -1},
        {L"abc", L"AB", 1, 1},       {L"", L"", 0, 0},
        {L"", L"a", -1, -1},         {L"Zeta", L"alpha", -1, 1},
        {L"\U0010FFFF", L"a", 1, 1}, {L"a\u00e9", L"a\u00e9", 0, 0},
    };
    // Reduces a result to -1, 0 or 1, so the tests depend on its sign and not on its size.
    const auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        const WideString a(c.a);
        const WideString b(c.b);
        EXPECT_EQ(sign(Compare(a, b)), c.compare) << Ascii(a) << " vs " << Ascii(b);
        EXPECT_EQ(sign(Compare(b, a)), -c.compare);
        EXPECT_EQ(sign(CompareNoCase(a, b)), c.noCase) << Ascii(a) << " vs " << Ascii(b);
        EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.noCase);
        EXPECT_EQ(a == b, c.compare == 0);
        EXPECT_EQ(a != b, c.compare != 0);
    }
    // Null text compares as empty text, on either side.
    EXPECT_EQ(CompareNoCase(nullptr, L""), 0);
    EXPECT_LT(CompareNoCase(nullptr, L"a"), 0);
    EXPECT_GT(CompareNoCase(L"a", nullptr), 0);
}

TEST(StringCompareTest, NarrowEqualityCountsEveryByte) {
    EXPECT_TRUE(NarrowString("abc") == NarrowString("abc"));
    // The count of 3 keeps the embedded zero and the byte after it. A comparison that stops at the
    // first zero would see "a" in all of these and call them equal.
    EXPECT_TRUE(NarrowString("a\0b", 3) != NarrowString("a\0c", 3));
    EXPECT_TRUE(NarrowString("a\0b", 3) != NarrowString("a"));
}

TEST(StringRecordTest, CallersRecordUsedInPlace) {
    WideStringData record;
    // The record must be put into its empty state before FromData views it as a string. From then
    // on s is just a reference to the caller's record, with no copy of its own.
    ASSERT_TRUE(MakeEmptyWideString(&record));
    WideString& s = WideString::FromData(record);
    EXPECT_TRUE(s.IsEmpty());
    s.Append(L"hello, ").Append(L"world");
    EXPECT_EQ(record.begin, s.CStr());
    // 7 + 5 characters; end points at the terminator, which is not counted.
    EXPECT_EQ(record.end - record.begin, 12);
    EXPECT_STREQ(record.begin, L"hello, world");
    s.Assign(L"x");
    // The capacity does not count the terminator either: assigning one character re-fits the
    // buffer to 1.
    EXPECT_EQ(record.capacityEnd - record.begin, 1);
    EXPECT_EQ(&s.Record(), &record);
    // No destructor runs for s, since it is a reference, so the caller releases the buffer through
    // the record. s must not be used for text afterwards.
    FreeWideString(&record);
    EXPECT_EQ(record.begin, nullptr);
}

}  // namespace
}  // namespace kem
}  // namespace ox
