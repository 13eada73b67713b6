// Text conversion in the C locale and in C.UTF-8: '?' for each refused byte or character, the
// buffer sizes of new and appended results, the byte-preserving path forms (every byte string
// survives narrow -> wide -> narrow), and, through the converter-opening seam, that empty input
// opens nothing and that a converter that cannot be opened leaves the target string alone.
#include "kem/osdep/IConv.h"

#include <errno.h>
#include <locale.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using exception::InvalidLocale;

constexpr const char* kUtf8 = "C.UTF-8";

std::wstring Wide(const WideString& s) {
    return std::wstring(s.CStr(), s.Length());
}

std::string Narrow(const NarrowString& s) {
    return std::string(s.CStr(), s.Length());
}

// Each test picks its locale; the process's locale is put back afterwards.
class IConvTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = ::setlocale(LC_ALL, nullptr); }
    void TearDown() override { ::setlocale(LC_ALL, saved_.c_str()); }

    // Switches the whole process to locale; false, with a failure recorded, when it is missing.
    bool Use(const char* locale) {
        if (::setlocale(LC_ALL, locale) == nullptr) {
            ADD_FAILURE() << "locale " << locale << " is missing";
            return false;
        }
        return true;
    }

  private:
    std::string saved_;
};

// Narrow text in a locale and the wide text it converts to.
struct NarrowWideCase {
    const char* locale;
    std::string narrow;
    std::wstring wide;
};

