// Decoding an INI value's escape sequences: see IniEscapes.h.
#include "logwell/config/IniEscapes.h"

namespace ox {
namespace logwell {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

size_t DecodeIniEscapes(const char* value, size_t length, char* out) {
    size_t written = 0;
    bool escape = false;
    for (size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (!escape) {
            if (c == '\\') {
                escape = true;
            } else {
                out[written++] = c;
            }
            continue;
        }
        escape = false;
        switch (c) {
            case 'n':
                out[written++] = '\n';
                break;
            case 't':
                out[written++] = '\t';
                break;
            case 'x': {
                // Two hexadecimal digits make one byte. Without them the backslash is dropped and
                // the 'x' and what follows are ordinary bytes, as after any unknown escape.
                int high = i + 1 < length ? HexDigit(value[i + 1]) : -1;
                int low = i + 2 < length ? HexDigit(value[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    out[written++] = static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    out[written++] = 'x';
                }
                break;
            }
            default:
                out[written++] = c;  // the backslash itself, a quote, or any other byte
                break;
        }
    }
    return written;
}

}  // namespace logwell
}  // namespace ox
