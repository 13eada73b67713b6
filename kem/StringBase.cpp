// The library's strings: see StringBase.h. Buffers come from malloc/realloc and go back with free,
// because records of this layout cross the library boundary and either side may release them.
// Every size is checked (SafeInteger, NumericCast) before an allocation is attempted, and a failed
// allocation leaves the string as it was.
#include "kem/StringBase.h"

#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <functional>
#include <new>
#include <string>
#include <type_traits>

#include "kem/NumericCast.h"
#include "kem/SafeInteger.h"
#include "kem/exception/Exception.h"

namespace ox {
namespace kem {

namespace {

// A wide buffer of capacity + 1 characters must stay within 32-bit byte sizes.
constexpr uint32_t kMaxWideBufferCharacters = 0x3FFFFFFFu;

template <typename Char>
uint32_t TextLength(const Char* text) {
    return text == nullptr ? 0u : NumericCast<uint32_t>(std::char_traits<Char>::length(text));
}

template <typename Char>
void Fill(Char* at, uint32_t count, Char ch) {
    for (uint32_t i = 0; i < count; ++i) {
        at[i] = ch;
    }
}

// Whether text points into [first, last]; std::less orders unrelated pointers too.
template <typename Char>
bool PointsInto(const Char* text, const Char* first, const Char* last) {
    std::less<const Char*> before;
    return !before(text, first) && !before(last, text);
}

}  // namespace

template <typename Char>
size_t StringBase<Char>::BufferBytes(uint32_t capacity) {
    static_assert(sizeof(Char) == 1 || sizeof(Char) == 4, "bytes or 32-bit wide characters");
    const uint32_t characters = SafeInteger::Add(capacity, 1u);
    if (sizeof(Char) == 4) {
        return SafeInteger::MultiplyBy4(characters);
    }
    return characters;
}

// For constructors only: data_ holds nothing yet.
template <typename Char>
void StringBase<Char>::Allocate(uint32_t capacity) {
    Char* buffer = static_cast<Char*>(::malloc(BufferBytes(capacity)));
    if (buffer == nullptr) {
        throw std::bad_alloc();
    }
    buffer[0] = Char();
    data_.begin = data_.end = buffer;
    data_.capacityEnd = buffer + capacity;
}

// Re-fits the buffer to exactly capacity + 1 characters, keeping the contents; capacity is at least
// the length. False when realloc fails; the string is then as it was.
template <typename Char>
bool StringBase<Char>::TryReallocate(uint32_t capacity) {
    const size_t bytes = BufferBytes(capacity);
    const uint32_t length = Length();
    Char* buffer = static_cast<Char*>(::realloc(data_.begin, bytes));
    if (buffer == nullptr) {
        return false;
    }
    data_.begin = buffer;
    data_.end = buffer + length;
    data_.capacityEnd = buffer + capacity;
    return true;
}

template <typename Char>
void StringBase<Char>::Reallocate(uint32_t capacity) {
    if (!TryReallocate(capacity)) {
        throw std::bad_alloc();
    }
}

// Grows to hold needed characters (needed is above the capacity): twice needed when that can be
// had, otherwise exactly needed.
template <typename Char>
void StringBase<Char>::Grow(uint32_t needed) {
    BufferBytes(needed);  // raises OutOfRange before anything is tried
    const bool mayDouble = SafeInteger::FitsSigned(needed) &&
                           (sizeof(Char) == 1 || 2u * needed + 1u <= kMaxWideBufferCharacters);
    if (mayDouble && TryReallocate(2u * needed)) {
        return;
    }
    Reallocate(needed);
}

// Gives memory back when the capacity exceeds twice the length. A shrinking realloc that fails
// leaves a buffer that is merely larger than needed, so it is not an error.
template <typename Char>
void StringBase<Char>::ShrinkIfLoose() {
    if (static_cast<uint64_t>(Capacity()) > 2u * static_cast<uint64_t>(Length())) {
        TryReallocate(Length());
    }
}

template <typename Char>
StringBase<Char>::StringBase() {
    Allocate(0);
}

template <typename Char>
StringBase<Char>::StringBase(const Char* text) : StringBase(text, TextLength(text)) {}

template <typename Char>
StringBase<Char>::StringBase(const Char* text, uint32_t count) {
    if (text == nullptr) {
        count = 0;
    }
    Allocate(count);
    if (count > 0) {
        ::memcpy(data_.begin, text, count * sizeof(Char));
    }
    data_.end = data_.begin + count;
    *data_.end = Char();
}

template <typename Char>
StringBase<Char>::StringBase(const Char* first, const Char* last)
    : StringBase(first, first == nullptr ? 0u : NumericCast<uint32_t>(last - first)) {}

template <typename Char>
StringBase<Char>::StringBase(uint32_t count, Char ch) {
    Allocate(count);
    Fill(data_.begin, count, ch);
    data_.end = data_.begin + count;
    *data_.end = Char();
}

template <typename Char>
StringBase<Char>::StringBase(const StringBase& other) : StringBase(other.CStr(), other.Length()) {}

template <typename Char>
StringBase<Char>::StringBase(const Char* a, uint32_t aCount, const Char* b, uint32_t bCount) {
    Allocate(SafeInteger::Add(aCount, bCount));
    if (aCount > 0) {
        ::memcpy(data_.begin, a, aCount * sizeof(Char));
    }
    if (bCount > 0) {
        ::memcpy(data_.begin + aCount, b, bCount * sizeof(Char));
    }
    data_.end = data_.begin + aCount + bCount;
    *data_.end = Char();
}

template <typename Char>
StringBase<Char>& StringBase<Char>::operator=(const StringBase& other) {
    return Assign(other);
}

template <typename Char>
StringBase<Char>::~StringBase() {
    ::free(data_.begin);
}

template <typename Char>
StringBase<Char>& StringBase<Char>::FromData(StringData<Char>& data) {
    static_assert(std::is_standard_layout<StringBase>::value, "the record is the first member");
    static_assert(sizeof(StringBase) == sizeof(StringData<Char>), "the record is the only member");
    return *reinterpret_cast<StringBase*>(&data);
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Assign(const Char* text, uint32_t count) {
    if (text == nullptr) {
        count = 0;
    }
    if (text == data_.begin && count == Length()) {
        return *this;
    }
    if (count > Capacity()) {
        // A new buffer: the old contents are not worth copying, and the string keeps them until
        // the new one exists.
        Char* buffer = static_cast<Char*>(::malloc(BufferBytes(count)));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        ::memcpy(buffer, text, count * sizeof(Char));
        buffer[count] = Char();
        ::free(data_.begin);
        data_.begin = buffer;
        data_.end = data_.capacityEnd = buffer + count;
        return *this;
    }
    // The text may be part of this string: memmove copes with the overlap.
    if (count > 0) {
        ::memmove(data_.begin, text, count * sizeof(Char));
    }
    data_.end = data_.begin + count;
    *data_.end = Char();
    ShrinkIfLoose();
    return *this;
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Assign(const Char* text) {
    return Assign(text, TextLength(text));
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Assign(const StringBase& other) {
    return Assign(other.CStr(), other.Length());
}

template <typename Char>
Char* StringBase<Char>::PrepareAppend(uint32_t count) {
    const uint32_t needed = SafeInteger::Add(Length(), count);
    if (needed > Capacity()) {
        Grow(needed);
    }
    return data_.end;
}

template <typename Char>
void StringBase<Char>::CommitAppend(uint32_t count) {
    if (count > static_cast<uint32_t>(data_.capacityEnd - data_.end)) {
        OX_RAISE(exception::OutOfRange());
    }
    data_.end += count;
    *data_.end = Char();
}

template <typename Char>
void StringBase<Char>::Reserve(uint32_t capacity) {
    if (capacity > Capacity()) {
        Reallocate(capacity);
    }
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Append(const Char* text, uint32_t count) {
    if (text == nullptr || count == 0) {
        return *this;
    }
    // The text may lie in this string's own buffer, which growing can move: find it again there.
    const bool own = PointsInto(text, data_.begin, data_.capacityEnd);
    const size_t offset = own ? static_cast<size_t>(text - data_.begin) : 0;
    Char* at = PrepareAppend(count);
    if (own) {
        text = data_.begin + offset;
    }
    ::memmove(at, text, count * sizeof(Char));
    CommitAppend(count);
    return *this;
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Append(const Char* text) {
    return Append(text, TextLength(text));
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Append(const StringBase& other, uint32_t offset,
                                           uint32_t count) {
    const uint32_t length = other.Length();
    if (offset > length) {
        OX_RAISE(exception::OutOfRange());
    }
    if (count > length - offset) {
        count = length - offset;
    }
    return Append(other.CStr() + offset, count);
}

template <typename Char>
StringBase<Char>& StringBase<Char>::Append(uint32_t count, Char ch) {
    if (count == 0) {
        return *this;
    }
    Fill(PrepareAppend(count), count, ch);
    CommitAppend(count);
    return *this;
}

template <typename Char>
uint32_t StringBase<Char>::Find(Char ch, uint32_t start) const {
    const uint32_t length = Length();
    for (uint32_t i = start; i < length; ++i) {
        if (data_.begin[i] == ch) {
            return i;
        }
    }
    return npos;
}

template <typename Char>
StringBase<Char> StringBase<Char>::Substring(uint32_t offset, uint32_t count) const {
    const uint32_t length = Length();
    if (offset > length) {
        OX_RAISE(exception::OutOfRange());
    }
    if (count > length - offset) {
        count = length - offset;
    }
    return StringBase(data_.begin + offset, count);
}

template <typename Char>
void StringBase<Char>::Erase(uint32_t offset, uint32_t count, bool shrink) {
    const uint32_t length = Length();
    if (offset > length) {
        OX_RAISE(exception::OutOfRange2("String offset out of range"));
    }
    if (count > length - offset) {
        count = length - offset;
    }
    const uint32_t tail = length - offset - count;
    if (count > 0) {
        // The tail moves down together with its terminator.
        ::memmove(data_.begin + offset, data_.begin + offset + count, (tail + 1u) * sizeof(Char));
        data_.end -= count;
    }
    if (shrink) {
        ShrinkIfLoose();
    }
}

template <typename Char>
void StringBase<Char>::Resize(uint32_t length, Char fill, bool shrink) {
    const uint32_t current = Length();
    if (length < current) {
        Erase(length, npos, shrink);
    } else if (length > current) {
        Append(length - current, fill);
    }
}

template <typename Char>
void StringBase<Char>::Swap(StringBase& other) noexcept {
    const StringData<Char> mine = data_;
    data_ = other.data_;
    other.data_ = mine;
}

template <typename Char>
StringBase<Char> operator+(const StringBase<Char>& a, const StringBase<Char>& b) {
    return StringBase<Char>(a.CStr(), a.Length(), b.CStr(), b.Length());
}

namespace {

// The first differing pair decides, else the length difference; folded pairs go through towupper.
int32_t CompareWide(const wchar_t* a, uint32_t aLength, const wchar_t* b, uint32_t bLength,
                    bool fold) {
    const uint32_t common = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < common; ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (fold) {
            x = static_cast<wchar_t>(::towupper(static_cast<wint_t>(x)));
            y = static_cast<wchar_t>(::towupper(static_cast<wint_t>(y)));
        }
        if (x != y) {
            return NumericCast<int32_t>(static_cast<int64_t>(x) - static_cast<int64_t>(y));
        }
    }
    return NumericCast<int32_t>(static_cast<int64_t>(aLength) - static_cast<int64_t>(bLength));
}

}  // namespace

int32_t Compare(const WideString& a, const WideString& b) {
    return CompareWide(a.CStr(), a.Length(), b.CStr(), b.Length(), false);
}

int32_t CompareNoCase(const WideString& a, const WideString& b) {
    return CompareWide(a.CStr(), a.Length(), b.CStr(), b.Length(), true);
}

int32_t CompareNoCase(const wchar_t* a, const wchar_t* b) {
    const uint32_t aLength = TextLength(a);
    const uint32_t bLength = TextLength(b);
    return CompareWide(a, aLength, b, bLength, true);
}

bool operator==(const NarrowString& a, const NarrowString& b) {
    return a.Length() == b.Length() && ::memcmp(a.CStr(), b.CStr(), a.Length()) == 0;
}

template class StringBase<wchar_t>;
template class StringBase<char>;
template WideString operator+(const WideString& a, const WideString& b);
template NarrowString operator+(const NarrowString& a, const NarrowString& b);

}  // namespace kem
}  // namespace ox
