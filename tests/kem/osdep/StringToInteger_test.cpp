// Tests of the lenient decimal conversion: a table of texts and their values, the length limit,
// and the texts that must raise UnableToConvert.
#include "kem/osdep/StringToInteger.h"

#include <stdint.h>
#include <wchar.h>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"

namespace ox::kem::osdep {
namespace {

uint32_t Length(const wchar_t* text) {
    return static_cast<uint32_t>(wcslen(text));
}

TEST(StringToIntegerTest, ConvertsLeniently) {
    struct Row {
        const wchar_t* text;
        int32_t value;
    };
    const Row rows[] = {
        {L"", 0},
        {L" \t\n\v\f\r", 0},
        {L"42", 42},
        {L" \t\n\v\f\r42", 42},
        {L"+7", 7},
        {L"-5", -5},
        {L"2147483647", 2147483647},
        {L"-2147483648", INT32_MIN},
        {L"000000000000000000000000042", 42},
        {L"65536 bytes", 65536},
        {L"1e6", 1},
        {L"0x100", 0},
        {L"12.5", 12},
        {L"abc", 0},
        {L"--5", 0},
        {L"+-5", 0},
        {L"- 5", 0},
        {L"5 6", 5},
        // A minus sign with no value is 0.
        {L"-0", 0},
        {L"-", 0},
        {L"-x", 0},
        // Only the C locale's whitespace and digits count.
        {L"\u00A05", 0},
        {L"\u30005", 0},
        {L"\uFF15", 0},
        {L"\u0663", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StringToInteger(row.text, Length(row.text)), row.value) << '"' << row.text << '"';
    }
}

TEST(StringToIntegerTest, ReadsOnlyTheGivenLength) {
    EXPECT_EQ(StringToInteger(L"12345", 2), 12);
    EXPECT_EQ(StringToInteger(L"-9", 1), 0);
    EXPECT_EQ(StringToInteger(nullptr, 5), 0);
    // The length, not a NUL, ends the text; the NUL stops the digits like any other character.
    const wchar_t withNul[] = {L'1', L'\0', L'2'};
    EXPECT_EQ(StringToInteger(withNul, 3), 1);
    EXPECT_EQ(StringToInteger(WideString(L" -17 s")), -17);
}

TEST(StringToIntegerTest, ValuesBeyond32BitsRaiseUnableToConvert) {
    for (const wchar_t* text : {L"2147483648", L"+2147483648", L"-2147483649", L"4294967295",
                                L"4294967296", L"99999999999", L"-99999999999 x"}) {
        EXPECT_THROW(StringToInteger(text, Length(text)), exception::UnableToConvert) << text;
    }
}

}  // namespace
}  // namespace ox::kem::osdep
