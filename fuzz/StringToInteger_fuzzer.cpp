// Fuzz target for StringToInteger. Each input byte becomes one wide character: ASCII stays as it
// is, and every other byte picks a character that could fool a careless conversion (digits and
// spaces of other scripts, characters whose low byte is an ASCII digit, sign or space, negative
// wchar_t values). The text is held in a buffer of exactly its length, without a terminator, so
// that AddressSanitizer sees any read past the given length; the result, or UnableToConvert, must
// match a conversion in 64-bit arithmetic, for the whole text and for a prefix of it. The first
// four bytes also make an int32 that, printed in decimal with leading whitespace, a sign, zeros
// and the rest of the text behind it, must convert back to itself.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/StringToInteger.h"

namespace {

using ox::kem::osdep::StringToInteger;

const wchar_t kUnusual[] = {
    0x00A0, 0x1680, 0x2000, 0x2003, 0x2028, 0x3000, 0xFEFF,   0x0085,     // other spaces
    0x0660, 0x0669, 0x06F0, 0x0966, 0xFF10, 0xFF19, 0x1D7CE,  0x2070,     // other digits
    0x0130, 0x0139, 0x0120, 0x012D, 0x012B, 0x0109, 0x10030,  0x1002D,    // low byte ASCII
    0xFF0D, 0x2212, 0xFE63, 0xFF0B, 0xDC30, 0xD800, 0x10FFFF, 0x110030};  // other signs
static_assert(sizeof kUnusual / sizeof kUnusual[0] == 32, "one entry for each of 32 values");

wchar_t ToWide(uint8_t byte) {
    if (byte < 0x80) {
        return static_cast<wchar_t>(byte);
    }
    if (byte >= 0xF0) {
        // Negative wchar_t values whose low byte is a digit, '-', '+' or a space.
        const uint32_t low[] = {'0', '1', '5', '9', '-', '+', ' ', '\t'};
        return static_cast<wchar_t>(static_cast<int32_t>(0x80000000u | low[byte & 7] |
                                                         ((byte & 8) != 0 ? 0x7FFFFF00u : 0u)));
    }
    return kUnusual[byte & 31];
}

// The conversion in 64-bit arithmetic: false when it must raise UnableToConvert.
bool Expected(const wchar_t* text, size_t length, int32_t* value) {
    size_t i = 0;
    while (i < length && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i++] == L'-';
    }
    uint64_t magnitude = 0;
    for (; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (magnitude > 0xFFFFFFFFull) {
            return false;
        }
    }
    int64_t signedValue =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(signedValue);
    return true;
}

// Converts and compares with Expected; the text is copied into a buffer of exactly length.
void Check(const std::vector<wchar_t>& text, size_t length) {
    std::vector<wchar_t> exact(text.begin(), text.begin() + static_cast<ptrdiff_t>(length));
    int32_t expected = 0;
    bool fits = Expected(exact.data(), length, &expected);
    try {
        int32_t value = StringToInteger(exact.data(), static_cast<uint32_t>(length));
        FUZZ_CHECK(fits);
        FUZZ_CHECK(value == expected);
    } catch (const ox::kem::exception::UnableToConvert&) {
        FUZZ_CHECK(!fits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<wchar_t> text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(ToWide(data[i]));
    }
    Check(text, text.size());
    if (!text.empty()) {
        Check(text, data[0] % text.size());
    }
    FUZZ_CHECK(StringToInteger(nullptr, static_cast<uint32_t>(size)) == 0);

    if (size >= 4) {
        int32_t number;
        memcpy(&number, data, sizeof number);
        // Leading whitespace and zeros, an optional '+', and a tail that is no digit.
        std::wstring printed(data[0] & 3, data[1] & 1 ? L'\t' : L' ');
        if (number >= 0 && (data[2] & 1) != 0) {
            printed += L'+';
        }
        wchar_t digits[16];
        swprintf(digits, 16, L"%d", number);
        if (number < 0) {
            printed += L'-';
        }
        printed.append((data[3] >> 4) & 7, L'0');
        printed += number < 0 ? digits + 1 : digits;
        size_t tail = 4;
        while (tail < size && text[tail] >= L'0' && text[tail] <= L'9') {
            ++tail;
        }
        printed.append(text.begin() + static_cast<ptrdiff_t>(tail), text.end());
        std::vector<wchar_t> exact(printed.begin(), printed.end());
        FUZZ_CHECK(StringToInteger(exact.data(), static_cast<uint32_t>(exact.size())) == number);
        FUZZ_CHECK(StringToInteger(ox::kem::WideString(printed.c_str())) == number);
    }
    return 0;
}
