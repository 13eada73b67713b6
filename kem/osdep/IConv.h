// Conversion between NarrowString (the current locale's multibyte encoding) and WideString through
// iconv, with a fresh converter per call. Text that cannot be converted never raises: each refused
// byte (narrow to wide) or character (wide to narrow) becomes one '?'. A converter that cannot be
// opened raises InvalidLocale; empty input opens no converter. Reads the process's locale; holds no
// shared state.
//
// Paths use the Path forms: a byte that the locale refuses becomes the wide character 0xDC00 + byte
// and goes back to that byte, so every path survives the round trip whatever the locale.
#ifndef OX_KEM_OSDEP_ICONV_H
#define OX_KEM_OSDEP_ICONV_H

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

// Byte-preserving forms for paths.
WideString PathNarrowToWide(const char* text);
WideString PathNarrowToWide(const char* text, uint32_t count);
NarrowString PathWideToNarrow(const WideString& text);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
