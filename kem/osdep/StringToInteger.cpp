// StringToInteger: lenient decimal conversion of wide text to a signed 32-bit integer.
#include "kem/osdep/StringToInteger.h"

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

// Whitespace of the "C" locale, independent of the process's locale.
bool IsClassicSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

int32_t StringToInteger(const wchar_t* text, uint32_t length) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t i = 0;
    while (i < length && IsClassicSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    uint32_t magnitude = 0;
    for (; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        uint32_t digit = static_cast<uint32_t>(text[i] - L'0');
        if (magnitude > (UINT32_MAX - digit) / 10u) {
            OX_RAISE(exception::UnableToConvert());
        }
        magnitude = magnitude * 10u + digit;
    }
    if (negative) {
        if (magnitude > 2147483648u) {
            OX_RAISE(exception::UnableToConvert());
        }
        // 0 - magnitude in unsigned arithmetic, then back: exact for 2147483648 as well.
        return static_cast<int32_t>(0u - magnitude);
    }
    if (magnitude > 2147483647u) {
        OX_RAISE(exception::UnableToConvert());
    }
    return static_cast<int32_t>(magnitude);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
