// The writer's `{}` formatter: see BraceFormat.h. The parse and its checks follow {fmt} 9's, so
// that a site is taken only where {fmt} takes the same format with the same argument types.
#include "logwell/BraceFormat.h"

#include <string.h>

#include "logwell/BraceField.h"
#include "logwell/MessageText.h"
#include "logwell/NumberText.h"
#include "logwell/RecordText.h"

namespace ox {
namespace logwell {
namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The type letters of the syntax ('?' included, which is refused later).
bool IsTypeLetter(char c) {
    return c != 0 && strchr("doxXbBaAeEfFgGcsp?", c) != nullptr;
}

// Bytes of the character a lead byte starts, as {fmt} counts them (1 for a byte that starts
// none).
int CodePointLength(unsigned char lead) {
    static const char lengths[] = "\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\0\0\0\0\0\0\0\0\2\2\2\2\3\3\4";
    const int length = lengths[lead >> 3];
    return length + (length == 0 ? 1 : 0);
}

// Parses a field's options from p (after the ':') up to its closing '}', where p is left.
// False for options {fmt} rejects or ones this formatter leaves to the client.
bool ParseFieldOptions(const char*& p, const char* end, BraceField* field) {
    if (end - p > 1 && p[1] == '}' && IsAsciiLetter(p[0]) && p[0] != 'L') {
        if (!IsTypeLetter(p[0])) {
            return false;
        }
        field->type = *p++;
        return true;
    }
    if (p == end) {
        return false;
    }
    // Fill and alignment: an alignment character, maybe after one character of fill.
    const int fillLength = CodePointLength(static_cast<unsigned char>(*p));
    const char* q = end - p > fillLength ? p + fillLength : p;
    for (;;) {
        const Align align = *q == '<'   ? Align::kLeft
                            : *q == '>' ? Align::kRight
                            : *q == '^' ? Align::kCenter
                                        : Align::kNone;
        if (align != Align::kNone) {
            if (q != p) {
                const size_t size = static_cast<size_t>(q - p);
                // A fill of more than one byte must be one well-formed character.
                if (*p == '{' || (size > 1 && message_text_detail::CharacterLength(
                                                  reinterpret_cast<const unsigned char*>(p), size,
                                                  false) != size)) {
                    return false;
                }
                memcpy(field->fill, p, size);
                field->fillSize = static_cast<uint8_t>(size);
                field->fillGiven = true;
            }
            field->align = align;
            p = q + 1;
            break;
        }
        if (q == p) {
            break;
        }
        q = p;
    }
    if (p == end) {
        return false;
    }
    if (*p == '+' || *p == '-' || *p == ' ') {
        field->sign = *p == '+' ? Sign::kPlus : *p == '-' ? Sign::kMinus : Sign::kSpace;
        field->signGiven = true;
        if (++p == end) {
            return false;
        }
    }
    if (*p == '#') {
        field->alt = true;
        if (++p == end) {
            return false;
        }
    }
    if (*p == '0') {
        // A '0' makes zeros the fill (of a fill given, only its first byte changes: a fill of
        // several bytes would come out broken, so it is refused) and, without an alignment,
        // puts them between the sign and the digits.
        if (field->fillSize > 1) {
            return false;
        }
        field->zero = true;
        field->fill[0] = '0';
        if (field->align == Align::kNone) {
            field->align = Align::kNumeric;
        }
        if (++p == end) {
            return false;
        }
    }
    if (IsDecimalDigit(*p)) {
        if (!ParseDecimal(p, end, kMaxFormatWidth, &field->width) || p == end) {
            return false;
        }
    } else if (*p == '{') {
        return false;  // dynamic width
    }
    if (*p == '.') {
        ++p;
        if (p == end || !IsDecimalDigit(*p) ||
            !ParseDecimal(p, end, kMaxFormatPrecision, &field->precision) || p == end) {
            return false;  // missing, dynamic or too large
        }
    }
    if (*p == 'L') {
        return false;  // the locale's digits
    }
    if (*p != '}') {
        if (!IsTypeLetter(*p)) {
            return false;
        }
        field->type = *p++;
    }
    return p < end && *p == '}';
}

bool IsIntegerType(char type) {
    return type == 0 || strchr("doxXbBc", type) != nullptr;
}

// Whether a field's options fit an argument of this kind, as {fmt} checks them.
bool FieldFits(const BraceField& field, uint8_t kind) {
    const Category category = CategoryOf(kind);
    const bool integral = category == Category::kBool || category == Category::kChar ||
                          category == Category::kSigned || category == Category::kUnsigned;
    const bool numeric = integral || category == Category::kFloat;
    if ((field.signGiven || field.alt || field.zero) && !numeric) {
        return false;
    }
    if (field.signGiven && (category == Category::kBool || category == Category::kUnsigned)) {
        return false;
    }
    if (field.precision >= 0 && (integral || category == Category::kPointer)) {
        return false;
    }
    const char type = field.type;
    switch (category) {
        case Category::kBool:
            return type == 's' || IsIntegerType(type);
        case Category::kChar:
            if (type == 0 || type == 'c') {
                return field.align != Align::kNumeric && !field.signGiven && !field.alt;
            }
            return IsIntegerType(type);
        case Category::kSigned:
        case Category::kUnsigned:
            return IsIntegerType(type);
        case Category::kFloat:
            if (kind == uint8_t(ArgumentKind::kLongDouble)) {
                // {fmt} 9 prints a long double with a precision wrongly for some values
                // (subnormal ones, and 18 digits or more near a power of ten): of a long double
                // only the shortest text and the C library's hexadecimal one are taken.
                return (type == 0 && field.precision < 0) || type == 'a' || type == 'A';
            }
            return type == 0 || strchr("aAeEfFgG", type) != nullptr;
        case Category::kCString:
        case Category::kString:
            return type == 0 || type == 's';
        case Category::kPointer:
            return type == 0 || type == 'p';
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The walk over a format.

// Calls visitor.Text for each run of literal text (with "{{" and "}}" made single) and
// visitor.Field for each replacement field, with its argument's index and its options.
// False when the format is not one this formatter takes, or Field returns false. The caller has
// checked the site's kinds (SiteFormatIsWhole).
template <typename Visitor>
bool WalkBraces(const SiteFormat& site, Visitor& visitor) {
    const char* p = site.format;
    const char* const end = p + site.formatLength;
    const char* text = p;
    uint32_t nextIndex = 0;
    bool automatic = false;
    bool manual = false;
    while (p < end) {
        // The next brace, of either kind.
        const char* open = static_cast<const char*>(memchr(p, '{', static_cast<size_t>(end - p)));
        const char* close = static_cast<const char*>(
            memchr(p, '}', static_cast<size_t>((open != nullptr ? open : end) - p)));
        if (close != nullptr) {
            if (close + 1 == end || close[1] != '}') {
                return false;
            }
            visitor.Text(text, static_cast<size_t>(close + 1 - text));
            p = close + 2;
            text = p;
            continue;
        }
        if (open == nullptr) {
            break;
        }
        p = open;
        visitor.Text(text, static_cast<size_t>(p - text));
        if (++p == end) {
            return false;
        }
        if (*p == '{') {
            text = p++;
            continue;
        }
        uint32_t index;
        if (*p == '}' || *p == ':') {
            if (manual) {
                return false;
            }
            automatic = true;
            index = nextIndex++;
        } else if (IsDecimalDigit(*p)) {
            int number = 0;
            if (*p == '0') {
                ++p;
            } else if (!ParseDecimal(p, end, static_cast<int>(kMaxArgumentBytes), &number)) {
                return false;
            }
            if (p == end || (*p != '}' && *p != ':') || automatic) {
                return false;
            }
            manual = true;
            index = static_cast<uint32_t>(number);
        } else {
            return false;  // a name, or not an argument at all
        }
        if (index >= site.count) {
            return false;
        }
        BraceField field;
        if (*p == ':' && !ParseFieldOptions(++p, end, &field)) {
            return false;
        }
        if (p == end || *p != '}' || !FieldFits(field, site.kinds[index])) {
            return false;
        }
        text = ++p;
        if (!visitor.Field(index, field)) {
            return false;
        }
    }
    visitor.Text(text, static_cast<size_t>(end - text));
    return true;
}

struct Formatter : RecordText {
    using RecordText::RecordText;

    bool Field(uint32_t index, const BraceField& field) {
        return RecordText::Field(index, [&](TextSink& out, const Argument& argument) {
            return WriteBraceArgument(out, field, argument);
        });
    }
};

}  // namespace

bool CheckBraceFormat(const SiteFormat& site) noexcept {
    FormatChecker checker;
    return WalkBraces(site, checker);
}

bool FormatBraceRecord(const SiteFormat& site, ArgumentRecord& record, TextSink& out,
                       bool* cut) noexcept {
    Formatter formatter(record, out, cut);
    return WalkBraces(site, formatter);
}

}  // namespace logwell
}  // namespace ox
