// JsonText: the contents of a JSON string (between its quotation marks) for any bytes, as the
// log's JSON lines write their strings. Quotation mark, backslash and the control characters
// (U+0000 to U+001F, and DEL too) become escapes as RFC 8259 requires (\" \\ \b \f \n \r \t, the
// others \u00XX); U+2028 and U+2029 become \u2028 and \u2029, so that the line is also valid
// JavaScript. Well-formed UTF-8 is kept as it is, and every maximal piece of bytes that is not
// well-formed UTF-8 (a stray byte, a sequence cut short, an overlong form, a surrogate, a value
// above U+10FFFF) becomes one \ufffd, as decoders that replace errors do. Pure functions: any
// thread may call them; nothing raises or allocates.
#ifndef OX_LOGWELL_JSONTEXT_H
#define OX_LOGWELL_JSONTEXT_H

#include <stddef.h>

namespace ox {
namespace logwell {

// The most bytes WriteJsonString makes of `length` bytes of text.
constexpr size_t JsonStringRoom(size_t length) {
    return 6 * length;
}

// Writes the string's contents for the `length` bytes of text at `at` (which has room for
// JsonStringRoom(length) bytes) and returns the end of what it wrote.
char* WriteJsonString(char* at, const char* text, size_t length) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
