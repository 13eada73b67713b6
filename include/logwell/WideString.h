// The record of the library's wide string: three pointers into one buffer from the C heap, holding
// 32-bit wchar_t characters and always a terminating NUL. The engine's GetLogDirectory fills a
// record that the caller owns; status records point to such records for their descriptions.
//
// Text that the library converts from the system's bytes (the log directory) keeps a byte that the
// current locale cannot convert as the character kEscapedByteBase + byte, which lies in
// [kEscapedByteFirst, kEscapedByteLast] (a lone low surrogate, never a character of its own); a
// client turns such a character back into its byte to get the path the system knows.
//
// A caller that hands a record to the library makes it with MakeEmptyWideString (or any buffer from
// malloc holding at least the terminator) and releases it with FreeWideString; the library may
// reallocate the buffer with realloc and free it with free, so both sides use the C heap.
#ifndef LOGWELL_WIDESTRING_H
#define LOGWELL_WIDESTRING_H

#include <stddef.h>
#include <stdlib.h>
#include <wchar.h>

namespace ox {
namespace kem {

constexpr wchar_t kEscapedByteBase = 0xDC00;
constexpr wchar_t kEscapedByteFirst = 0xDC80;
constexpr wchar_t kEscapedByteLast = 0xDCFF;

template <typename Char>
struct StringData {
    Char* begin;        // first character; never null in a constructed string
    Char* end;          // the terminating NUL, one past the last character
    Char* capacityEnd;  // where the terminator would stand at full capacity
};

using WideStringData = StringData<wchar_t>;
using NarrowStringData = StringData<char>;

static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit characters");
static_assert(sizeof(WideStringData) == 3 * sizeof(void*), "three pointers");
static_assert(offsetof(WideStringData, begin) == 0, "binary interface");
static_assert(offsetof(WideStringData, end) == sizeof(void*), "binary interface");
static_assert(offsetof(WideStringData, capacityEnd) == 2 * sizeof(void*), "binary interface");

// Sets data to the empty text in a one-character buffer. Returns false when memory runs out.
inline bool MakeEmptyWideString(WideStringData* data) {
    wchar_t* buffer = static_cast<wchar_t*>(malloc(sizeof(wchar_t)));
    if (buffer == NULL) {
        return false;
    }
    buffer[0] = L'\0';
    data->begin = data->end = data->capacityEnd = buffer;
    return true;
}

// Releases the buffer of data; the record itself stays the caller's.
inline void FreeWideString(WideStringData* data) {
    free(data->begin);
    data->begin = data->end = data->capacityEnd = NULL;
}

}  // namespace kem
}  // namespace ox

#endif
