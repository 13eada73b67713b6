// NumberText: the digits that both of the writer's format syntaxes print for numbers: integers
// in bases 2, 8, 10 and 16, and floating-point values through std::to_chars (fixed, scientific,
// hexadecimal and the shortest text that reads back as the same value), always with '.' as the
// decimal point, whatever the process's locale. The texts are of the magnitude: signs, prefixes
// and padding are the syntaxes' own. Nothing here allocates; any thread may call it.
#ifndef OX_LOGWELL_NUMBERTEXT_H
#define OX_LOGWELL_NUMBERTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <charconv>

namespace ox {
namespace logwell {

// The largest width and precision either syntax takes (a larger one is left to the client).
constexpr int kMaxFormatWidth = 1024;
constexpr int kMaxFormatPrecision = 512;

inline bool IsDecimalDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads the decimal digits at p (advancing it) as a number of at most `limit`; false when it is
// larger.
inline bool ParseDecimal(const char*& p, const char* end, int limit, int* value) noexcept {
    long long number = 0;
    while (p < end && IsDecimalDigit(*p)) {
        number = number * 10 + (*p++ - '0');
        if (number > limit) {
            return false;
        }
    }
    *value = static_cast<int>(number);
    return true;
}

// Room for any integer's digits (64 in base 2).
constexpr size_t kIntegerDigitsSize = 64;

// Writes the digits of value in base (2, 8, 10 or 16) to the end of out[kIntegerDigitsSize] and
// returns where they start; 0 is "0".
char* IntegerDigits(uint64_t value, unsigned base, bool upper, char* out) noexcept;

// A floating-point argument: the kind's value, and whether it was a float (its shortest text is
// that of a float).
struct FloatValue {
    enum class Type { kFloat, kDouble, kLongDouble } type;
    double value;      // kFloat, kDouble
    long double wide;  // kLongDouble
};

// Room for the text of any value of a type with any precision up to kMaxFormatPrecision.
constexpr size_t kFloatTextSize = 4933 + 2 + kMaxFormatPrecision + 16;

// From this call on, a long double with a precision is written as the nearest double (its own
// conversion goes through the C library's printf, which a fatal signal's handler may not call).
void UseSignalSafeFloatText() noexcept;

// The text of a finite value's magnitude, as std::to_chars gives it: fixed, scientific, general
// or hex (without "0x") with the precision, or, for precision < 0, the shortest text in that
// style (hex: the exact digits), and a terminating NUL. Returns the length written to
// out[kFloatTextSize], 0 on failure.
size_t FloatText(const FloatValue& value, std::chars_format style, int precision,
                 char* out) noexcept;

// Decimal digits of a finite value's magnitude: value = digits * 10^exponent. `digits` is a
// pointer into out[kFloatTextSize].
struct DecimalDigits {
    const char* digits;
    int count;
    int exponent;
};

// The shortest digits that read back as the value (for a float, as a float).
bool ShortestDigits(const FloatValue& value, char* out, DecimalDigits* result) noexcept;
// `significant` digits (at least 1), correctly rounded.
bool SignificantDigits(const FloatValue& value, int significant, char* out,
                       DecimalDigits* result) noexcept;
// The digits of the value rounded to `fraction` digits after the point (exponent -fraction),
// without leading zeros but one digit at least.
bool FixedDigits(const FloatValue& value, int fraction, char* out, DecimalDigits* result) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
