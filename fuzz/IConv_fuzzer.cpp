// Fuzz target for the conversions between narrow and wide text, in the "C" and the "C.UTF-8"
// locales. The first input byte chooses the locale, whether the converter fails to open, and where
// the text is split; the other bytes are the narrow text, and the same bytes taken three at a time
// make a wide text of arbitrary characters (surrogates, values above U+10FFFF and negative ones
// among them). Every conversion is compared with a model of the locale's encoding: ASCII only in
// "C", UTF-8 without surrogates and overlong forms in "C.UTF-8", each refused byte or character
// becoming '?' (except the tag characters U+E0000 to U+E007F, which the C library drops where it
// cannot encode them), or in the Path forms the escape 0xDC00 + byte, so that narrow text survives
// the Path round trip byte for byte. Appending and assigning must give the conversion of the pieces
// joined, and with a converter that cannot be opened every non-empty conversion raises
// InvalidLocale and leaves the target string as it was.
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "kem/StringBase.h"
#include "kem/exception/Exception.h"
#include "kem/osdep/IConv.h"

namespace {

using namespace ox::kem;
using namespace ox::kem::osdep;

enum class Refused { kQuestionMark, kEscape };

// The length of the valid UTF-8 sequence at text[0..length), or 0 when there is none: no overlong
// form, no surrogate, nothing above U+10FFFF, no sequence cut off by the end of the text.
size_t Utf8SequenceLength(const uint8_t* text, size_t length, uint32_t* code) {
    uint8_t lead = text[0];
    size_t count;
    uint32_t low = 0x80;
    uint32_t high = 0xBF;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length < count || text[1] < low || text[1] > high) {
        return 0;
    }
    uint32_t value = lead & (0x7F >> count);
    for (size_t i = 1; i < count; ++i) {
        if (i > 1 && (text[i] < 0x80 || text[i] > 0xBF)) {
            return 0;
        }
        value = (value << 6) | (text[i] & 0x3F);
    }
    *code = value;
    return count;
}

std::vector<wchar_t> ModelToWide(const uint8_t* text, size_t length, bool utf8, Refused refused) {
    std::vector<wchar_t> out;
    size_t i = 0;
    while (i < length) {
        uint32_t code = 0;
        size_t count = utf8 ? Utf8SequenceLength(text + i, length - i, &code)
                            : (text[i] < 0x80 ? (code = text[i], 1) : 0);
        if (count == 0) {
            out.push_back(refused == Refused::kEscape ? static_cast<wchar_t>(0xDC00 + text[i])
                                                      : L'?');
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(code));
            i += count;
        }
    }
    return out;
}

