// Arguments: how a client hands the arguments of one logging call to the writer, which formats
// them later (ILogwell3's kRecordArguments records of a kSiteBraces or kSitePrintf site). The
// client registers each call site once with its argument kinds, then copies the arguments of
// every call into a block's text array with EncodeArguments; the writer decodes them with the
// site's kinds and formats them with the site's format, in this process or, from a stored
// record, in another.
//
// Kinds. Every C++ type the writer can format has a kind, an ArgumentKind byte stored in the
// site's table; a kind's number never changes. Booleans, char, the signed and unsigned integers
// (by size), float, double, long double, pointers (to objects, and nullptr), C strings (char
// pointers and char arrays) and string views (std::string_view and std::string, whose bytes are
// copied). Other types (wide characters and strings, enumerations, classes, function pointers)
// have no kind: a call with any of them is formatted by the client, as before.
//
// Encoding. The arguments follow each other in call order, without padding or alignment, each in
// the bytes of its kind, in the processor's byte order (x86-64: little-endian): 1 byte for bool
// (0 or 1), char and the 8-bit integers, 2, 4 or 8 for the other integers, 4 for float, 8 for
// double and pointers, 10 for long double (the x87 80-bit value). A string is a 16-bit header and
// its bytes: the header is the byte count, or kArgumentNullString for a null C string (no bytes
// follow), and has kArgumentStringCut set when the string was cut. A string is cut when the block
// cannot hold it together with the fixed-size arguments after it: it then keeps as many bytes as
// the rest of the block holds, ending on a UTF-8 character boundary (as a cut message does, see
// MessageText.h), and the record ends there; the writer formats the message up to that string
// and marks the line cut, as a message cut at the end of its block is. The fixed-size bytes of a
// call never exceed a block (kArgumentsDeferrable is false for such a call), so only strings
// are ever cut.
//
// Everything here is inline, allocates nothing, throws nothing and reads no string beyond its
// terminator, its length, or the room the block has left (plus three bytes, to keep a UTF-8
// character whole). Any thread may call it.
#ifndef LOGWELL_ARGUMENTS_H
#define LOGWELL_ARGUMENTS_H

#include <float.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logwell/LoggingBlock.h"
#include "logwell/MessageText.h"

