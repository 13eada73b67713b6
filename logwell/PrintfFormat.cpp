// The writer's printf formatter: see PrintfFormat.h. The rules are C's (7.21.6.1) as the C
// library prints them: precision as the minimum of digits, '0' padding between the sign (or "0x")
// and the digits unless a precision or '-' is given, "(null)" and "(nil)" for null strings and
// pointers, "-nan" for a NaN with its sign bit set.
#include "logwell/PrintfFormat.h"

#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "logwell/NumberText.h"
#include "logwell/RecordText.h"

namespace ox {
namespace logwell {
namespace {

// The length modifier as written. For integers, everything from kLong to kPtrdiff is treated
// alike, as 64 bits.
enum class Length : uint8_t {
    kNone,
    kChar,
    kShort,
    kLong,
    kLongLong,
    kMax,
    kSize,
    kPtrdiff,
    kLongDouble
};

// One parsed conversion. A precision of -1 means none was given, which differs from an explicit 0;
// a width of 0 pads nothing. Both flags of a pair may be set, such as '+' and ' ', and the code
// that prints decides which one wins.
struct PrintfConversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    Length length = Length::kNone;
    char letter = 0;
};

// Parses one conversion from p (after its '%'), leaving p after it. False for one it does not
// take.
bool ParseConversion(const char*& p, const char* end, PrintfConversion* conversion) {
    // Flags may come in any order and be repeated. A leading '0' is taken here, so "%08d" gives
    // the zero flag and width 8, and a width never starts with 0.
    for (; p < end; ++p) {
        if (*p == '-') {
            conversion->left = true;
        } else if (*p == '+') {
            conversion->plus = true;
        } else if (*p == ' ') {
            conversion->space = true;
        } else if (*p == '#') {
            conversion->alt = true;
        } else if (*p == '0') {
            conversion->zero = true;
        } else {
            break;
        }
    }
    // ParseDecimal stops as soon as the number passes the limit, so a long row of digits cannot
    // overflow. A '*' is no digit; it falls through to the letter test and is refused there.
    if (p < end && IsDecimalDigit(*p) &&
        !ParseDecimal(p, end, kMaxFormatWidth, &conversion->width)) {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        // A '.' without digits means precision 0, so "%.f" is the same as "%.0f".
        conversion->precision = 0;
        if (p < end && IsDecimalDigit(*p) &&
            !ParseDecimal(p, end, kMaxFormatPrecision, &conversion->precision)) {
            return false;
        }
    }
    // Length modifiers: hh, h, ll, l, or one of j, z, t, L.
    if (p < end && (*p == 'h' || *p == 'l')) {
        // Only the same letter twice counts as a pair. In "%hld" the 'h' is taken alone and the
        // 'l' then fails the letter test.
        const bool twice = p + 1 < end && p[1] == *p;
        conversion->length = *p == 'h' ? (twice ? Length::kChar : Length::kShort)
                                       : (twice ? Length::kLongLong : Length::kLong);
        p += twice ? 2 : 1;
    } else if (p < end && strchr("jztL", *p) != nullptr && *p != '\0') {
        conversion->length = *p == 'j'   ? Length::kMax
                             : *p == 'z' ? Length::kSize
                             : *p == 't' ? Length::kPtrdiff
                                         : Length::kLongDouble;
        ++p;
    }
    // strchr also finds the NUL that ends its list, so a NUL byte in the format needs its own
    // test. This is also where '$', '\'', 'n' and a second '%' after flags or a width are refused.
    if (p == end || strchr("diouxXcspfFeEgGaA", *p) == nullptr || *p == '\0') {
        return false;
    }
    conversion->letter = *p++;
    return true;
}

// The kinds that C promotes to int on the way to printf.
bool PromotesToInt(uint8_t kind) {
    // kUInt32 is included although it stays unsigned: it has the size of an int, and IntegerValue
    // reinterprets the bits for the conversion.
    switch (static_cast<ArgumentKind>(kind)) {
        case ArgumentKind::kBool:
        case ArgumentKind::kChar:
        case ArgumentKind::kInt8:
        case ArgumentKind::kInt16:
        case ArgumentKind::kInt32:
        case ArgumentKind::kUInt8:
        case ArgumentKind::kUInt16:
        case ArgumentKind::kUInt32:
            return true;
        default:
            return false;
    }
}

bool IsIntegerConversion(char conversion) {
    // The letter must not be 0, which strchr would find at the end of the list; ParseConversion
    // never leaves 0 there when it returns true.
    return strchr("diouxX", conversion) != nullptr;
}

bool IsFloatConversion(char conversion) {
    return strchr("fFeEgGaA", conversion) != nullptr;
}

// Whether the conversion is defined for an argument of this kind, with these flags.
bool ConversionFits(const PrintfConversion& conversion, uint8_t kind) {
    const char c = conversion.letter;
    if (IsIntegerConversion(c)) {
        // C gives '#' no meaning for d, i and u, so it is refused with them.
        if (conversion.alt && strchr("oxX", c) == nullptr) {
            return false;
        }
        // The size has to match exactly: "%d" refuses a 64-bit argument and "%ld" a 32-bit one.
        // Signedness is not compared, so "%u" takes a kInt32.
        switch (conversion.length) {
            case Length::kNone:
            case Length::kChar:
            case Length::kShort:
                return PromotesToInt(kind);
            case Length::kLongDouble:
                return false;
            default:
                return kind == uint8_t(ArgumentKind::kInt64) ||
                       kind == uint8_t(ArgumentKind::kUInt64);
        }
    }
    // 'L' and a long double need each other, while a plain or 'l' conversion takes a float or a
    // double.
    if (IsFloatConversion(c)) {
        if (conversion.length == Length::kLongDouble) {
            return kind == uint8_t(ArgumentKind::kLongDouble);
        }
        return (conversion.length == Length::kNone || conversion.length == Length::kLong) &&
               (kind == uint8_t(ArgumentKind::kFloat) || kind == uint8_t(ArgumentKind::kDouble));
    }
    // c, s and p take '-' and a width only.
    if (conversion.length != Length::kNone || conversion.plus || conversion.space ||
        conversion.alt || conversion.zero || conversion.precision >= 0) {
        return false;
    }
    switch (c) {
        case 'c':
            return PromotesToInt(kind);
        case 's':
            return kind == uint8_t(ArgumentKind::kCString);
        default:
            return kind == uint8_t(ArgumentKind::kPointer);
    }
}

// Writes sign, prefix, zeros and body in a field of the conversion's width: spaces on the left (or
// with
// '-' on the right), or with zeroPad the padding as zeros after the prefix.
void Pad(TextSink& out, const PrintfConversion& conversion, const char* prefix, size_t prefixLength,
         size_t zeros, const char* body, size_t bodyLength, bool zeroPad, bool ends = false) {
    // With zero padding in width 6, the prefix "-" and the body "42" leave a padding of 3 and give
    // "-00042". A field already as wide as asked gets none, which also keeps the unsigned
    // subtraction from wrapping.
    const size_t size = prefixLength + zeros + bodyLength;
    const size_t width = static_cast<size_t>(conversion.width);
    const size_t padding = width > size ? width - size : 0;
    // '-' wins over zeroPad: with both set, neither padding on the left is written.
    if (!conversion.left && !zeroPad) {
        out.Repeat(" ", 1, padding);
    }
    out.Append(prefix, prefixLength);
    if (!conversion.left && zeroPad) {
        out.Repeat("0", 1, padding);
    }
    out.Repeat("0", 1, zeros);
    out.Append(body, bodyLength);
    // `ends` leaves out the spaces on the right; it is passed for a string argument whose `cut` is
    // set.
    if (conversion.left && !ends) {
        out.Repeat(" ", 1, padding);
    }
}

// The sign of a signed conversion, at out; returns its length (0 or 1).
size_t PutSign(const PrintfConversion& conversion, bool negative, char* out) {
    // '-' goes before '+', and '+' before ' '. Without a sign out[0] is a 0 that the returned
    // length leaves out, and a later prefix character may overwrite it.
    const char sign = negative ? '-' : conversion.plus ? '+' : conversion.space ? ' ' : 0;
    out[0] = sign;
    return sign != 0 ? 1 : 0;
}

// The value an integer argument has once promoted and converted as the length modifier says.
void IntegerValue(const PrintfConversion& conversion, const Argument& argument, uint64_t* magnitude,
                  bool* negative) {
    const bool isSigned = conversion.letter == 'd' || conversion.letter == 'i';
    const uint8_t kind = argument.kind;
    // Tells which member of the argument holds its value; bool and char are read through
    // signedValue.
    const bool unsignedKind =
        kind == uint8_t(ArgumentKind::kUInt8) || kind == uint8_t(ArgumentKind::kUInt16) ||
        kind == uint8_t(ArgumentKind::kUInt32) || kind == uint8_t(ArgumentKind::kUInt64);
    // The bits printf reads: an int for the promoted kinds, 64 bits for the others.
    const uint64_t bits =
        unsignedKind ? argument.unsignedValue : static_cast<uint64_t>(argument.signedValue);
    int64_t value = 0;
    uint64_t unsignedValue = 0;
    // Narrowing happens before the sign is looked at: 200 with "%hhd" becomes -56, and -1 with
    // "%x" becomes 0xffffffff, not 64 bits of ones.
    switch (conversion.length) {
        case Length::kChar:
            value = static_cast<signed char>(bits);
            unsignedValue = static_cast<unsigned char>(bits);
            break;
        case Length::kShort:
            value = static_cast<short>(bits);
            unsignedValue = static_cast<unsigned short>(bits);
            break;
        case Length::kNone:
            value = static_cast<int>(static_cast<uint32_t>(bits));
            unsignedValue = static_cast<uint32_t>(bits);
            break;
        default:
            value = static_cast<int64_t>(bits);
            unsignedValue = bits;
            break;
    }
    // The subtraction is unsigned so that the lowest int64_t, which has no positive counterpart,
    // still gives its magnitude of 2^63.
    if (isSigned) {
        *negative = value < 0;
        *magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
        *negative = false;
        *magnitude = unsignedValue;
    }
}

// The sign or "0x", the precision's zeros and the digits are kept apart up to Pad, because padding
// with '0' has to go between the prefix and the rest.
void WriteInteger(TextSink& out, const PrintfConversion& conversion, const Argument& argument) {
    uint64_t magnitude;
    bool negative;
    IntegerValue(conversion, argument, &magnitude, &negative);
    const char c = conversion.letter;
    const unsigned base = c == 'o' ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
    char buffer[kIntegerDigitsSize];
    const char* digits = IntegerDigits(magnitude, base, c == 'X', buffer);
    size_t count = static_cast<size_t>(buffer + kIntegerDigitsSize - digits);
    // C prints no digits for a zero with precision 0. The count must be cleared before the zeros
    // are worked out, as the octal case below depends on it.
    if (conversion.precision == 0 && magnitude == 0) {
        count = 0;
    }
    char prefix[3];
    size_t prefixLength = 0;
    // Only d and i have a sign, so '+' and ' ' have no effect on the unsigned conversions. A zero
    // gets no "0x" even with '#'.
    if (c == 'd' || c == 'i') {
        prefixLength = PutSign(conversion, negative, prefix);
    } else if (conversion.alt && base == 16 && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = c;
    }
    // "%.5d" of -42 has 2 digits and needs 3 zeros, giving "-00042": the sign does not count
    // towards the precision.
    size_t zeros = conversion.precision > 0 && static_cast<size_t>(conversion.precision) > count
                       ? static_cast<size_t>(conversion.precision) - count
                       : 0;
    // 8 with "%#o" becomes "010", while 0 is already "0" and gets nothing more. "%#.0o" of 0 has
    // no digits left, so the zero added here is its whole text.
    if (conversion.alt && base == 8 && zeros == 0 && (count == 0 || digits[0] != '0')) {
        zeros = 1;  // '#' makes an octal number start with 0
    }
    // A precision turns the '0' flag off: "%05.2d" of 7 is "   07".
    Pad(out, conversion, prefix, prefixLength, zeros, digits, count,
        conversion.zero && conversion.precision < 0);
}

// ---- Floating point.

FloatValue ValueOf(const Argument& argument) {
    FloatValue value;
    if (argument.kind == uint8_t(ArgumentKind::kLongDouble)) {
        value.type = FloatValue::Type::kLongDouble;
        value.value = 0;
        value.wide = std::fabs(argument.longDouble);
    } else {
        // A float reaches printf as a double.
        value.type = FloatValue::Type::kDouble;
        // The sign is dropped because WriteFloat puts it in the prefix, and FloatText is meant for
        // magnitudes.
        value.value = std::fabs(argument.doubleValue);
        value.wide = 0;
    }
    return value;
}

// Inserts '.' at `at` in text of `length` bytes; returns the new length.
size_t InsertPoint(char* text, size_t length, size_t at) {
    // The two ranges overlap, hence memmove. The buffer needs a spare byte, and the new last
    // character takes the place of the NUL, so from here on the text is known by its length only.
    memmove(text + at + 1, text + at, length - at);
    text[at] = '.';
    return length + 1;
}

size_t IndexOf(const char* text, size_t length, char c) {
    // A missing character gives `length`, so callers can use the result as the end of the part
    // they look at.
    const void* found = memchr(text, c, length);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : length;
}

// %g: %e or %f by the exponent, with trailing zeros removed unless '#'.
size_t GeneralText(const FloatValue& value, const PrintfConversion& conversion, char* text) {
    // For %g the precision counts significant digits, not those after the point, so 0 is taken as
    // 1.
    const int precision = conversion.precision < 0    ? 6
                          : conversion.precision == 0 ? 1
                                                      : conversion.precision;
    // The exponent has to be that of the rounded value. 999999.5 rounds to "1.00000e+06" at the
    // default precision, and its exponent 6 rules out the fixed style and leads to "1e+06".
    size_t length = FloatText(value, std::chars_format::scientific, precision - 1, text);
    if (length == 0) {
        return 0;
    }
    const size_t e = IndexOf(text, length, 'e');
    const int exponent = atoi(text + e + 1);
    // The fixed text keeps the same number of significant digits: 0.5 has exponent -1, so 6 - 1 +
    // 1 = 6 digits after the point give "0.500000", trimmed below to "0.5".
    if (precision > exponent && exponent >= -4) {
        length = FloatText(value, std::chars_format::fixed, precision - 1 - exponent, text);
        if (length == 0) {
            return 0;
        }
    }
    // In fixed style there is no 'e', so the mantissa ends at the end of the text.
    const size_t mantissaEnd = IndexOf(text, length, 'e');
    const size_t point = IndexOf(text, mantissaEnd, '.');
    // '#' keeps the trailing zeros and makes sure of a point: 100000 becomes "100000.".
    if (conversion.alt) {
        return point < mantissaEnd ? length : InsertPoint(text, length, mantissaEnd);
    }
    // Without a point the zeros at the end belong to the number itself, as in "100000", and must
    // stay.
    if (point == mantissaEnd) {
        return length;
    }
    size_t last = mantissaEnd;
    while (last > point + 1 && text[last - 1] == '0') {
        --last;
    }
    // When no digit is left after the point, the point goes too.
    if (last == point + 1) {
        last = point;
    }
    // Closes the gap before the exponent: "1.00000e+06" moves "e+06" to index 1. In fixed style
    // nothing is moved and only the length shrinks.
    memmove(text + last, text + mantissaEnd, length - mantissaEnd);
    return length - (mantissaEnd - last);
}

bool WriteFloat(TextSink& out, const PrintfConversion& conversion, const Argument& argument) {
    const bool wide = argument.kind == uint8_t(ArgumentKind::kLongDouble);
    // signbit instead of a comparison with 0, so that -0.0 prints as "-0.000000".
    const bool negative =
        wide ? std::signbit(argument.longDouble) : std::signbit(argument.doubleValue);
    const bool finite =
        wide ? std::isfinite(argument.longDouble) : std::isfinite(argument.doubleValue);
    const char c = conversion.letter;
    const bool upper = c == 'F' || c == 'E' || c == 'G' || c == 'A';
    char prefix[3];
    size_t prefixLength = PutSign(conversion, negative, prefix);
    // Infinities and NaNs are handled before any digits are asked for. They are padded with spaces
    // even with the '0' flag, and have no "0x" under %a.
    if (!finite) {
        const bool nan = wide ? std::isnan(argument.longDouble) : std::isnan(argument.doubleValue);
        Pad(out, conversion, prefix, prefixLength, 0,
            nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3, false);
        return true;
    }
    const FloatValue value = ValueOf(argument);
    // The extra bytes leave room for a point that '#' adds.
    char text[kFloatTextSize + 2];
    size_t length = 0;
    switch (c) {
        case 'f':
        case 'F':
            length = FloatText(value, std::chars_format::fixed,
                               conversion.precision < 0 ? 6 : conversion.precision, text);
            // With precision 0 the text has no point of its own, so '#' has to add it: "3" becomes
            // "3.".
            if (length > 0 && conversion.alt && conversion.precision == 0) {
                text[length++] = '.';
            }
            break;
        case 'e':
        case 'E':
            length = FloatText(value, std::chars_format::scientific,
                               conversion.precision < 0 ? 6 : conversion.precision, text);
            if (length > 0 && conversion.alt && conversion.precision == 0) {
                // Scientific style has a single digit in front, so the point belongs at index 1:
                // "3e+00" becomes "3.e+00".
                length = InsertPoint(text, length, 1);
            }
            break;
        case 'g':
        case 'G':
            length = GeneralText(value, conversion, text);
            break;
        default:
            // FloatText leaves out "0x". Keeping it in the prefix puts zero padding behind it:
            // "%010a" of 1.0 is "0x00001p+0". A sign and these two characters fill the prefix
            // exactly.
            prefix[prefixLength++] = '0';
            prefix[prefixLength++] = upper ? 'X' : 'x';
            length = FloatText(value, std::chars_format::hex, conversion.precision, text);
            if (length > 0 && conversion.alt && IndexOf(text, length, '.') == length) {
                length = InsertPoint(text, length, IndexOf(text, length, 'p'));
            }
            break;
    }
    // Nothing has been written for this field yet when the conversion is given up.
    if (length == 0) {
        return false;
    }
    // This covers the exponent's letter as well as hexadecimal digits; the prefix was already made
    // in the right case.
    if (upper) {
        for (size_t i = 0; i < length; ++i) {
            if (text[i] >= 'a' && text[i] <= 'z') {
                text[i] = static_cast<char>(text[i] - 'a' + 'A');
            }
        }
    }
    Pad(out, conversion, prefix, prefixLength, 0, text, length, conversion.zero);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The walk over a format.

// Calls visitor.Text for each run of literal text (with "%%" made single) and visitor.Field for
// each conversion, with its argument's index. False when the format is not one this formatter
// takes, or Field returns false. The caller has checked the site's kinds (SiteFormatIsWhole).
template <typename Visitor>
bool WalkPrintf(const SiteFormat& site, Visitor& visitor) {
    // `text` is the start of the literal run not yet handed over, and `p` is where the search goes
    // on. Parts before a refused conversion have already reached the visitor when false is
    // returned.
    const char* p = site.format;
    const char* const end = p + site.formatLength;
    const char* text = p;
    uint32_t next = 0;
    while (p < end) {
        p = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
        visitor.Text(text, static_cast<size_t>(p - text));
        // A single '%' at the very end is refused.
        if (++p == end) {
            return false;
        }
        if (*p == '%') {
            // The next run starts at the second '%', so that one is printed as ordinary text and
            // the first is left out.
            text = p++;
            continue;
        }
        PrintfConversion conversion;
        // The index is compared with the count before kinds[next] is read. Too few arguments
        // refuse the format; arguments left over at the end do not, as in C.
        if (!ParseConversion(p, end, &conversion) || next >= site.count ||
            !ConversionFits(conversion, site.kinds[next])) {
            return false;
        }
        text = p;
        if (!visitor.Field(next++, conversion)) {
            return false;
        }
    }
    // The run after the last conversion, or the whole format when it has no '%'.
    visitor.Text(text, static_cast<size_t>(end - text));
    return true;
}

// Writes one argument of the record; false when it cannot be.
bool WriteArgument(TextSink& out, const PrintfConversion& conversion, const Argument& argument) {
    // The tests rely on ConversionFits having accepted the pair, so the last branch can only be
    // %p.
    const char c = conversion.letter;
    if (IsIntegerConversion(c)) {
        WriteInteger(out, conversion, argument);
    } else if (IsFloatConversion(c)) {
        if (!WriteFloat(out, conversion, argument)) {
            return false;
        }
    } else if (c == 'c') {
        // Only the low byte is printed, as C converts the int to unsigned char. It is passed with
        // length 1, so a NUL character is written too.
        const char character = static_cast<char>(
            static_cast<unsigned char>(argument.kind == uint8_t(ArgumentKind::kUInt8) ||
                                               argument.kind == uint8_t(ArgumentKind::kUInt16) ||
                                               argument.kind == uint8_t(ArgumentKind::kUInt32)
                                           ? argument.unsignedValue
                                           : static_cast<uint64_t>(argument.signedValue)));
        Pad(out, conversion, nullptr, 0, 0, &character, 1, false);
    } else if (c == 's') {
        if (argument.text == nullptr) {
            Pad(out, conversion, nullptr, 0, 0, "(null)", 6, false);
        } else {
            Pad(out, conversion, nullptr, 0, 0, argument.text, argument.length, false,
                argument.cut);
        }
    } else if (argument.unsignedValue == 0) {
        Pad(out, conversion, nullptr, 0, 0, "(nil)", 5, false);
    } else {
        // A pointer is printed in lowercase hexadecimal with "0x" as its prefix.
        char buffer[kIntegerDigitsSize];
        const char* digits = IntegerDigits(argument.unsignedValue, 16, false, buffer);
        Pad(out, conversion, "0x", 2, 0, digits,
            static_cast<size_t>(buffer + kIntegerDigitsSize - digits), false);
    }
    return true;
}

// The visitor that writes: it hands WalkPrintf's conversion on to WriteArgument together with the
// argument found for the index. The lambda refers to a conversion that lives for one turn of the
// walk's loop, so it must not be kept beyond the call.
struct Formatter : RecordText {
    using RecordText::RecordText;

    bool Field(uint32_t index, const PrintfConversion& conversion) {
        return RecordText::Field(index, [&](TextSink& out, const Argument& argument) {
            return WriteArgument(out, conversion, argument);
        });
    }
};

}  // namespace

// Uses the same walk as FormatPrintfRecord, so both apply the same parsing and the same kind
// tests. A check can still pass where writing fails, as the check sees no argument values.
bool CheckPrintfFormat(const SiteFormat& site) noexcept {
    FormatChecker checker;
    return WalkPrintf(site, checker);
}

bool FormatPrintfRecord(const SiteFormat& site, ArgumentRecord& record, TextSink& out,
                        bool* cut) noexcept {
    Formatter formatter(record, out, cut);
    // The format is parsed again for each record; nothing is kept from the check.
    return WalkPrintf(site, formatter);
}

}  // namespace logwell
}  // namespace ox
