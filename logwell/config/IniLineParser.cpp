// Classifying one INI line: see IniLineParser.h.
#include "logwell/config/IniLineParser.h"

#include <ctype.h>
#include <string.h>

#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

namespace {

// The cast is needed because isspace is undefined for negative values other than EOF, which bytes
// above 127 are where char is signed.
bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Narrows pointers into the line and copies nothing, so the spans are valid only as long as the
// line's bytes. Kinds other than a section header or a key line leave them null.
IniParsedLine ParseIniLine(const char* line, size_t length, bool inSection) {
    IniParsedLine parsed = {IniLineBlank, nullptr, 0, nullptr, 0};
    const char* p = line;
    const char* end = line + length;
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    // This also covers an empty line and must come before the first look at *p.
    if (p == end) {
        return parsed;
    }
    if (*p == ';') {
        parsed.kind = IniLineComment;
        return parsed;
    }
    if (*p == '[') {
        ++p;
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        // The first closing bracket ends the name and what follows it is ignored: "[ a b ] x"
        // gives "a b".
        const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
        if (close == nullptr) {
            parsed.kind = IniLineUnclosedHeader;
            return parsed;
        }
        while (close > p && IsSpace(close[-1])) {
            --close;
        }
        if (close == p) {
            parsed.kind = IniLineEmptyHeader;
            return parsed;
        }
        parsed.kind = IniLineSectionHeader;
        parsed.name = p;
        parsed.nameLength = static_cast<size_t>(close - p);
        return parsed;
    }

    // The first equals sign divides the line, so "a=b=c" has the key "a" and the value "b=c".
    const char* equals = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (equals == nullptr) {
        parsed.kind = IniLineNoEquals;
        return parsed;
    }
    const char* keyEnd = equals;
    while (keyEnd > p && IsSpace(keyEnd[-1])) {
        --keyEnd;
    }
    const char* value = equals + 1;
    while (value < end && IsSpace(*value)) {
        ++value;
    }
    const char* valueEnd = end;
    while (valueEnd > value && IsSpace(valueEnd[-1])) {
        --valueEnd;
    }
    // Emptiness is judged before the quotes are dropped: k= is refused, while k="" is a valid
    // entry with a value of length 0. Blanks inside the quotes survive, as trimming is already
    // done.
    if (!inSection || keyEnd == p || valueEnd == value) {
        parsed.kind = !inSection    ? IniLineNoSection
                      : keyEnd == p ? IniLineEmptyKey
                                    : IniLineEmptyValue;
        return parsed;
    }
    // One pair of enclosing double quotes is dropped; a lone quote stays.
    if (valueEnd - value >= 2 && *value == '"' && valueEnd[-1] == '"') {
        ++value;
        --valueEnd;
    }
    parsed.kind = IniLineEntryAdded;
    parsed.name = p;
    parsed.nameLength = static_cast<size_t>(keyEnd - p);
    parsed.value = value;
    parsed.valueLength = static_cast<size_t>(valueEnd - value);
    return parsed;
}

}  // namespace logwell
}  // namespace ox
