// Conversion between NarrowString (the current locale's multibyte encoding) and WideString through
// iconv, with a fresh converter per call. Text that cannot be converted never raises: each refused
// byte (narrow to wide) or character (wide to narrow) becomes one '?'. Only Unicode characters
// pass: bytes that would decode to a value above U+10FFFF or to a surrogate are refused, and so is
// such a wide character. A converter that cannot be opened raises InvalidLocale; empty input opens
// no converter. Sizes beyond the strings' limits raise OutOfRange and a failed allocation
// std::bad_alloc. Callable from any thread; reads the process's current locale and holds no shared
// state of its own.
//
// Paths use the Path forms: a byte that the locale refuses becomes the wide character 0xDC00 + byte
// and goes back to that byte, so every path survives the round trip whatever the locale.
#ifndef OX_KEM_OSDEP_ICONV_H
#define OX_KEM_OSDEP_ICONV_H

#include <iconv.h>
#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

WideString NarrowToWide(const char* text);  // NUL-terminated; null is empty
WideString NarrowToWide(const char* text, uint32_t count);
WideString NarrowToWide(const NarrowString& text);
// Replace or extend an existing string; on failure it keeps its old contents.
void AssignNarrow(WideString& out, const char* text, uint32_t count);
void AppendNarrow(WideString& out, const char* text, uint32_t count);

NarrowString WideToNarrow(const WideString& text);
NarrowString WideToNarrow(const wchar_t* text);  // NUL-terminated; null is empty

// Byte-preserving forms for paths. A wide character 0xDC80..0xDCFF goes back to its single byte;
// any other character that the locale refuses becomes '?'.
WideString PathNarrowToWide(const char* text);  // NUL-terminated; null is empty
WideString PathNarrowToWide(const char* text, uint32_t count);
NarrowString PathWideToNarrow(const WideString& text);

namespace detail {

// Every converter is opened through this function (iconv_open unless replaced). Tests replace it
// to make opening fail or to count the converters opened; it returns the previous one. Replace it
// only while no other thread converts.
using IconvOpenFunction = iconv_t (*)(const char* toCode, const char* fromCode);
IconvOpenFunction SetIconvOpenForTesting(IconvOpenFunction open);

}  // namespace detail

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
