// Text conversion through iconv: see IConv.h. The converted text is written straight into the
// result's buffer, which is sized beforehand for the worst case (one wide character per byte, four
// bytes per wide character), so a conversion never reallocates halfway.
//
// Only Unicode characters pass in either direction: the C library's UTF-8 decoder also accepts the
// retired five- and six-byte forms and four-byte forms above U+10FFFF, and its encoder writes such
// values back in up to six bytes, more than the four bytes per character a narrow result has room
// for. Left alone, a path holding such bytes could lose them on the way back from its wide form,
// and a wide text the characters after such a value.
#include "kem/osdep/IConv.h"

#include <string.h>

#include <atomic>

#include "kem/NumericCast.h"
#include "kem/SafeInteger.h"
#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

// What a byte or character that the locale refuses turns into.
enum class Refused { kQuestionMark, kEscape };

// Wide characters that stand for a single byte the locale refused in a path.
constexpr wchar_t kEscapeBase = 0xDC00;
constexpr wchar_t kFirstEscape = 0xDC80;
constexpr wchar_t kLastEscape = 0xDCFF;
constexpr size_t kFailed = static_cast<size_t>(-1);

std::atomic<detail::IconvOpenFunction> openConverter{&::iconv_open};

// One converter, closed on every way out.
class Converter {
  public:
    Converter(const char* toCode, const char* fromCode)
        : handle_(openConverter.load()(toCode, fromCode)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            OX_RAISE(exception::InvalidLocale());
        }
    }
    ~Converter() { ::iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // One iconv call; false when it stopped at a sequence it could not convert or for want of room.
    bool Convert(const void** in, size_t* inLeft, char** out, size_t* outLeft) {
        char* input = static_cast<char*>(const_cast<void*>(*in));
        const size_t result = ::iconv(handle_, &input, inLeft, out, outLeft);
        *in = input;
        return result != kFailed;
    }

  private:
    iconv_t handle_;
};

bool IsEscape(wchar_t ch) {
    return ch >= kFirstEscape && ch <= kLastEscape;
}

