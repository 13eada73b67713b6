// What the INI fuzz targets hold the reader to: name comparison, escape decoding and lookup,
// written out a second time in the plainest form, and a check of one lookup against them with
// caller buffers of exact sizes (so that AddressSanitizer sees any write past the caller's size).
// Single-threaded; runs in the "C" locale the fuzz targets never leave.
#ifndef LOGWELL_FUZZ_INIMODEL_H
#define LOGWELL_FUZZ_INIMODEL_H

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "logwell/config/IniReader.h"

namespace inimodel {

using ox::logwell::IniEntry;
using ox::logwell::IniReader;
using ox::logwell::IniSection;

inline bool Space(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Leading whitespace is skipped on both sides, bytes compare after toupper, and when one side ends
// the rest of the other may only be whitespace.
inline bool SameName(const char* a, const char* b) {
    while (Space(*a)) {
        ++a;
    }
    while (Space(*b)) {
        ++b;
    }
    size_t left = strlen(a);
    size_t right = strlen(b);
    size_t common = left < right ? left : right;
    for (size_t k = 0; k < common; ++k) {
        if (toupper(static_cast<unsigned char>(a[k])) !=
            toupper(static_cast<unsigned char>(b[k]))) {
            return false;
        }
    }
    for (const char* rest = (left > right ? a : b) + common; *rest != '\0'; ++rest) {
        if (!Space(*rest)) {
            return false;
        }
    }
    return true;
}

// Backslash n, t and two-digit x escapes, a doubled backslash for one, a backslash before any other
// byte dropped, a trailing one dropped. A backslash x without two hexadecimal digits behind it
// within the value gives a plain 'x' and decoding goes on with the bytes after it.
inline std::string Decode(const char* value, size_t length) {
    std::string out;
    size_t i = 0;
    while (i < length) {
        char c = value[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i == length) {
            break;
        }
        c = value[i++];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x' && i + 2 <= length && isxdigit(static_cast<unsigned char>(value[i])) &&
                   isxdigit(static_cast<unsigned char>(value[i + 1]))) {
            out += static_cast<char>(std::stoi(std::string(value + i, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The entry a lookup must find: the first section in list order with an equal name, then its
// first entry with an equal name; null when there is none.
inline const IniEntry* Find(const IniReader* reader, const char* section, const char* key) {
    for (int32_t s = 0; s < reader->sectionCount; ++s) {
        if (!SameName(reader->sections[s]->name, section)) {
            continue;
        }
        const IniSection* found = reader->sections[s];
        for (int32_t e = 0; e < found->entryCount; ++e) {
            if (SameName(found->entries[e]->name, key)) {
                return found->entries[e];
            }
        }
        return nullptr;
    }
    return nullptr;
}

// Looks key up in section with a caller buffer of exactly extraSize bytes and, with everySize, also
// of 1 byte, of the decoded length and of one more, and checks the result, the cut, the terminator
// and the reader's value buffer against the model. Returns the decoded value, or "" when nothing is
// found.
inline std::string CheckLookup(IniReader* reader, const char* section, const char* key,
                               size_t extraSize, bool everySize = true) {
    const IniEntry* expected = Find(reader, section, key);
    std::string decoded;
    if (expected != nullptr) {
        FUZZ_CHECK(expected->valueLength == strlen(expected->value));
        decoded = Decode(expected->value, expected->valueLength);
        FUZZ_CHECK(decoded.size() <= expected->valueLength);
    }
    std::vector<size_t> sizes = {extraSize};
    if (everySize) {
        sizes.insert(sizes.end(), {1, decoded.size(), decoded.size() + 1});
    }
    for (size_t size : sizes) {
        if (size == 0) {
            continue;
        }
        std::vector<char> buffer(size, 'Z');
        int32_t result = reader->GetStringIntoBuffer(section, key, buffer.data(), size);
        if (expected == nullptr) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(buffer[0] == '\0');
            continue;
        }
        FUZZ_CHECK(result == 1);
        size_t copied = decoded.size() < size - 1 ? decoded.size() : size - 1;
        FUZZ_CHECK(memcmp(buffer.data(), decoded.data(), copied) == 0);
        FUZZ_CHECK(buffer[copied] == '\0');

        // The value buffer holds the whole decoded value and follows the need: never below 256
        // bytes, never more than 1024 bytes beyond it.
        size_t need = decoded.size() + 1;
        FUZZ_CHECK(reader->valueBufferSize >= need && reader->valueBufferSize >= 256);
        FUZZ_CHECK(reader->valueBufferSize <= need + 1024);
        FUZZ_CHECK(memcmp(reader->valueBuffer, decoded.c_str(), need) == 0);
    }
    return decoded;
}

}  // namespace inimodel

#endif
