// The contents of a JSON string: see JsonText.h.
#include "logwell/JsonText.h"

#include <string.h>

#include "logwell/ByteScan.h"

namespace ox {
namespace logwell {

namespace {

char* Copy(char* at, const char* text, size_t length) {
    memcpy(at, text, length);
    return at + length;
}

// The bytes a JSON string holds as they are, in a table: ASCII from the space on, but for the
// quotation mark, the backslash and DEL.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0x20; c < 0x7F; ++c) {
            plain[c] = c != '"' && c != '\\';
        }
    }
};
constexpr PlainTable kPlain;

bool Plain(unsigned char c) {
    return kPlain.plain[c];
}

// The end of the run of plain bytes that starts at `from`, eight at a time while all are.
size_t PlainRunEnd(const unsigned char* bytes, size_t from, size_t length) {
    using namespace byte_scan;
    size_t end = from;
    while (end + 8 <= length) {
        const uint64_t word = Load(bytes + end);
        if ((AnyBelow(word, 0x20) | AnyHigh(word) | AnyEqual(word, '"') | AnyEqual(word, '\\') |
             AnyEqual(word, 0x7F)) != 0) {
            break;
        }
        end += 8;
    }
    while (end < length && Plain(bytes[end])) {
        ++end;
    }
    return end;
}

// Bytes of the well-formed UTF-8 sequence at text[0] (of `left`), or 0 when none starts there;
// with 0, *bad is the length of the maximal piece that begins one but does not finish it (at least
// 1), which becomes one replacement character.
size_t Utf8Length(const unsigned char* text, size_t left, size_t* bad) {
    const unsigned char lead = text[0];
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char lowest = i == 1 ? low : 0x80;
        const unsigned char highest = i == 1 ? high : 0xBF;
        if (i >= left || text[i] < lowest || text[i] > highest) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

// The escape of an ASCII byte that is not plain.
char* EscapeAscii(char* at, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    *at++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *at++ = static_cast<char>(c);
            break;
        case '\b':
            *at++ = 'b';
            break;
        case '\f':
            *at++ = 'f';
            break;
        case '\n':
            *at++ = 'n';
            break;
        case '\r':
            *at++ = 'r';
            break;
        case '\t':
            *at++ = 't';
            break;
        default:
            at = Copy(at, "u00", 3);
            *at++ = kHex[c >> 4];
            *at++ = kHex[c & 0xF];
            break;
    }
    return at;
}

}  // namespace

char* WriteJsonString(char* at, const char* text, size_t length) noexcept {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (Plain(c)) {
            // A run of plain characters at once.
            const size_t end = PlainRunEnd(bytes, i + 1, length);
            at = Copy(at, text + i, end - i);
            i = end;
            continue;
        }
        if (c < 0x80) {
            at = EscapeAscii(at, c);
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t sequence = Utf8Length(bytes + i, length - i, &bad);
        if (sequence == 0) {
            at = Copy(at, "\\ufffd", 6);
            i += bad;
        } else if (sequence == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                   (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
            // The line and paragraph separators, which end a line in JavaScript.
            at = Copy(at, bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            i += 3;
        } else {
            at = Copy(at, text + i, sequence);
            i += sequence;
        }
    }
    return at;
}

}  // namespace logwell
}  // namespace ox
