// StringBase: the library's string of characters (32-bit wchar_t in WideString, bytes in
// NarrowString), always NUL-terminated, in one buffer from the C heap. Lengths, offsets and counts
// are unsigned 32-bit and checked against overflow: a computation that does not fit raises
// OutOfRange before any memory is touched; a failed allocation raises std::bad_alloc and leaves the
// string as it was. A string object is not shared between threads without outside locking.
//
// The record (three pointers) is that of logwell/WideString.h, so a caller's WideStringData can be
// used as a WideString in place (FromData).
#ifndef OX_KEM_STRINGBASE_H
#define OX_KEM_STRINGBASE_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/WideString.h"

namespace ox {
namespace kem {

template <typename Char>
class StringBase {
  public:
    using CharType = Char;
    // As a count: every remaining character. As a returned position: absent.
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    StringBase();                                  // empty: a one-character buffer
    StringBase(const Char* text);                  // NUL-terminated; null counts as empty
    StringBase(const Char* text, uint32_t count);  // exactly count characters
    StringBase(const Char* first, const Char* last);
    StringBase(uint32_t count, Char ch);  // count copies of ch
    StringBase(const StringBase& other);
    StringBase& operator=(const StringBase& other);
    ~StringBase();

    // The caller's record, used as a string in place. The record must hold a constructed string
    // (a buffer from the C heap holding at least the terminator).
    static StringBase& FromData(StringData<Char>& data);

    // Replace the contents; the buffer is re-fitted to exactly length + 1 characters when the
    // capacity is below the new length or above twice it. Assigning the string's own text leaves
    // it unchanged.
    StringBase& Assign(const Char* text, uint32_t count);
    StringBase& Assign(const Char* text);
    StringBase& Assign(const StringBase& other);

    // Append; growth doubles the needed length (see the implementation). A null text appends
    // nothing. For part of another string the count is clipped to what follows the offset.
    StringBase& Append(const Char* text, uint32_t count);
    StringBase& Append(const Char* text);
    StringBase& Append(const StringBase& other, uint32_t offset = 0, uint32_t count = npos);
    StringBase& Append(uint32_t count, Char ch);
    StringBase& operator+=(const StringBase& other) { return Append(other); }
    StringBase& operator+=(const Char* text) { return Append(text); }
    StringBase& operator+=(Char ch) { return Append(1, ch); }

    // Index of the first ch at or after start, or npos.
    uint32_t Find(Char ch, uint32_t start = 0) const;
    // Up to count characters from offset; an offset past the end raises OutOfRange.
    StringBase Substring(uint32_t offset, uint32_t count = npos) const;
    // Removes count characters (clipped) at offset; an offset past the end raises OutOfRange2
    // ("String offset out of range"). With shrink the buffer is re-fitted as for Assign.
    void Erase(uint32_t offset, uint32_t count, bool shrink);
    // Shorter: erases the tail; longer: appends fill characters.
    void Resize(uint32_t length, Char fill, bool shrink);
    void Swap(StringBase& other) noexcept;

    // Room for filling the buffer in place (text conversion). Reserve re-fits a buffer whose
    // capacity is below the given one to exactly capacity + 1 characters; a larger buffer stays.
    void Reserve(uint32_t capacity);
    // Makes room for count more characters after the last one by the growth rule of Append and
    // returns where they go; the length stays until CommitAppend.
    Char* PrepareAppend(uint32_t count);
    // Takes count characters written after the last one into the string and terminates it; more
    // than the room left raises OutOfRange.
    void CommitAppend(uint32_t count);

    bool IsEmpty() const { return data_.begin == data_.end; }
    uint32_t Length() const { return static_cast<uint32_t>(data_.end - data_.begin); }
    uint32_t Capacity() const { return static_cast<uint32_t>(data_.capacityEnd - data_.begin); }
    const Char* CStr() const { return data_.begin; }  // always NUL-terminated
    Char* Data() { return data_.begin; }
    Char operator[](uint32_t index) const { return data_.begin[index]; }
    const StringData<Char>& Record() const { return data_; }

  private:
    template <typename C>
    friend StringBase<C> operator+(const StringBase<C>& a, const StringBase<C>& b);

    // a followed by b in a buffer of exactly the combined length.
    StringBase(const Char* a, uint32_t aCount, const Char* b, uint32_t bCount);

    static size_t BufferBytes(uint32_t capacity);
    void Allocate(uint32_t capacity);
    bool TryReallocate(uint32_t capacity);
    void Reallocate(uint32_t capacity);
    void Grow(uint32_t needed);
    void ShrinkIfLoose();

    StringData<Char> data_;
};

using WideString = StringBase<wchar_t>;
using NarrowString = StringBase<char>;

template <typename Char>
StringBase<Char> operator+(const StringBase<Char>& a, const StringBase<Char>& b);

// Character by character as wchar_t values; when one is a prefix of the other the length difference
// decides. Negative, zero or positive.
int32_t Compare(const WideString& a, const WideString& b);
// As Compare, after towupper on each pair of characters; a null text counts as empty.
int32_t CompareNoCase(const WideString& a, const WideString& b);
int32_t CompareNoCase(const wchar_t* a, const wchar_t* b);

inline bool operator==(const WideString& a, const WideString& b) {
    return Compare(a, b) == 0;
}
inline bool operator!=(const WideString& a, const WideString& b) {
    return Compare(a, b) != 0;
}
bool operator==(const NarrowString& a, const NarrowString& b);
inline bool operator!=(const NarrowString& a, const NarrowString& b) {
    return !(a == b);
}

extern template class StringBase<wchar_t>;
extern template class StringBase<char>;

}  // namespace kem
}  // namespace ox

#endif
