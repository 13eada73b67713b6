// StringToInteger: decimal text to a signed 32-bit integer, leniently. Leading whitespace of the
// classic "C" locale is skipped whatever the process's locale, one sign is taken, then decimal
// digits up to the first other character; the rest of the text is ignored and text without digits
// gives 0. Raises UnableToConvert when the value does not fit in 32 bits. Pure; any thread.
#ifndef OX_KEM_OSDEP_STRINGTOINTEGER_H
#define OX_KEM_OSDEP_STRINGTOINTEGER_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

// The first length characters of text (null counts as empty). A minus sign with no digit value
// ("-", "-0", "-x") gives 0.
int32_t StringToInteger(const wchar_t* text, uint32_t length);

inline int32_t StringToInteger(const WideString& text) {
    return StringToInteger(text.CStr(), text.Length());
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