std::string ModelToNarrow(const std::vector<wchar_t>& text, bool utf8, Refused refused) {
    std::string out;
    for (wchar_t ch : text) {
        uint32_t code = static_cast<uint32_t>(ch);
        if (refused == Refused::kEscape && code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code - 0xDC00);
        } else if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (!utf8 && (code >> 7) == (0xE0000 >> 7)) {
            // The C library drops the Unicode tag characters that an encoding cannot hold.
        } else if (!utf8 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += '?';
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

bool Same(const WideString& actual, const std::vector<wchar_t>& expected) {
    return actual.Length() == expected.size() && actual.CStr()[actual.Length()] == L'\0' &&
           wmemcmp(actual.CStr(), expected.data(), expected.size()) == 0;
}

bool Same(const NarrowString& actual, const std::string& expected) {
    return actual.Length() == expected.size() && actual.CStr()[actual.Length()] == '\0' &&
           memcmp(actual.CStr(), expected.data(), expected.size()) == 0;
}

iconv_t FailToOpen(const char*, const char*) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}

template <typename Operation>
bool RaisesInvalidLocale(Operation operation) {
    try {
        operation();
    } catch (const ox::kem::exception::InvalidLocale&) {
        return true;
    }
    return false;
}

// Conversions with a converter that cannot be opened: only empty input succeeds.
void CheckWithoutConverter(const char* narrow, uint32_t count, const WideString& wide) {
    detail::IconvOpenFunction previous = detail::SetIconvOpenForTesting(FailToOpen);
    FUZZ_CHECK(RaisesInvalidLocale([&] { NarrowToWide(narrow, count); }) == (count > 0));
    FUZZ_CHECK(RaisesInvalidLocale([&] { PathNarrowToWide(narrow, count); }) == (count > 0));
    FUZZ_CHECK(RaisesInvalidLocale([&] { WideToNarrow(wide); }) == !wide.IsEmpty());
    FUZZ_CHECK(RaisesInvalidLocale([&] { PathWideToNarrow(wide); }) == !wide.IsEmpty());
    const WideString before(L"kept");
    WideString target(before);
    FUZZ_CHECK(RaisesInvalidLocale([&] { AppendNarrow(target, narrow, count); }) == (count > 0));
    FUZZ_CHECK(target == before);
    FUZZ_CHECK(RaisesInvalidLocale([&] { AssignNarrow(target, narrow, count); }) == (count > 0));
    FUZZ_CHECK(target == (count > 0 ? before : WideString()));
    detail::SetIconvOpenForTesting(previous);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool utf8 = (data[0] & 1) != 0;
    FUZZ_CHECK(setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C") != nullptr);
    const uint8_t* bytes = data + 1;
    const uint32_t count = static_cast<uint32_t>(size - 1);
    const char* narrow = reinterpret_cast<const char*>(bytes);
    const std::string terminated(narrow, count);  // c_str() stops at the first NUL byte
    const uint32_t prefix = static_cast<uint32_t>(strlen(terminated.c_str()));

    // Narrow to wide, in each form of input, and back.
    const std::vector<wchar_t> wide = ModelToWide(bytes, count, utf8, Refused::kQuestionMark);
    WideString converted = NarrowToWide(narrow, count);
    FUZZ_CHECK(Same(converted, wide));
    FUZZ_CHECK(Same(NarrowToWide(NarrowString(narrow, count)), wide));
    FUZZ_CHECK(Same(NarrowToWide(terminated.c_str()),
                    ModelToWide(bytes, prefix, utf8, Refused::kQuestionMark)));
    FUZZ_CHECK(Same(WideToNarrow(converted), ModelToNarrow(wide, utf8, Refused::kQuestionMark)));

    // Arbitrary wide characters to narrow.
    std::vector<wchar_t> arbitrary;
    for (size_t i = 0; i + 3 <= count; i += 3) {
        uint32_t code = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16);
        code = (bytes[i + 2] & 0xE0) == 0xE0 ? code | 0x80000000u : code & 0x1FFFFF;
        arbitrary.push_back(static_cast<wchar_t>(code));
    }
    const WideString arbitraryText(arbitrary.data(), static_cast<uint32_t>(arbitrary.size()));
    FUZZ_CHECK(
        Same(WideToNarrow(arbitraryText), ModelToNarrow(arbitrary, utf8, Refused::kQuestionMark)));
    FUZZ_CHECK(
        Same(PathWideToNarrow(arbitraryText), ModelToNarrow(arbitrary, utf8, Refused::kEscape)));
    const std::vector<wchar_t> untilNul(arbitrary.begin(),
                                        std::find(arbitrary.begin(), arbitrary.end(), L'\0'));
    FUZZ_CHECK(Same(WideToNarrow(arbitraryText.CStr()),
                    ModelToNarrow(untilNul, utf8, Refused::kQuestionMark)));

    // Paths: refused bytes become escapes, and every byte comes back.
    const WideString path = PathNarrowToWide(narrow, count);
    FUZZ_CHECK(Same(path, ModelToWide(bytes, count, utf8, Refused::kEscape)));
    FUZZ_CHECK(Same(PathWideToNarrow(path), terminated));
    FUZZ_CHECK(Same(PathNarrowToWide(terminated.c_str()),
                    ModelToWide(bytes, prefix, utf8, Refused::kEscape)));

    // Appending the second piece to the first and assigning the whole.
    const uint32_t split = count == 0 ? 0 : (data[0] >> 2) % (count + 1);
    WideString appended = NarrowToWide(narrow, split);
    AppendNarrow(appended, narrow + split, count - split);
    std::vector<wchar_t> pieces = ModelToWide(bytes, split, utf8, Refused::kQuestionMark);
    const std::vector<wchar_t> second =
        ModelToWide(bytes + split, count - split, utf8, Refused::kQuestionMark);
    pieces.insert(pieces.end(), second.begin(), second.end());
    FUZZ_CHECK(Same(appended, pieces));
    AssignNarrow(appended, narrow, count);
    FUZZ_CHECK(Same(appended, wide));

    if ((data[0] & 2) != 0) {
        CheckWithoutConverter(narrow, count, converted);
    }
    return 0;
}