// A Unicode scalar value: not negative, not above U+10FFFF, not a surrogate.
bool IsCharacter(wchar_t ch) {
    const uint32_t code = static_cast<uint32_t>(ch);
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// The first wide character in [first, last) that is no Unicode character, or last.
const char* FindNonCharacter(const char* first, const char* last) {
    for (const char* at = first; at < last; at += sizeof(wchar_t)) {
        wchar_t ch;
        ::memcpy(&ch, at, sizeof ch);
        if (!IsCharacter(ch)) {
            return at;
        }
    }
    return last;
}

// Converts count bytes into at most count wide characters at out; returns how many were written.
// A refused byte becomes one '?' or its escape, and conversion goes on with the next byte. A
// sequence that the decoder turns into no Unicode character is refused the same way: the input is
// converted again up to it and its first byte refused. Decoders that produce such values (UTF-8)
// keep no shift state, so going back in the input is safe.
uint32_t ConvertToWide(const char* text, uint32_t count, wchar_t* out, Refused refused) {
    Converter converter("wchar_t", "");
    const void* in = text;
    size_t inLeft = count;
    char* const outStart = reinterpret_cast<char*>(out);
    char* at = outStart;
    size_t outLeft = static_cast<size_t>(count) * sizeof(wchar_t);
    while (inLeft > 0 && outLeft >= sizeof(wchar_t)) {
        const void* const runIn = in;
        const size_t runInLeft = inLeft;
        char* const runAt = at;
        const size_t runOutLeft = outLeft;
        const bool done = converter.Convert(&in, &inLeft, &at, &outLeft);
        const char* const bad = FindNonCharacter(runAt, at);
        if (bad != at) {
            in = runIn;
            inLeft = runInLeft;
            at = runAt;
            size_t room = static_cast<size_t>(bad - runAt);
            if (room > 0) {
                converter.Convert(&in, &inLeft, &at, &room);
            }
            outLeft = runOutLeft - static_cast<size_t>(at - runAt);
        } else if (done) {
            break;
        }
        if (inLeft == 0 || outLeft < sizeof(wchar_t)) {
            break;
        }
        const unsigned char byte = *static_cast<const unsigned char*>(in);
        const wchar_t replacement =
            refused == Refused::kEscape ? static_cast<wchar_t>(kEscapeBase + byte) : L'?';
        ::memcpy(at, &replacement, sizeof(wchar_t));
        at += sizeof(wchar_t);
        outLeft -= sizeof(wchar_t);
        in = static_cast<const char*>(in) + 1;
        --inLeft;
    }
    return static_cast<uint32_t>(static_cast<size_t>(at - outStart) / sizeof(wchar_t));
}

// Converts count wide characters into at most room bytes at out; returns how many were written. A
// refused character becomes one '?' and conversion goes on with the next one; what is no Unicode
// character is refused without asking the converter. With escapes, each escape character becomes
// its byte without going through the converter, so that it survives even a locale that would
// accept it.
uint32_t ConvertToNarrow(const wchar_t* text, uint32_t count, char* out, uint32_t room,
                         Refused refused) {
    Converter converter("", "wchar_t");
    const wchar_t* at = text;
    const wchar_t* const end = text + count;
    char* written = out;
    size_t outLeft = room;
    while (at < end && outLeft > 0) {
        const wchar_t* runEnd = at;
        while (runEnd < end && IsCharacter(*runEnd)) {
            ++runEnd;
        }
        if (runEnd == at) {
            const bool escape = refused == Refused::kEscape && IsEscape(*at);
            *written++ =
                escape ? static_cast<char>(static_cast<unsigned char>(*at - kEscapeBase)) : '?';
            --outLeft;
            ++at;
            continue;
        }
        const void* in = at;
        size_t inLeft = static_cast<size_t>(runEnd - at) * sizeof(wchar_t);
        const bool done = converter.Convert(&in, &inLeft, &written, &outLeft);
        at = static_cast<const wchar_t*>(in);
        if (done || inLeft == 0) {
            continue;
        }
        if (outLeft == 0) {
            break;
        }
        *written++ = '?';
        --outLeft;
        ++at;
    }
    return static_cast<uint32_t>(written - out);
}

WideString MakeWide(const char* text, uint32_t count, Refused refused) {
    WideString result;
    if (text == nullptr || count == 0) {
        return result;
    }
    result.Reserve(count);
    result.CommitAppend(ConvertToWide(text, count, result.Data(), refused));
    return result;
}

NarrowString MakeNarrow(const wchar_t* text, uint32_t count, Refused refused) {
    NarrowString result;
    if (text == nullptr || count == 0) {
        return result;
    }
    const uint32_t room = SafeInteger::MultiplyBy4(count);
    result.Reserve(room);
    result.CommitAppend(ConvertToNarrow(text, count, result.Data(), room, refused));
    return result;
}

uint32_t NarrowLength(const char* text) {
    return text == nullptr ? 0u : NumericCast<uint32_t>(::strlen(text));
}

uint32_t WideLength(const wchar_t* text) {
    return text == nullptr ? 0u : NumericCast<uint32_t>(::wcslen(text));
}

}  // namespace

WideString NarrowToWide(const char* text) {
    return MakeWide(text, NarrowLength(text), Refused::kQuestionMark);
}

WideString NarrowToWide(const char* text, uint32_t count) {
    return MakeWide(text, count, Refused::kQuestionMark);
}

WideString NarrowToWide(const NarrowString& text) {
    return MakeWide(text.CStr(), text.Length(), Refused::kQuestionMark);
}

void AssignNarrow(WideString& out, const char* text, uint32_t count) {
    out.Assign(MakeWide(text, count, Refused::kQuestionMark));
}

void AppendNarrow(WideString& out, const char* text, uint32_t count) {
    if (text == nullptr || count == 0) {
        return;
    }
    wchar_t* tail = out.PrepareAppend(count);
    out.CommitAppend(ConvertToWide(text, count, tail, Refused::kQuestionMark));
}

NarrowString WideToNarrow(const WideString& text) {
    return MakeNarrow(text.CStr(), text.Length(), Refused::kQuestionMark);
}

NarrowString WideToNarrow(const wchar_t* text) {
    return MakeNarrow(text, WideLength(text), Refused::kQuestionMark);
}

WideString PathNarrowToWide(const char* text) {
    return MakeWide(text, NarrowLength(text), Refused::kEscape);
}

WideString PathNarrowToWide(const char* text, uint32_t count) {
    return MakeWide(text, count, Refused::kEscape);
}

NarrowString PathWideToNarrow(const WideString& text) {
    return MakeNarrow(text.CStr(), text.Length(), Refused::kEscape);
}

namespace detail {

IconvOpenFunction SetIconvOpenForTesting(IconvOpenFunction open) {
    return openConverter.exchange(open != nullptr ? open : &::iconv_open);
}

}  // namespace detail

}  // namespace osdep
}  // namespace kem
}  // namespace ox
