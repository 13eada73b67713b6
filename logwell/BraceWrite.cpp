// Writing the arguments of a `{}` format: see BraceField.h. The layout rules (padding, the '0'
// flag, the choice between fixed and exponent notation, the display width of strings) are
// {fmt} 9's, so that a deferred call prints what the same call formatted by the client prints.
#include <string.h>

#include <cmath>

#include "logwell/BraceField.h"
#include "logwell/NumberText.h"

namespace ox {
namespace logwell {
namespace {

// Pads what `write` puts out (`width` display columns) to the field's width: on the
// side its alignment gives, else on the right for texts (defaultRight false) and on the left for
// numbers. A numeric alignment puts all the padding on the left. `ends` leaves out the padding
// after it (the text is cut there).
template <typename Write>
void Padded(TextSink& out, const BraceField& field, bool defaultRight, size_t width, Write&& body,
            bool ends = false) {
    // Both tables are indexed by Align in its declared order, so a new enumerator needs an entry
    // at the same position in each. The shift gives the left share of the padding: 31 gives none
    // (the padding is below 2^31), 0 gives all, 1 gives half.
    static const uint8_t kLeftShifts[] = {31, 31, 0, 1, 0};
    static const uint8_t kRightShifts[] = {0, 31, 0, 1, 0};
    const size_t wanted = static_cast<size_t>(field.width);
    // Without the test a body wider than the field would wrap this unsigned subtraction into a
    // huge padding.
    const size_t padding = wanted > width ? wanted - width : 0;
    const uint8_t shift =
        (defaultRight ? kRightShifts : kLeftShifts)[static_cast<int>(field.align)];
    // An odd column goes to the right when centred: width 10 around 5 columns leaves 5, of which 2
    // go left and 3 right.
    const size_t left = padding >> shift;
    out.Repeat(field.fill, field.fillSize, left);
    body();
    if (!ends) {
        out.Repeat(field.fill, field.fillSize, padding - left);
    }
}

// Takes one column per byte, which holds for the ASCII texts passed here (true, false, hexadecimal
// floats). Text from the client goes through WriteString, which measures columns.
void WriteBytes(TextSink& out, const BraceField& field, bool defaultRight, const char* text,
                size_t length) {
    Padded(out, field, defaultRight, length, [&] { out.Append(text, length); });
}

// Any byte counts as one column, and without an alignment the padding goes on the right, also when
// an integer is printed with 'c'.
void WriteCharacter(TextSink& out, const BraceField& field, char c) {
    Padded(out, field, false, 1, [&] { out.Append(c); });
}

// An integer of this magnitude and sign, with the field's type.
void WriteInteger(TextSink& out, const BraceField& field, uint64_t magnitude, bool negative) {
    // At most three bytes are used: a sign and a two-byte base prefix.
    char prefix[4];
    size_t prefixLength = 0;
    if (negative) {
        prefix[prefixLength++] = '-';
    } else if (field.sign == Sign::kPlus) {
        prefix[prefixLength++] = '+';
    } else if (field.sign == Sign::kSpace) {
        prefix[prefixLength++] = ' ';
    }
    unsigned base = 10;
    bool upper = false;
    switch (field.type) {
        case 'x':
        case 'X':
            base = 16;
            upper = field.type == 'X';
            if (field.alt) {
                prefix[prefixLength++] = '0';
                prefix[prefixLength++] = field.type;
            }
            break;
        case 'b':
        case 'B':
            base = 2;
            if (field.alt) {
                prefix[prefixLength++] = '0';
                prefix[prefixLength++] = field.type;
            }
            break;
        case 'o':
            base = 8;
            // A zero already prints as 0, so it gets no octal prefix: with "#o" 8 gives 010 but 0
            // gives 0.
            if (field.alt && magnitude != 0) {
                prefix[prefixLength++] = '0';
            }
            break;
        case 'c':
            // Returns before the prefix is written, so a sign gathered above is not printed with
            // 'c'.
            WriteCharacter(out, field, static_cast<char>(magnitude));
            return;
        default:
            break;
    }
    char buffer[kIntegerDigitsSize];
    const char* digits = IntegerDigits(magnitude, base, upper, buffer);
    // IntegerDigits leaves the digits against the end of the buffer and returns the first one, so
    // the count is the distance to the end.
    const size_t count = static_cast<size_t>(buffer + kIntegerDigitsSize - digits);
    if (field.width == 0) {
        out.Append(prefix, prefixLength);
        out.Append(digits, count);
        return;
    }
    size_t size = prefixLength + count;
    size_t zeros = 0;
    // Zeros of the '0' flag belong between prefix and digits, which Padded cannot do. For -42 in
    // "{:06}" size is 3, so 3 zeros give -00042. Raising size to the width then leaves Padded
    // nothing to add. With an explicit alignment this is skipped and Padded fills with the '0' the
    // parser stored.
    if (field.align == Align::kNumeric && static_cast<size_t>(field.width) > size) {
        zeros = static_cast<size_t>(field.width) - size;
        size = static_cast<size_t>(field.width);
    }
    Padded(out, field, true, size, [&] {
        out.Append(prefix, prefixLength);
        out.Repeat("0", 1, zeros);
        out.Append(digits, count);
    });
}

// ---- Floating point.

enum class FloatFormat { kGeneral, kExponent, kFixed };

// Writes digits * 10^exponent in the chosen notation, as {fmt} lays out a decimal number.
void WriteDecimal(TextSink& out, const BraceField& field, const DecimalDigits& number, char sign,
                  FloatFormat format, int precision, bool showPoint, bool upper) {
    const char* digits = number.digits;
    const int count = number.count;
    const size_t signSize = sign != 0 ? 1 : 0;
    // The power of ten of the first digit: 1234 with exponent -2 is 12.34, or 1.234e1, so this is
    // 1.
    const int outputExponent = number.exponent + count - 1;
    // General notation turns to an exponent below 1e-4 or once the integer part needs more digits
    // than the precision. Shortest text, which has no precision, uses 16 instead: 1e15 is written
    // out in full, 1e16 as 1e+16. With precision 6, 1000000 becomes 1e+06.
    const bool exponentNotation =
        format == FloatFormat::kExponent ||
        (format == FloatFormat::kGeneral &&
         (outputExponent < -4 || outputExponent >= (precision > 0 ? precision : 16)));
    const auto putSign = [&] {
        if (sign != 0) {
            out.Append(sign);
        }
    };
    if (exponentNotation) {
        int zeros = 0;
        bool point = true;
        if (showPoint) {
            // For 'e' the caller has already added the digit before the point to precision, so it
            // compares directly with count. Zero in "{:e}" has one digit and precision 7, which
            // gives six zeros: 0.000000e+00.
            zeros = precision - count > 0 ? precision - count : 0;
        } else if (count == 1) {
            point = false;
        }
        const int magnitude = outputExponent >= 0 ? outputExponent : -outputExponent;
        // The exponent has at least two digits, as in printf. Four are needed only by long double.
        const int exponentDigits = magnitude >= 1000 ? 4 : magnitude >= 100 ? 3 : 2;
        // Must equal what the lambda below writes, or the padding is off. The 2 stands for the
        // letter and the sign of the exponent: 1.5e+20 is 2 digits, 1 point, 2 and 2, so 7.
        const size_t size = signSize + static_cast<size_t>(count) + (point ? 1 : 0) +
                            static_cast<size_t>(zeros) + 2 + static_cast<size_t>(exponentDigits);
        Padded(out, field, true, size, [&] {
            putSign();
            out.Append(digits[0]);
            if (point) {
                out.Append('.');
                out.Append(digits + 1, static_cast<size_t>(count - 1));
            }
            out.Repeat("0", 1, static_cast<size_t>(zeros));
            out.Append(upper ? 'E' : 'e');
            out.Append(outputExponent < 0 ? '-' : '+');
            char text[4];
            int value = magnitude;
            // Filled from the last digit back, so a small exponent gets its leading zero: 5
            // becomes 05.
            for (int i = exponentDigits - 1; i >= 0; --i, value /= 10) {
                text[i] = static_cast<char>('0' + value % 10);
            }
            out.Append(text, static_cast<size_t>(exponentDigits));
        });
        return;
    }
    // How many digits stand before the decimal point. Zero or less means the value is below 1,
    // with that many zeros, negated, between the point and the first digit.
    const int integral = number.exponent + count;
    if (number.exponent >= 0) {
        // 1234e5 -> 123400000[.0+]
        int zeros = 0;
        if (showPoint) {
            zeros = precision - integral;
            // Outside fixed notation a point shown here is followed by at least one zero: 100.0 in
            // "{:#}" has precision -1, so zeros is -4 and becomes 1, giving 100.0. Fixed notation
            // with "#.0f" keeps the bare point, 100.
            if (zeros <= 0 && format != FloatFormat::kFixed) {
                zeros = 1;
            }
        }
        const size_t size = signSize + static_cast<size_t>(count + number.exponent) +
                            (showPoint ? 1 : 0) + static_cast<size_t>(zeros > 0 ? zeros : 0);
        Padded(out, field, true, size, [&] {
            putSign();
            out.Append(digits, static_cast<size_t>(count));
            out.Repeat("0", 1, static_cast<size_t>(number.exponent));
            if (showPoint) {
                out.Append('.');
                out.Repeat("0", 1, static_cast<size_t>(zeros > 0 ? zeros : 0));
            }
        });
    } else if (integral > 0) {
        // 1234e-2 -> 12.34[0+]
        const int zeros = showPoint ? precision - count : 0;
        const size_t size =
            signSize + static_cast<size_t>(count) + 1 + static_cast<size_t>(zeros > 0 ? zeros : 0);
        Padded(out, field, true, size, [&] {
            putSign();
            out.Append(digits, static_cast<size_t>(integral));
            out.Append('.');
            out.Append(digits + integral, static_cast<size_t>(count - integral));
            out.Repeat("0", 1, static_cast<size_t>(zeros > 0 ? zeros : 0));
        });
    } else {
        // 1234e-6 -> 0.001234
        int zeros = -integral;
        // With no digits left the value rounded away to nothing, and only the places asked for are
        // printed: exponent -5 with precision 2 would give five zeros, and is held to 0.00.
        if (count == 0 && precision >= 0 && precision < zeros) {
            zeros = precision;
        }
        // The point is left out only when nothing follows it and '#' does not ask for it, so
        // "{:.0f}" of such a value prints a plain 0.
        const bool pointy = zeros != 0 || count != 0 || showPoint;
        const size_t size = signSize + 1 + (pointy ? 1 : 0) + static_cast<size_t>(zeros) +
                            (pointy ? static_cast<size_t>(count) : 0);
        Padded(out, field, true, size, [&] {
            putSign();
            out.Append('0');
            if (pointy) {
                out.Append('.');
                out.Repeat("0", 1, static_cast<size_t>(zeros));
                out.Append(digits, static_cast<size_t>(count));
            }
        });
    }
}

// Takes the field by value because the fill and the width are changed below. The work goes in
// steps: split off the sign, settle infinities and NaN, then hexadecimal, then decimal digits laid
// out by WriteDecimal.
bool WriteFloat(TextSink& out, BraceField field, const Argument& argument) {
    FloatValue value;
    value.type = argument.kind == uint8_t(ArgumentKind::kFloat)    ? FloatValue::Type::kFloat
                 : argument.kind == uint8_t(ArgumentKind::kDouble) ? FloatValue::Type::kDouble
                                                                   : FloatValue::Type::kLongDouble;
    // A float also arrives in doubleValue; value.type goes with it, since the widened number alone
    // does not tell that it was a float.
    value.value = value.type == FloatValue::Type::kLongDouble ? 0.0 : argument.doubleValue;
    value.wide = value.type == FloatValue::Type::kLongDouble ? argument.longDouble : 0.0L;
    const bool wide = value.type == FloatValue::Type::kLongDouble;
    // signbit, not a comparison with 0, so that -0.0 and a negative NaN keep their minus.
    const bool negative = wide ? std::signbit(value.wide) : std::signbit(value.value);
    const bool finite = wide ? std::isfinite(value.wide) : std::isfinite(value.value);
    const bool nan = wide ? std::isnan(value.wide) : std::isnan(value.value);
    value.value = std::fabs(value.value);
    value.wide = std::fabs(value.wide);
    const char type = field.type;
    const bool upper = type == 'A' || type == 'E' || type == 'F' || type == 'G';
    char sign = negative                     ? '-'
                : field.sign == Sign::kPlus  ? '+'
                : field.sign == Sign::kSpace ? ' '
                                             : 0;
    if (!finite) {
        const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        // Zeros before inf or nan would make no number, so a '0' fill becomes a space: "{:05}" of
        // infinity prints two spaces and inf, as numeric alignment still pads on the left.
        if (field.fillSize == 1 && field.fill[0] == '0') {
            field.fill[0] = ' ';
        }
        Padded(out, field, false, 3 + (sign != 0 ? 1 : 0), [&] {
            if (sign != 0) {
                out.Append(sign);
            }
            out.Append(text, 3);
        });
        return true;
    }
    // With the '0' flag the sign must come before the zeros, so it goes out at once and takes a
    // column from the width. For -3.14159 in "{:08.2f}" the minus is written, then 3.14 is padded
    // with zeros to 7: -0003.14. A width of 0 must not drop to -1, which Padded would read as a
    // huge size.
    if (field.align == Align::kNumeric && sign != 0) {
        out.Append(sign);
        sign = 0;
        if (field.width != 0) {
            --field.width;
        }
    }
    char buffer[kFloatTextSize + 2];
    if (type == 'a' || type == 'A') {
        // The C library's "%a" of the magnitude, behind the sign.
        size_t length = 0;
        if (sign != 0) {
            buffer[length++] = sign;
        }
        buffer[length++] = '0';
        buffer[length++] = 'x';
        const size_t text =
            FloatText(value, std::chars_format::hex, field.precision, buffer + length);
        if (text == 0) {
            return false;
        }
        if (field.alt && memchr(buffer + length, '.', text) == nullptr) {
            // "#": a point even without digits after it, before the exponent.
            char* p = static_cast<char*>(memchr(buffer + length, 'p', text));
            // Moves the exponent one byte to the right to make room: 1p+0 becomes 1.p+0. The
            // ranges overlap, hence memmove.
            memmove(p + 1, p, static_cast<size_t>(buffer + length + text - p));
            *p = '.';
            // Counts the added point. This has to follow the search and the move, which use length
            // as the start of the text.
            ++length;
        }
        length += text;
        if (upper) {
            // Covers the prefix too, so 'A' gives 0X and P as well as upper-case digits.
            for (size_t i = 0; i < length; ++i) {
                if (buffer[i] >= 'a' && buffer[i] <= 'z') {
                    buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
                }
            }
        }
        WriteBytes(out, field, true, buffer, length);
        return true;
    }
    const FloatFormat format = type == 'e' || type == 'E'   ? FloatFormat::kExponent
                               : type == 'f' || type == 'F' ? FloatFormat::kFixed
                                                            : FloatFormat::kGeneral;
    // Only a field with neither type nor precision stays at -1, which selects the shortest digits
    // below. A type letter without a precision means 6, as in printf.
    int precision = field.precision >= 0 || type == 0 ? field.precision : 6;
    bool showPoint = field.alt;
    if (format != FloatFormat::kGeneral) {
        showPoint = showPoint || field.precision != 0;
    }
    // From here precision counts significant digits except in fixed notation: "{:.2e}" needs 3,
    // one of them before the point. General notation takes 0 as 1, as "%g" does.
    if (format == FloatFormat::kExponent) {
        ++precision;
    } else if (format != FloatFormat::kFixed && precision == 0) {
        precision = 1;
    }
    const bool zero = wide ? value.wide == 0 : value.value == 0;
    DecimalDigits number;
    bool made;
    if (zero) {
        // Zero is one digit, or in fixed notation as many zeros as the precision asks for.
        const bool oneDigit = precision <= 0 || format != FloatFormat::kFixed;
        const int count = oneDigit ? 1 : precision;
        memset(buffer, '0', static_cast<size_t>(count));
        number = DecimalDigits{buffer, count, oneDigit ? 0 : -precision};
        made = true;
    } else if (precision < 0) {
        made = ShortestDigits(value, buffer, &number);
    } else if (format == FloatFormat::kFixed) {
        made = FixedDigits(value, precision, buffer, &number);
    } else {
        made = SignificantDigits(value, precision, buffer, &number);
    }
    if (!made) {
        return false;
    }
    // Trailing zeros go unless '#' keeps them (zero itself stays one digit).
    if (!zero && format != FloatFormat::kFixed && !showPoint) {
        // Each zero dropped raises the exponent by one, so the value and WriteDecimal's choice of
        // notation stay the same: 100000 with exponent 0 becomes 1 with exponent 5 and still
        // prints as 100000.
        while (number.count > 0 && number.digits[number.count - 1] == '0') {
            --number.count;
            ++number.exponent;
        }
    }
    WriteDecimal(out, field, number, sign, format, precision, showPoint, upper);
    return true;
}

// ---- Strings.

// Display columns of UTF-8 text as {fmt} counts them: one per character, two for the wide ones
// of East Asian scripts and for emoji, one per byte that starts no valid character.
size_t DisplayWidth(const char* text, size_t length) {
    // Tables for decoding without branches, indexed by the length a lead byte announces, with 0
    // for a byte that cannot lead. kLengths is indexed by the lead's top five bits; its last
    // entry, 31, is the literal's closing zero.
    static const int kMasks[] = {0x00, 0x7f, 0x1f, 0x0f, 0x07};
    static const uint32_t kMins[] = {4194304, 0, 128, 2048, 65536};
    static const int kShiftC[] = {0, 18, 12, 6, 0};
    static const int kShiftE[] = {0, 6, 4, 2, 0};
    static const char kLengths[] = "\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\0\0\0\0\0\0\0\0\2\2\2\2\3\3\4";
    size_t width = 0;
    size_t i = 0;
    while (i < length) {
        unsigned char s[4];
        for (size_t k = 0; k < 4; ++k) {
            // Bytes past the end read as 0, which is no continuation byte, so a character cut off
            // by the end of the text is found invalid without reading beyond it.
            s[k] = i + k < length ? static_cast<unsigned char>(text[i + k]) : 0;
        }
        const int len = kLengths[s[0] >> 3];
        // Builds the code point as if there were four bytes, then shifts out those that are not
        // part of it. C3 A9 has length 2, so the shift is 12 and U+00E9 remains.
        uint32_t c = static_cast<uint32_t>(s[0] & kMasks[len]) << 18;
        c |= static_cast<uint32_t>(s[1] & 0x3f) << 12;
        c |= static_cast<uint32_t>(s[2] & 0x3f) << 6;
        c |= static_cast<uint32_t>(s[3] & 0x3f);
        c >>= kShiftC[len];
        // Gathers the errors: bit 6 for an overlong form or a byte that cannot lead, bit 7 for a
        // surrogate, bit 8 for a value above U+10FFFF. The low six bits hold the top two bits of
        // each following byte; the XOR clears them where they are 10, and the last shift drops
        // bytes beyond the character.
        int e = (c < kMins[len]) << 6;
        e |= ((c >> 11) == 0x1b) << 7;
        e |= (c > 0x10FFFF) << 8;
        e |= (s[1] & 0xc0) >> 2;
        e |= (s[2] & 0xc0) >> 4;
        e |= s[3] >> 6;
        e ^= 0x2a;
        e >>= kShiftE[len];
        // Steps over one byte only, so that the next byte is tried as a lead of its own.
        if (e != 0) {
            ++width;
            ++i;
            continue;
        }
        const bool wideCharacter =
            c >= 0x1100 && (c <= 0x115f || c == 0x2329 || c == 0x232a ||
                            (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) ||
                            (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                            (c >= 0xfe10 && c <= 0xfe19) || (c >= 0xfe30 && c <= 0xfe6f) ||
                            (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) ||
                            (c >= 0x20000 && c <= 0x2fffd) || (c >= 0x30000 && c <= 0x3fffd) ||
                            (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f900 && c <= 0x1f9ff));
        width += wideCharacter ? 2 : 1;
        i += static_cast<size_t>(len + (len == 0 ? 1 : 0));
    }
    return width;
}

// The bytes of the first `characters` characters (every byte but a continuation byte starts one).
size_t CharactersPrefix(const char* text, size_t length, size_t characters) {
    size_t seen = 0;
    for (size_t i = 0; i < length; ++i) {
        // Stops at the lead byte of the first character too many, so a character is never split.
        // For "héllo" and 2 characters, the third lead is at byte 3, and the 3 bytes before it are
        // kept.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++seen > characters) {
            return i;
        }
    }
    return length;
}

void WriteString(TextSink& out, const BraceField& field, const char* text, size_t length,
                 bool ends) {
    // Precision counts characters, and a text has no more of them than bytes, so a precision of at
    // least length cuts nothing.
    if (field.precision >= 0 && static_cast<size_t>(field.precision) < length) {
        length = CharactersPrefix(text, length, static_cast<size_t>(field.precision));
    }
    // Measured after the cut, in columns rather than characters: "日本語" in "{:5.2}" keeps two
    // characters of 4 columns and gets one space. Without a width there is no padding, so the scan
    // is saved.
    const size_t width = field.width != 0 ? DisplayWidth(text, length) : 0;
    Padded(
        out, field, false, width, [&] { out.Append(text, length); }, ends);
}

}  // namespace

// Picks the union of options each kind needs and relies on FieldFits having refused the rest; it
// does not check them again. On false, part of the argument, such as a float's sign, may already
// be in out.
bool WriteBraceArgument(TextSink& out, const BraceField& field, const Argument& argument) noexcept {
    switch (CategoryOf(argument.kind)) {
        case Category::kBool:
            // An integer type prints a bool as a number: true in "{:d}" is 1.
            if (field.type != 0 && field.type != 's') {
                WriteInteger(out, field, static_cast<uint64_t>(argument.signedValue), false);
            } else {
                WriteBytes(out, field, false, argument.signedValue != 0 ? "true" : "false",
                           argument.signedValue != 0 ? 4 : 5);
            }
            break;
        case Category::kChar:
            // With another integer type the character is printed as its signed code, through the
            // case below: 'A' in "{:d}" is 65.
            if (field.type == 0 || field.type == 'c') {
                WriteCharacter(out, field, static_cast<char>(argument.signedValue));
                break;
            }
            [[fallthrough]];
        case Category::kSigned: {
            const int64_t value = argument.signedValue;
            // Negated as unsigned, because the lowest int64_t has no positive counterpart: its
            // magnitude 2^63 comes out right here, while -value would overflow.
            const uint64_t magnitude =
                value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            WriteInteger(out, field, magnitude, value < 0);
            break;
        }
        case Category::kUnsigned:
            WriteInteger(out, field, argument.unsignedValue, false);
            break;
        case Category::kFloat:
            if (!WriteFloat(out, field, argument)) {
                return false;
            }
            break;
        case Category::kCString:
        case Category::kString:
            if (argument.text == nullptr) {
                return false;  // a null C string has no text
            }
            WriteString(out, field, argument.text, argument.length, argument.cut);
            break;
        case Category::kPointer: {
            char buffer[kIntegerDigitsSize];
            const char* digits = IntegerDigits(argument.unsignedValue, 16, false, buffer);
            const size_t count = static_cast<size_t>(buffer + kIntegerDigitsSize - digits);
            // The 2 counts the 0x, which is written without '#'. FieldFits refuses the '0' flag
            // for pointers, so no zeros have to go between prefix and digits.
            Padded(out, field, true, count + 2, [&] {
                out.Append("0x", 2);
                out.Append(digits, count);
            });
            break;
        }
        default:
            return false;
    }
    return true;
}

}  // namespace logwell
}  // namespace ox