namespace ox {
namespace logwell {

// The kinds of arguments. Binary interface: the numbers are stored in site tables and read by
// other processes; new kinds take new numbers.
enum class ArgumentKind : uint8_t {
    kNone = 0,  // not a kind: the type is formatted by the client
    kBool = 1,
    kChar = 2,
    kInt8 = 3,
    kInt16 = 4,
    kInt32 = 5,
    kInt64 = 6,
    kUInt8 = 7,
    kUInt16 = 8,
    kUInt32 = 9,
    kUInt64 = 10,
    kFloat = 11,
    kDouble = 12,
    kLongDouble = 13,
    kPointer = 14,
    kCString = 15,     // char pointer or char array; may be null
    kStringView = 16,  // std::string_view or std::string
};

constexpr uint8_t kArgumentKindLast = 16;

// A string's 16-bit header: the count of bytes that follow, with these values.
constexpr uint16_t kArgumentStringCut = 0x8000;   // the string was cut; nothing follows it
constexpr uint16_t kArgumentNullString = 0xFFFF;  // a null C string; no bytes follow
constexpr uint16_t kArgumentStringLengthMask = 0x7FFF;

// The bytes a kind takes in a record; for strings, their header alone. 0 for kNone and for
// numbers that are no kind.
constexpr size_t ArgumentBytes(uint8_t kind) noexcept {
    switch (kind) {
        case uint8_t(ArgumentKind::kBool):
        case uint8_t(ArgumentKind::kChar):
        case uint8_t(ArgumentKind::kInt8):
        case uint8_t(ArgumentKind::kUInt8):
            return 1;
        case uint8_t(ArgumentKind::kInt16):
        case uint8_t(ArgumentKind::kUInt16):
        case uint8_t(ArgumentKind::kCString):
        case uint8_t(ArgumentKind::kStringView):
            return 2;
        case uint8_t(ArgumentKind::kInt32):
        case uint8_t(ArgumentKind::kUInt32):
        case uint8_t(ArgumentKind::kFloat):
            return 4;
        case uint8_t(ArgumentKind::kInt64):
        case uint8_t(ArgumentKind::kUInt64):
        case uint8_t(ArgumentKind::kDouble):
        case uint8_t(ArgumentKind::kPointer):
            return 8;
        case uint8_t(ArgumentKind::kLongDouble):
            return 10;
        default:
            return 0;
    }
}

constexpr bool IsStringKind(uint8_t kind) noexcept {
    return kind == uint8_t(ArgumentKind::kCString) || kind == uint8_t(ArgumentKind::kStringView);
}

// The most bytes a record of arguments may have: one block's text array.
constexpr size_t kMaxArgumentBytes = kLoggingBlockTextSize;

static_assert(sizeof(long double) == 16 && LDBL_MANT_DIG == 64,
              "long double is encoded as the x87 80-bit value");
static_assert(sizeof(void*) == 8, "pointers are encoded in 8 bytes");

namespace arguments_detail {

template <typename T>
constexpr ArgumentKind IntegerKind() noexcept {
    if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 1   ? ArgumentKind::kInt8
               : sizeof(T) == 2 ? ArgumentKind::kInt16
               : sizeof(T) == 4 ? ArgumentKind::kInt32
               : sizeof(T) == 8 ? ArgumentKind::kInt64
                                : ArgumentKind::kNone;
    } else {
        return sizeof(T) == 1   ? ArgumentKind::kUInt8
               : sizeof(T) == 2 ? ArgumentKind::kUInt16
               : sizeof(T) == 4 ? ArgumentKind::kUInt32
               : sizeof(T) == 8 ? ArgumentKind::kUInt64
                                : ArgumentKind::kNone;
    }
}

template <typename T>
constexpr bool IsCharacterType() noexcept {
    return std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> ||
           std::is_same_v<T, char32_t>
#if defined(__cpp_char8_t)
           || std::is_same_v<T, char8_t>
#endif
        ;
}

// The kind of T once references and cv-qualifiers are removed (arrays are not decayed, so that
// a char array is read no further than its size).
template <typename T>
constexpr ArgumentKind KindOf() noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return ArgumentKind::kBool;
    } else if constexpr (std::is_same_v<T, char>) {
        return ArgumentKind::kChar;
    } else if constexpr (IsCharacterType<T>()) {
        return ArgumentKind::kNone;
    } else if constexpr (std::is_integral_v<T>) {
        return IntegerKind<T>();
    } else if constexpr (std::is_same_v<T, float>) {
        return ArgumentKind::kFloat;
    } else if constexpr (std::is_same_v<T, double>) {
        return ArgumentKind::kDouble;
    } else if constexpr (std::is_same_v<T, long double>) {
        return ArgumentKind::kLongDouble;
    } else if constexpr (std::is_array_v<T>) {
        return std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char> &&
                       std::extent_v<T> != 0
                   ? ArgumentKind::kCString
                   : ArgumentKind::kNone;
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        if constexpr (std::is_same_v<std::remove_cv_t<Pointee>, char>) {
            return std::is_volatile_v<Pointee> ? ArgumentKind::kPointer : ArgumentKind::kCString;
        } else if constexpr (IsCharacterType<std::remove_cv_t<Pointee>>()) {
            return ArgumentKind::kNone;  // a wide string
        } else {
            return std::is_function_v<Pointee> ? ArgumentKind::kNone : ArgumentKind::kPointer;
        }
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return ArgumentKind::kPointer;
    } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
        return ArgumentKind::kStringView;
    } else {
        return ArgumentKind::kNone;
    }
}

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// Bytes of the fixed-size parts of the arguments from index `from` on (a string's header only).
template <typename... Args>
constexpr size_t FixedBytesFrom(size_t from) noexcept {
    const size_t sizes[] = {ArgumentBytes(uint8_t(KindOf<Bare<Args>>()))..., 0};
    size_t total = 0;
    for (size_t i = from; i < sizeof...(Args); ++i) {
        total += sizes[i];
    }
    return total;
}

// Where EncodeArguments writes.
struct Cursor {
    char* at;
    char* end;
    bool cut;
    bool nullString;
};

inline void PutHeader(Cursor& cursor, uint16_t header) noexcept {
    memcpy(cursor.at, &header, sizeof header);
    cursor.at += sizeof header;
}

// The end of a record: a string of `known` bytes that are all there is (whole), or the first
// `known` bytes of a longer one (at least the room left and three bytes more), takes the rest of
// the block, cut on a character boundary. Out of line: it is rare, and the copy's length is then
// not tied to the caller's string.
__attribute__((noinline, cold)) inline void PutCutString(Cursor& cursor, const char* text,
                                                         size_t known, bool whole) noexcept {
    const size_t room = static_cast<size_t>(cursor.end - cursor.at) - 2;
    size_t keep = room < known ? room : known;
    // The last character that starts before the cut is dropped when it does not end before it.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t back = 1; back <= 3 && back <= keep; ++back) {
        const size_t start = keep - back;
        if ((bytes[start] & 0xC0) != 0x80) {
            const size_t length =
                message_text_detail::CharacterLength(bytes + start, known - start, !whole);
            if (length == 0 || start + length > keep) {
                keep = start;
            }
            break;
        }
    }
    PutHeader(cursor, static_cast<uint16_t>(keep | kArgumentStringCut));
    memcpy(cursor.at, text, keep);
    cursor.at += keep;
    cursor.cut = true;
}

// A string goes in whole when it leaves `after` bytes for the fixed-size arguments behind it;
// else it ends the record, cut: false then. kMaxBytes bounds `known` where the string is an
// array of that size.
template <size_t kMaxBytes = SIZE_MAX>
inline bool PutString(Cursor& cursor, const char* text, size_t known, bool whole,
                      size_t after) noexcept {
    if (known > kMaxBytes) {
        known = kMaxBytes;
    }
    const size_t room = static_cast<size_t>(cursor.end - cursor.at) - 2;
    if (whole && known + after <= room) {
        PutHeader(cursor, static_cast<uint16_t>(known));
        memcpy(cursor.at, text, known);
        cursor.at += known;
        return true;
    }
    PutCutString(cursor, text, known, whole);
    return false;
}