TEST_F(IConvTest, NarrowToWideReplacesEachRefusedByte) {
    const NarrowWideCase cases[] = {
        {"C", "/usr/bin/app", L"/usr/bin/app"},
        {"C", "/opt/caf\xC3\xA9/bin", L"/opt/caf?\?/bin"},
        {"C", "\x80\xFF", L"??"},
        {"C", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {kUtf8, "caf\xC3\xA9", L"caf\u00e9"},
        {kUtf8, "\xF0\x9F\x98\x80", L"\U0001F600"},
        {kUtf8, "a\x80z", L"a?z"},          // lone continuation byte
        {kUtf8, "x\xF0\x9F\x98", L"x???"},  // four-byte sequence cut short
        {kUtf8, "\xC3\x41", L"?A"},         // lead byte without its continuation
        {kUtf8, "\xC0\xAF", L"??"},         // overlong form
        // Forms that the C library's decoder accepts but that stand for no Unicode character.
        {kUtf8, "\xF4\x90\x80\x80z", L"????z"},          // above U+10FFFF
        {kUtf8, "\xF8\x88\x80\x80\x80", L"?????"},       // retired five-byte form
        {kUtf8, "\xFD\xBF\xBF\xBF\xBF\xBF", L"??????"},  // retired six-byte form
    };
    for (const auto& c : cases) {
        if (!Use(c.locale)) {
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(c.narrow.size());
        const WideString wide = NarrowToWide(c.narrow.data(), count);
        EXPECT_EQ(Wide(wide), c.wide) << c.locale << ": " << c.narrow;
        EXPECT_EQ(wide.Capacity(), count);
        EXPECT_EQ(Wide(NarrowToWide(NarrowString(c.narrow.data(), count))), c.wide);
        if (c.narrow.find('\0') == std::string::npos) {
            EXPECT_EQ(Wide(NarrowToWide(c.narrow.c_str())), c.wide);
        }
    }
}

TEST_F(IConvTest, WideToNarrowReplacesEachRefusedCharacter) {
    const struct {
        const char* locale;
        std::wstring wide;
        std::string narrow;
    } cases[] = {
        {"C", L"plain text", "plain text"},
        {"C", L"caf\u00e9", "caf?"},
        {"C", L"\U0001F600x", "?x"},
        {kUtf8, L"caf\u00e9 \u20ac", "caf\xC3\xA9 \xE2\x82\xAC"},
        {kUtf8, L"\U0001F600", "\xF0\x9F\x98\x80"},
        {kUtf8, L"\xD800x", "?x"},       // lone surrogate
        {kUtf8, L"\xDCC3\xDCA9", "??"},  // path escapes are plain refused characters here
        // Beyond Unicode; the six-byte forms that the C library would write would also take the
        // room of the characters after them.
        {kUtf8, L"\x110000\x7FFFFFFF\x7FFFFFFF|", "???|"},
    };
    for (const auto& c : cases) {
        if (!Use(c.locale)) {
            continue;
        }
        const WideString wide(c.wide.data(), static_cast<uint32_t>(c.wide.size()));
        const NarrowString narrow = WideToNarrow(wide);
        EXPECT_EQ(Narrow(narrow), c.narrow) << c.locale;
        EXPECT_EQ(narrow.Capacity(), 4u * wide.Length());
        EXPECT_EQ(Narrow(WideToNarrow(c.wide.c_str())), c.narrow);
    }
    EXPECT_TRUE(WideToNarrow(static_cast<const wchar_t*>(nullptr)).IsEmpty());
}

TEST_F(IConvTest, AppendAndAssignNarrow) {
    if (!Use(kUtf8)) {
        return;
    }
    WideString out(L"ab");
    AppendNarrow(out, "c\xC3\xA9", 3);
    EXPECT_EQ(Wide(out), L"abc\u00e9");
    EXPECT_EQ(out.Capacity(), 10u);  // grown as for any append of 3 characters
    AppendNarrow(out, "\xFF!", 2);
    EXPECT_EQ(Wide(out), L"abc\u00e9?!");
    AssignNarrow(out, "x\xC3\xA9", 3);
    EXPECT_EQ(Wide(out), L"x\u00e9");
    AppendNarrow(out, nullptr, 5);
    EXPECT_EQ(Wide(out), L"x\u00e9");
}

// Every byte string goes through the path forms and comes back unchanged, whatever the locale.
TEST_F(IConvTest, PathFormsKeepEveryByte) {
    std::vector<std::string> inputs;
    std::string everyByte;
    for (int b = 1; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    inputs.push_back(everyByte);
    inputs.push_back("/opt/caf\xC3\xA9/bin/app");
    inputs.push_back("x\xF0\x9F\x98");
    inputs.push_back("\xF4\x90\x80\x80/\xF8\x88\x80\x80\x80/\xFD\xBF\xBF\xBF\xBF\xBF");
    // Short mixtures of valid and broken sequences, from a fixed-seed generator.
    uint32_t seed = 12345;
    const char pieces[][5] = {"a",    "/",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                              "\x80", "\xC3", "\xF0\x9F", "\xFF",         "\xED\xB2\x80"};
    for (int i = 0; i < 300; ++i) {
        std::string s;
        for (int n = 0; n < 8; ++n) {
            seed = seed * 1103515245u + 12345u;
            s += pieces[(seed >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        inputs.push_back(s);
    }

    for (const char* locale : {"C", kUtf8}) {
        if (!Use(locale)) {
            continue;
        }
        for (const std::string& input : inputs) {
            const WideString wide =
                PathNarrowToWide(input.data(), static_cast<uint32_t>(input.size()));
            EXPECT_EQ(Narrow(PathWideToNarrow(wide)), input) << locale;
        }
        EXPECT_EQ(Wide(PathNarrowToWide(everyByte.c_str())),
                  Wide(PathNarrowToWide(everyByte.data(), 255)));
    }
}

TEST_F(IConvTest, PathFormsEscapeOnlyRefusedBytes) {
    const NarrowWideCase cases[] = {
        {"C", "/a\xC3\xA9", L"/a\xDCC3\xDCA9"},
        {kUtf8, "/a\xC3\xA9", L"/a\u00e9"},
        {kUtf8, "\xFF/\x80", L"\xDCFF/\xDC80"},
    };
    for (const auto& c : cases) {
        if (!Use(c.locale)) {
            continue;
        }
        EXPECT_EQ(Wide(PathNarrowToWide(c.narrow.c_str())), c.wide) << c.locale;
    }

    // A refused character that is not the escape of a byte above 127 still becomes '?'.
    ASSERT_TRUE(Use("C"));
    EXPECT_EQ(Narrow(PathWideToNarrow(WideString(L"\u00e9\xDC41\xDC7F\xDD00"))), "????");
}

// The converter-opening seam: counts the converters opened, delegating or failing.
int opened = 0;
iconv_t CountingOpen(const char* to, const char* from) {
    ++opened;
    return ::iconv_open(to, from);
}
iconv_t FailingOpen(const char*, const char*) {
    ++opened;
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
}

class IConvSeamTest : public IConvTest {
  protected:
    void SetUp() override {
        IConvTest::SetUp();
        opened = 0;
    }
    void TearDown() override {
        detail::SetIconvOpenForTesting(nullptr);
        IConvTest::TearDown();
    }
};

TEST_F(IConvSeamTest, EveryConversionOpensItsOwnConverter) {
    detail::SetIconvOpenForTesting(&CountingOpen);
    NarrowToWide("abc");
    NarrowToWide("abc");
    WideToNarrow(L"abc");
    EXPECT_EQ(opened, 3);
}

TEST_F(IConvSeamTest, EmptyInputOpensNoConverter) {
    detail::SetIconvOpenForTesting(&FailingOpen);
    EXPECT_TRUE(NarrowToWide("").IsEmpty());
    EXPECT_TRUE(NarrowToWide(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(NarrowToWide("abc", 0).IsEmpty());
    EXPECT_TRUE(NarrowToWide(NarrowString()).IsEmpty());
    EXPECT_TRUE(WideToNarrow(WideString()).IsEmpty());
    EXPECT_TRUE(WideToNarrow(L"").IsEmpty());
    EXPECT_TRUE(PathNarrowToWide("").IsEmpty());
    EXPECT_TRUE(PathWideToNarrow(WideString()).IsEmpty());
    WideString out(L"kept");
    AppendNarrow(out, "", 0);
    EXPECT_EQ(Wide(out), L"kept");
    AssignNarrow(out, "", 0);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(opened, 0);
}

TEST_F(IConvSeamTest, ConverterThatCannotBeOpenedLeavesTheTargetAlone) {
    detail::SetIconvOpenForTesting(&FailingOpen);
    EXPECT_THROW(NarrowToWide("abc"), InvalidLocale);
    EXPECT_THROW(WideToNarrow(L"abc"), InvalidLocale);
    EXPECT_THROW(PathNarrowToWide("abc"), InvalidLocale);
    EXPECT_THROW(PathWideToNarrow(WideString(L"abc")), InvalidLocale);

    WideString out(L"kept");
    EXPECT_THROW(AppendNarrow(out, "more", 4), InvalidLocale);
    EXPECT_EQ(Wide(out), L"kept");
    EXPECT_THROW(AssignNarrow(out, "other", 5), InvalidLocale);
    EXPECT_EQ(Wide(out), L"kept");
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
