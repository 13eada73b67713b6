// Number texts for the writer's formatter: see NumberText.h.
#include "logwell/NumberText.h"

#include <atomic>

#include <stdlib.h>
#include <string.h>

namespace ox {
namespace logwell {

namespace {

// The digits of value in a base known at compile time, so that the divisions are multiplications.
template <unsigned kBase>
char* DigitsIn(uint64_t value, const char* digits, char* at) {
    // The digits are written backwards from `at`, lowest first, so 64 in base 8 stores 0, 0, 1 and
    // reads "100". Testing after the first digit makes 0 come out as "0" instead of an empty text.
    do {
        *--at = digits[value % kBase];
        value /= kBase;
    } while (value != 0);
    return at;
}

// Decimal digits two at a time.
char* DecimalPairs(uint64_t value, char* at) {
    // The two digits of n stand at index 2n, so a remainder below 100 is doubled to find its pair.
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // 12345 stores "45", then "23", and leaves 1 for the code after the loop.
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    }
    // What is left is below 100. A pair is used only from 10 up, so that 7 gives "7" and not "07".
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--at = kPairs[pair + 1];
        *--at = kPairs[pair];
    } else {
        *--at = static_cast<char>('0' + value);
    }
    return at;
}

}  // namespace

char* IntegerDigits(uint64_t value, unsigned base, bool upper, char* out) noexcept {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The digits end exactly here and no NUL follows them; a caller gets their count as out +
    // kIntegerDigitsSize minus the returned pointer.
    char* const end = out + kIntegerDigitsSize;
    switch (base) {
        case 2:
            return DigitsIn<2>(value, digits, end);
        case 8:
            return DigitsIn<8>(value, digits, end);
        case 16:
            return DigitsIn<16>(value, digits, end);
        // Base 10 comes here, and so would any base not listed above.
        default:
            return DecimalPairs(value, end);
    }
}

namespace {
std::atomic<bool> signalSafeFloats{false};
}  // namespace

void UseSignalSafeFloatText() noexcept {
    // Relaxed order is enough, since the flag publishes no other data.
    signalSafeFloats.store(true, std::memory_order_relaxed);
}

size_t FloatText(const FloatValue& value, std::chars_format style, int precision,
                 char* out) noexcept {
    char* const end = out + kFloatTextSize - 1;  // room for the terminator
    std::to_chars_result result;
    switch (value.type) {
        // The float overload matters for the shortest text: 0.1f gives "0.1", where its value as a
        // double would need many more digits.
        case FloatValue::Type::kFloat:
            // A float's own shortest text; with a precision its exact value is the double's.
            result = precision < 0 && style != std::chars_format::hex
                         ? std::to_chars(out, end, static_cast<float>(value.value), style)
                     : precision < 0 ? std::to_chars(out, end, value.value, style)
                                     : std::to_chars(out, end, value.value, style, precision);
            break;
        case FloatValue::Type::kDouble:
            result = precision < 0 ? std::to_chars(out, end, value.value, style)
                                   : std::to_chars(out, end, value.value, style, precision);
            break;
        // The signal-safe flag is looked at only when there is a precision; the shortest text is
        // made from the long double itself either way.
        default:
            result =
                precision < 0 ? std::to_chars(out, end, value.wide, style)
                : signalSafeFloats.load(std::memory_order_relaxed)
                    ? std::to_chars(out, end, static_cast<double>(value.wide), style, precision)
                    : std::to_chars(out, end, value.wide, style, precision);
            break;
    }
    // On failure no terminator is written, so out must not be read as a string when 0 is returned.
    if (result.ec != std::errc()) {
        return 0;
    }
    *result.ptr = '\0';
    return static_cast<size_t>(result.ptr - out);
}

namespace {

// Reads "d.ddde+XX" (or "de+XX") of `length` bytes in place: the digits are moved together.
bool ReadScientific(char* text, size_t length, DecimalDigits* result) {
    // The text must end in a NUL after `length` bytes, as FloatText leaves it, because atoi reads
    // the exponent up to there.
    char* e = static_cast<char*>(memchr(text, 'e', length));
    if (e == nullptr || e == text) {
        return false;
    }
    int count = 0;
    // The write index never passes the read position, so no digit is overwritten before it is
    // moved.
    for (char* p = text; p < e; ++p) {
        if (*p != '.') {
            text[count++] = *p;
        }
    }
    *e = '\0';
    // "1.25e+02" gives the digits 125, count 3 and exponent 2 - 2 = 0. Readers must go by count:
    // after the point is squeezed out, a stale digit follows the last one.
    const int exponent = atoi(e + 1);
    result->digits = text;
    result->count = count;
    result->exponent = exponent - (count - 1);
    return true;
}

}  // namespace

bool ShortestDigits(const FloatValue& value, char* out, DecimalDigits* result) noexcept {
    const size_t length = FloatText(value, std::chars_format::scientific, -1, out);
    return length > 0 && ReadScientific(out, length, result);
}

bool SignificantDigits(const FloatValue& value, int significant, char* out,
                       DecimalDigits* result) noexcept {
    // Scientific style prints one digit before the point, so 3 significant digits need precision
    // 2. Trailing zeros stay: 1.5 becomes 150 with exponent -2.
    const size_t length =
        FloatText(value, std::chars_format::scientific, significant > 1 ? significant - 1 : 0, out);
    return length > 0 && ReadScientific(out, length, result);
}

bool FixedDigits(const FloatValue& value, int fraction, char* out, DecimalDigits* result) noexcept {
    // `fraction` must not be negative: FloatText would take it as a request for the shortest text,
    // and the exponent set below would not match.
    const size_t length = FloatText(value, std::chars_format::fixed, fraction, out);
    if (length == 0) {
        return false;
    }
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        // Zeros are dropped only until the first other digit: 0.05 with fraction 3 is "0.050" and
        // becomes 50 with exponent -3.
        if (out[i] != '.' && (count > 0 || out[i] != '0')) {
            out[count++] = out[i];
        }
    }
    // A value that rounds to zero, such as 0.001 with fraction 2, has lost all its digits above.
    if (count == 0) {
        out[count++] = '0';
    }
    result->digits = out;
    result->count = count;
    result->exponent = -fraction;
    return true;
}

}  // namespace logwell
}  // namespace ox