template <typename T>
inline void PutBytes(Cursor& cursor, const T& value, size_t bytes = sizeof(T)) noexcept {
    memcpy(cursor.at, &value, bytes);
    cursor.at += bytes;
}

// Writes one argument; false when the record ends with it (a cut string).
template <size_t kAfter, typename T>
inline bool Put(Cursor& cursor, const T& value) noexcept {
    using Type = Bare<T>;
    constexpr ArgumentKind kind = KindOf<Type>();
    static_assert(kind != ArgumentKind::kNone, "no argument kind for this type");
    if constexpr (kind == ArgumentKind::kBool) {
        const uint8_t byte = value ? 1 : 0;
        PutBytes(cursor, byte);
    } else if constexpr (kind == ArgumentKind::kLongDouble) {
        PutBytes(cursor, value, 10);
    } else if constexpr (kind == ArgumentKind::kPointer) {
        if constexpr (std::is_same_v<Type, std::nullptr_t>) {
            PutBytes(cursor, uint64_t(0));
        } else {
            PutBytes(cursor, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
        }
    } else if constexpr (kind == ArgumentKind::kStringView) {
        return PutString(cursor, value.data(), value.size(), true, kAfter);
    } else if constexpr (kind == ArgumentKind::kCString) {
        const char* text = value;
        if (text == nullptr) {
            PutHeader(cursor, kArgumentNullString);
            cursor.nullString = true;
            return true;
        }
        // Read no further than the room left and three bytes more, which show whether the last
        // character before a cut ends there; an array no further than its end.
        const size_t limit = static_cast<size_t>(cursor.end - cursor.at) - 2 + 3;
        if constexpr (std::is_array_v<Type>) {
            constexpr size_t kSize = std::extent_v<Type>;
            const size_t known = strnlen(text, limit < kSize ? limit : kSize);
            return PutString<kSize>(cursor, text, known, known < limit || known == kSize, kAfter);
        } else {
            const size_t known = strnlen(text, limit);
            return PutString(cursor, text, known, known < limit, kAfter);
        }
    } else {
        PutBytes(cursor, value);
    }
    return true;
}

template <typename... Args, size_t... kIndex>
inline void PutAll(Cursor& cursor, std::index_sequence<kIndex...>, const Args&... values) noexcept {
    // Left to right, stopping after a cut string.
    (void)(Put<FixedBytesFrom<Args...>(kIndex + 1)>(cursor, values) && ...);
}

}  // namespace arguments_detail

// The kind of an argument of type T (references and cv-qualifiers do not matter).
template <typename T>
constexpr ArgumentKind kArgumentKindOf = arguments_detail::KindOf<arguments_detail::Bare<T>>();

// The fixed-size bytes of a call with these arguments (each string's header counted, its bytes
// not).
template <typename... Args>
constexpr size_t kArgumentFixedBytes = arguments_detail::FixedBytesFrom<Args...>(0);

// True when the writer can be given a call with these arguments: every one has a kind, and their
// fixed-size bytes fit in a block.
template <typename... Args>
constexpr bool kArgumentsDeferrable = ((kArgumentKindOf<Args> != ArgumentKind::kNone) && ...) &&
                                      kArgumentFixedBytes<Args...> <= kMaxArgumentBytes;

// The kinds of a call's arguments, in order, for LogSite::argumentKinds (with a 0 after the last,
// so that the array is never empty): one array per list of types.
template <typename... Args>
inline constexpr uint8_t kArgumentKinds[sizeof...(Args) + 1] = {
    static_cast<uint8_t>(kArgumentKindOf<Args>)..., 0};

// What EncodeArguments wrote.
struct EncodedArguments {
    uint32_t length;  // the record's bytes
    bool cut;         // a string was cut and the arguments after it left out
    bool nullString;  // a null C string is among them: printf prints "(null)", `{}` has no text
                      // for it (the client formats such a call, to report the error it gives)
};

// Writes the arguments of one call into out, capacity bytes (a block's text array: at most
// kMaxArgumentBytes count); capacity must hold kArgumentFixedBytes<Args...> (else nothing is
// written, and the result is a cut record of length 0).
template <typename... Args>
inline EncodedArguments EncodeArguments(char* out, size_t capacity,
                                        const Args&... arguments) noexcept {
    static_assert(kArgumentsDeferrable<Args...>, "these arguments cannot be deferred");
    if (capacity > kMaxArgumentBytes) {
        capacity = kMaxArgumentBytes;
    }
    if (capacity < kArgumentFixedBytes<Args...>) {
        return EncodedArguments{0, true, false};
    }
    arguments_detail::Cursor cursor = {out, out + capacity, false, false};
    arguments_detail::PutAll(cursor, std::index_sequence_for<Args...>(), arguments...);
    return EncodedArguments{static_cast<uint32_t>(cursor.at - out), cursor.cut, cursor.nullString};
}

}  // namespace logwell
}  // namespace ox

#endif
