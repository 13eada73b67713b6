// Tests of the writer's formatter against the printers it stands in for: every `{}` site it
// accepts must print what {fmt} prints for the same call (and every call {fmt} rejects must be
// refused), every printf site it accepts what snprintf prints. The sites are drawn from grids of
// field options over values of every kind, with a fixed seed, beside tables of the calls users
// write and of what must be left to the client. Records are handed over in buffers of exactly
// their size, so that AddressSanitizer sees any read past them.
#include "logwell/ArgumentFormatter.h"

#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#if LOGWELL_TEST_WITH_FMT
#include <fmt/format.h>
#endif

#include "logwell/Arguments.h"
#include "logwell/ILogwell3.h"

namespace ox::logwell {
namespace {

// What the writer prints for the call, or nothing when the site is refused.
template <typename... Args>
std::optional<std::string> Deferred(uint8_t syntax, const std::string& format,
                                    const Args&... arguments) {
    // The site only points at the format and the kind table, so `format` has to outlive every use
    // of it in this function.
    const SiteFormat site = {syntax, format.data(), format.size(), kArgumentKinds<Args...>,
                             static_cast<uint32_t>(sizeof...(Args))};
    if (!CanFormatArguments(site)) {
        // The callers read an empty result as "left to the client", so a site refused here is not
        // by itself a failure; each test decides whether it should have been taken.
        return std::nullopt;
    }
    char block[kMaxArgumentBytes];
    const EncodedArguments encoded = EncodeArguments(block, sizeof block, arguments...);
    const std::vector<uint8_t> record(block, block + encoded.length);
    // Room for the longest text of the grids: LDBL_MAX in fixed notation has 4933 digits, and with
    // a point, 30 decimals and the two brackets around the field that makes 4966 bytes.
    std::vector<char> out(8192);
    // Both flags start at the value the checks below reject, so they pass only if FormatArguments
    // sets them itself.
    bool ok = false;
    bool cut = true;
    const size_t length =
        FormatArguments(site, record.data(), record.size(), out.data(), out.size(), &ok, &cut);
    EXPECT_TRUE(ok) << format;
    EXPECT_FALSE(cut) << format;
    EXPECT_LE(length, out.size()) << format;
    // The returned length counts the whole text and may exceed the buffer. EXPECT_LE does not stop
    // the function, so the minimum keeps this copy inside `out` even after it has failed.
    return std::string(out.data(), std::min(length, out.size()));
}

// One argument of any kind, for the grids.
struct Value {
    ArgumentKind kind;
    // The x87 long double has a 64-bit significand, so it carries every int64_t and uint64_t
    // exactly; 18446744073709551615 comes back unchanged from the cast in Apply.
    long double number;     // every numeric kind
    const void* pointer;    // kPointer
    std::string_view text;  // the string kinds

    // Calls f with the value as the C++ type of its kind.
    template <typename F>
    auto Apply(F&& f) const {
        // Turns the run-time kind into a static type, which instantiates `f`, and the templates it
        // calls, for each type below. As the return type is deduced, `f` must return the same type
        // for all of them; the grids pass lambdas that return bool.
        switch (kind) {
            case ArgumentKind::kBool:
                return f(number != 0);
            case ArgumentKind::kChar:
                return f(static_cast<char>(static_cast<int>(number)));
            case ArgumentKind::kInt8:
                return f(static_cast<int8_t>(number));
            case ArgumentKind::kInt16:
                return f(static_cast<int16_t>(number));
            case ArgumentKind::kInt32:
                return f(static_cast<int32_t>(number));
            case ArgumentKind::kInt64:
                return f(static_cast<int64_t>(number));
            case ArgumentKind::kUInt8:
                return f(static_cast<uint8_t>(number));
            case ArgumentKind::kUInt16:
                return f(static_cast<uint16_t>(number));
            case ArgumentKind::kUInt32:
                return f(static_cast<uint32_t>(number));
            case ArgumentKind::kUInt64:
                return f(static_cast<uint64_t>(number));
            case ArgumentKind::kFloat:
                return f(static_cast<float>(number));
            case ArgumentKind::kDouble:
                return f(static_cast<double>(number));
            case ArgumentKind::kLongDouble:
                return f(number);
            case ArgumentKind::kPointer:
                return f(pointer);
            case ArgumentKind::kCString:
                return f(text.data());  // the samples are literals: terminated
            default:
                // Takes kStringView, and would also take any kind added to the enum without a case
                // of its own, so a new numeric kind needs a case above or it is tested as text.
                return f(text);
        }
    }
};

Value Number(ArgumentKind kind, long double number) {
    return Value{kind, number, nullptr, {}};
}

const std::vector<Value>& Samples() {
    // Built on the first call and unchanged afterwards, so the references the grids hold stay
    // valid. The string views point at literals, which outlive it.
    static const std::vector<Value> samples = [] {
        using K = ArgumentKind;
        const long double inf = std::numeric_limits<long double>::infinity();
        const long double nan = std::numeric_limits<long double>::quiet_NaN();
        std::vector<Value> v;
        for (long double n : {0.0L, 1.0L}) {
            v.push_back(Number(K::kBool, n));
        }
        // '{' checks that braces in an argument are not read as format, and -23 is a byte outside
        // ASCII.
        for (int c : {int('a'), int('0'), int(' '), int('{'), -23, 127}) {
            v.push_back(Number(K::kChar, c));
        }
        for (long double n : {-128.0L, -1.0L, 0.0L, 127.0L}) {
            v.push_back(Number(K::kInt8, n));
        }
        for (long double n : {-32768.0L, 12345.0L}) {
            v.push_back(Number(K::kInt16, n));
        }
        // 0 and 65 also serve the character conversions: 0 yields a NUL inside the text, 65 an
        // 'A'.
        for (long double n : {static_cast<long double>(INT_MIN), -42.0L, 0.0L, 7.0L, 65.0L,
                              static_cast<long double>(INT_MAX)}) {
            v.push_back(Number(K::kInt32, n));
        }
        for (long double n : {static_cast<long double>(INT64_MIN), -1.0L, 123456789012345.0L}) {
            v.push_back(Number(K::kInt64, n));
        }
        v.push_back(Number(K::kUInt8, 255));
        v.push_back(Number(K::kUInt16, 65535));
        for (long double n : {0.0L, 10.0L, 4000000000.0L}) {
            v.push_back(Number(K::kUInt32, n));
        }
        // 9223372036854775808 is 2^63, one more than the largest int64_t, so a formatter that took
        // the value as signed would print a minus sign.
        for (long double n : {0.0L, 18446744073709551615.0L, 9223372036854775808.0L}) {
            v.push_back(Number(K::kUInt64, n));
        }
        // 1e-45 rounds to the smallest subnormal float, 3.4e38 lies just under the largest one,
        // and from 16777216 = 2^24 on, a float no longer holds every integer.
        for (long double n :
             {0.0L, -0.0L, 0.1L, 1.5L, 1e10L, 16777216.0L, 3.4e38L, 1e-45L, 1e-7L, inf, -nan}) {
            v.push_back(Number(K::kFloat, n));
        }
        // Several of these sit where {fmt}'s default text changes notation: 1e15 prints in full
        // and 1e16 as 1e+16, with 9.999999999999999e15 just below the switch; 1e-4 prints as
        // 0.0001 and 1e-5 as 1e-05.
        for (double n : {0.0,     -0.0,       0.1,      1.0,        2.5,    0.125,
                         100.0,   123456.789, 1e15,     1e16,       1.5e16, 9.999999999999999e15,
                         1e-4,    1e-5,       0.000123, 1.0 / 3,    1e100,  12345678.9,
                         DBL_MAX, DBL_MIN,    5e-324,   -987.654321}) {
            v.push_back(Number(K::kDouble, n));
        }
        for (long double n : {inf, -inf, nan, -nan}) {
            v.push_back(Number(K::kDouble, n));
        }
        // 1e4000, 1e-4000, LDBL_MAX and LDBL_TRUE_MIN lie outside the range of double, so a detour
        // through double would turn them into infinity or zero.
        for (long double n : {0.1L, 1.0L, 3.0L / 7, 1e16L, 1e-4000L, 1e4000L, LDBL_MAX,
                              LDBL_TRUE_MIN, -2.5L, inf, nan}) {
            v.push_back(Number(K::kLongDouble, n));
        }
        // Addresses made up from integers: they may be printed but not dereferenced.
        for (uintptr_t p : {uintptr_t(0), uintptr_t(0x1234), uintptr_t(0x7ffdeadbeef0)}) {
            v.push_back(Value{K::kPointer, 0, reinterpret_cast<const void*>(p), {}});
        }
        // Widths and precisions make these interesting: bytes and characters differ (the accented
        // sample has 11 characters in 13 bytes), two samples hold malformed or unfinished UTF-8,
        // and the last is longer than the widest field.
        for (const char* s : {"", "hello", "h\xC3\xA9llo w\xC3\xB6rld", "\xE6\x97\xA5\xE6\x9C\xAC",
                              "\xF0\x9F\x98\x80x", "\xFF\xFE", "ab\xE2\x82", "line\nfeed",
                              "a long string of text that goes on past every width"}) {
            v.push_back(Value{K::kCString, 0, nullptr, s});
            v.push_back(Value{K::kStringView, 0, nullptr, s});
        }
        return v;
    }();
    return samples;
}

template <typename T>
T Pick(std::mt19937& random, const std::vector<T>& from) {
    // `from` must not be empty, as the modulo would divide by zero. An entry listed twice is drawn
    // twice as often, which is how the grids favour leaving an option out: with {"", "", "1", "7",
    // "22"}, two fields in five have no width.
    return from[random() % from.size()];
}

// ---------------------------------------------------------------------------------------------
// `{}` formats.

#if LOGWELL_TEST_WITH_FMT
template <typename... Args>
std::optional<std::string> FmtText(const std::string& format, const Args&... arguments) {
    try {
        // fmt::runtime moves the check of the format from compile time to run time, where an
        // invalid one throws format_error; the grid's formats do not exist until then.
        return fmt::format(fmt::runtime(format), arguments...);
    } catch (const fmt::format_error&) {
        return std::nullopt;
    }
}

// Compares one call; returns whether the writer took it.
template <typename... Args>
bool SameAsFmt(const std::string& format, const Args&... arguments) {
    const std::optional<std::string> reference = FmtText(format, arguments...);
    const std::optional<std::string> deferred = Deferred(kSiteBraces, format, arguments...);
    // The comparison goes one way: a site the writer refuses passes here even if {fmt} accepts it,
    // so a caller that needs the site taken has to check the returned value.
    if (deferred.has_value()) {
        EXPECT_TRUE(reference.has_value()) << "accepted what {fmt} rejects: " << format;
        if (reference.has_value()) {
            EXPECT_EQ(*deferred, *reference) << format;
        }
    }
    // True means taken, not equal: a difference in the text is reported by the expectations above,
    // and the result stays true.
    return deferred.has_value();
}

TEST(BraceFormat, EveryFieldOfTheGridPrintsAsFmt) {
    // "0>" is a fill of zeros with an alignment, unlike the separate "0" option drawn below, and
    // "\xC3\xA9^" is a fill of one character in two bytes.
    const std::vector<std::string> fills = {"", "<", ">", "^", "*<", "*>", "*^", "\xC3\xA9^", "0>"};
    const std::vector<std::string> signs = {"", "", "+", "-", " "};
    const std::vector<std::string> widths = {"", "", "1", "7", "22"};
    const std::vector<std::string> precisions = {"", "", ".0", ".1", ".3", ".12", ".17", ".30"};
    const std::vector<std::string> types = {"",  "",  "d", "o", "x", "X", "b", "B", "c", "s",
                                            "p", "a", "A", "e", "E", "f", "F", "g", "G"};
    std::mt19937 random(24);
    size_t accepted = 0;
    size_t tried = 0;
    for (size_t sample = 0; sample < Samples().size(); ++sample) {
        const Value& value = Samples()[sample];
        for (int i = 0; i < 400; ++i) {
            // The pieces follow the order of the {fmt} grammar: fill and alignment, sign, '#',
            // '0', width, precision, type. Drawing "*<", "+", '#', "7", ".3" and "e" gives
            // <{:*<+#7.3e}>.
            const std::string options = Pick(random, fills) + Pick(random, signs) +
                                        (random() % 4 == 0 ? "#" : "") +
                                        (random() % 4 == 0 ? "0" : "") + Pick(random, widths) +
                                        Pick(random, precisions) + Pick(random, types);
            const std::string format = "<{:" + options + "}>";
            // Reproduce a failure from this trace rather than from the seed: C++ leaves open in
            // which order the operands of + above draw from `random`, so another compiler may
            // build other formats.
            SCOPED_TRACE("sample " + std::to_string(sample) + ": " + format);
            ++tried;
            accepted += value.Apply([&](const auto& v) { return SameAsFmt(format, v); }) ? 1 : 0;
        }
    }
    // Much of the grid is valid and taken; most of the rest {fmt} rejects.
    EXPECT_GT(accepted, tried / 5);
}

TEST(BraceFormat, CallsUsersWritePrintAsFmt) {
    EXPECT_TRUE(SameAsFmt("{} apples and {}", 42, "pears"));
    // Argument 1 is printed first and then once more, so the formatter cannot simply consume the
    // record from front to back.
    EXPECT_TRUE(SameAsFmt("{1} before {0}, {1} again", std::string_view("a"), 2.5));
    EXPECT_TRUE(SameAsFmt("{{literal}} {} }}", true));
    // The zeros fill up to the whole width, so 3.14159 becomes 0003.142; centring -17 in 7 columns
    // leaves 4 spaces, two on each side.
    EXPECT_TRUE(SameAsFmt("x={:08.3f} y={:+e} z={:>10}|{:<6}|{:^7}|", 3.14159, -0.000123, 'c',
                          std::string("left"), -17));
    EXPECT_TRUE(
        SameAsFmt("{:#x} {:#o} {:#b} {:X} {:c}", 255u, 8, int8_t(5), uint64_t(1) << 63, 65));
    EXPECT_TRUE(SameAsFmt("{} {} {} {}", 0.1f, 1e16, 1e15, 1e-5));
    // Zeros in each notation: negative zero keeps its sign, as in -0.000000e+00 and -0, and '#'
    // keeps the point that a precision of 0 would drop.
    EXPECT_TRUE(
        SameAsFmt("{:.0e} {:e} {:.0} {:#.0e} {:g} {:.0f}", 0.0, -0.0, 0.0f, 0.0, 0.0, -0.0));
    EXPECT_TRUE(SameAsFmt("{} {:p} {}", static_cast<const void*>(nullptr),
                          static_cast<const void*>(&errno), nullptr));
    // Precision cuts the text, giving "tru" and "abcde". Width counts columns rather than bytes:
    // the two wide characters take 6 bytes but 4 columns, so 12 columns leave 8 stars, four on
    // each side.
    EXPECT_TRUE(SameAsFmt("{:.3} {:.5s}|{:*^12}|", "truncated", std::string_view("abcdefgh"),
                          "\xE6\x97\xA5\xE6\x9C\xAC"));
    EXPECT_TRUE(SameAsFmt("no fields at all"));
    EXPECT_TRUE(SameAsFmt("{}{}{}{}{}{}{}{}", 1, 2u, 3L, 4UL, 5LL, 6ULL, short(7), uint16_t(8)));
}

TEST(BraceFormat, WhatFmtRejectsOrPrintsOtherwiseIsLeftToTheClient) {
    // Rejected by {fmt}, or not printed here as {fmt} prints it.
    for (const char* format :
         {"{",      "}",        "{:",        "{0",    "{} {}", "{1}",   "{0} {}", "{} {0}",
          "{name}", "{:{}}",    "{:.{}}",    "{:L}",  "{:?}",  "{:p}",  "{:.}",   "{:d}",
          "{:+}",   "{:99999}", "{:.99999}", "{: s}", "{:x",   "{:{<5}"}) {
        SCOPED_TRACE(format);
        // The argument is a C string throughout, so some entries fail on syntax ("{", "{0"), some
        // on the argument they ask for ("{1}", "{} {}"), and others, such as "{:d}" and "{:+}",
        // because the option does not suit a string.
        EXPECT_FALSE(Deferred(kSiteBraces, format, "text").has_value());
    }
    EXPECT_FALSE(Deferred(kSiteBraces, "{:+}", 5u).has_value());    // sign of an unsigned
    EXPECT_FALSE(Deferred(kSiteBraces, "{:.2}", 5).has_value());    // precision of an integer
    EXPECT_FALSE(Deferred(kSiteBraces, "{:+c}", 'x').has_value());  // sign of a character
    EXPECT_FALSE(Deferred(kSiteBraces, "{:x}", 1.5).has_value());   // integer type of a float
    EXPECT_FALSE(Deferred(kSiteBraces, "{:\xC3\xA9<05}", 5).has_value());  // '0' of a wide fill
}
#endif

// Literal results, which hold whether or not {fmt} is there to compare with.
TEST(BraceFormat, PrintsTheTextsOfTheSyntax) {
    // A refused site gives an empty optional, which equals no text, so these lines check
    // acceptance as well as the result.
    EXPECT_EQ(Deferred(kSiteBraces, "{} {} {}", 42, -1.5, "pears"), "42 -1.5 pears");
    EXPECT_EQ(Deferred(kSiteBraces, "{:>8.3f}|{:<5}|{:#x}", 3.14159, true, 255),
              "   3.142|true |0xff");
    // The width includes the sign and the zeros go behind it: -42 in 6 columns is a minus, three
    // zeros and 42.
    EXPECT_EQ(Deferred(kSiteBraces, "{:06}|{:+}|{}", -42, 7, 1e16), "-00042|+7|1e+16");
    // Without an alignment, infinity is padded on the right like text, "inf" and two spaces,
    // whereas finite numbers go to the right of their field.
    EXPECT_EQ(Deferred(kSiteBraces, "{}|{:5}|", 0.1f, std::numeric_limits<double>::infinity()),
              "0.1|inf  |");
}

// ---------------------------------------------------------------------------------------------
// printf formats.

// The value as printf takes it from a variadic call.
template <typename T>
auto Promoted(const T& value) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_integral_v<T> && sizeof(T) < sizeof(int)) {
        // bool, char and the 8- and 16-bit integers arrive as int, as C's default argument
        // promotions have it.
        return static_cast<int>(value);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        // "%s" of a string view is refused, but SameAsPrintf is instantiated for every kind Apply
        // passes, so this type must compile as an argument of snprintf too.
        return value.data();
    } else {
        // The deduced return type turns an array such as "pears" into a const char*.
        return value;
    }
}

template <typename... Args>
bool SameAsPrintf(const std::string& format, const Args&... arguments) {
    // The writer has to be asked first. {fmt} throws on a format that does not match its
    // arguments, but for snprintf it is undefined behaviour: "%s" with an int would read from a
    // wild address. Only accepted sites may reach the call below.
    const std::optional<std::string> deferred = Deferred(kSitePrintf, format, arguments...);
    if (deferred.has_value()) {
        std::vector<char> reference(8192);
        const int length =
            snprintf(reference.data(), reference.size(), format.c_str(), Promoted(arguments)...);
        // Built from the returned length rather than up to the first NUL, because "%c" of 0 puts a
        // NUL inside the text. This relies on the text fitting in `reference`, which is as large
        // as the buffer in Deferred.
        EXPECT_EQ(*deferred, std::string(reference.data(), static_cast<size_t>(length))) << format;
    }
    return deferred.has_value();
}

TEST(PrintfFormat, EveryConversionOfTheGridPrintsAsSnprintf) {
    const std::vector<std::string> widths = {"", "", "1", "8", "25"};
    const std::vector<std::string> precisions = {"", "", ".", ".0", ".1", ".5", ".17", ".30"};
    // The empty modifier fills three of the eleven entries, since most of the others suit just a
    // few conversions and kinds.
    const std::vector<std::string> lengths = {"", "", "", "hh", "h", "l", "ll", "j", "z", "t", "L"};
    const std::vector<std::string> conversions = {"d", "i", "o", "u", "x", "X", "c", "s", "p",
                                                  "f", "F", "e", "E", "g", "G", "a", "A"};
    std::mt19937 random(25);
    size_t accepted = 0;
    size_t tried = 0;
    for (size_t sample = 0; sample < Samples().size(); ++sample) {
        const Value& value = Samples()[sample];
        for (int i = 0; i < 600; ++i) {
            std::string flags;
            // Each flag has one chance in four, independently, so pairs in which C lets one
            // override the other also occur: '-' beats '0', and '+' beats the space.
            for (char flag : std::string("-+ #0")) {
                if (random() % 4 == 0) {
                    flags += flag;
                }
            }
            const std::string format = "<%" + flags + Pick(random, widths) +
                                       Pick(random, precisions) + Pick(random, lengths) +
                                       Pick(random, conversions) + ">";
            SCOPED_TRACE("sample " + std::to_string(sample) + ": " + format);
            ++tried;
            accepted += value.Apply([&](const auto& v) { return SameAsPrintf(format, v); }) ? 1 : 0;
        }
    }
    // As in the {fmt} grid, this keeps a writer that refuses nearly everything from passing: 100
    // samples make 60000 tries, and more than 6000 must be taken. The bound is lower because many
    // random combinations of flag, modifier and conversion are undefined in C.
    EXPECT_GT(accepted, tried / 10);
}

TEST(PrintfFormat, CallsUsersWritePrintAsSnprintf) {
    EXPECT_TRUE(SameAsPrintf("%d apples and %s", 42, "pears"));
    EXPECT_TRUE(SameAsPrintf("%5.2f%% done, %-8s|%08.3e|%+d", 99.5, "ok", -1234.5678, 3));
    // "%hhu" and "%hd" narrow the int they are given: 300 prints as 300 - 256 = 44, and 70000 as
    // 70000 - 65536 = 4464.
    EXPECT_TRUE(SameAsPrintf("%zu %lld %llu %ld %hhu %hd", size_t(7), -5LL, 5ULL, -6L,
                             uint32_t(300), int32_t(70000)));
    // The same 32 bits are read with the other sign: -1 prints as 4294967295, and 4000000000 as
    // -294967296.
    EXPECT_TRUE(SameAsPrintf("%u %d %x", -1, 4000000000u, -1));  // the other signedness
    EXPECT_TRUE(SameAsPrintf("%c%c%c", 'o', 107, true));
    // C leaves the text of a pointer to the implementation, null included, so the platform's own
    // snprintf sets the expectation here.
    EXPECT_TRUE(SameAsPrintf("%p %p %10p|%-16p|", static_cast<void*>(nullptr), &errno,
                             static_cast<const void*>(nullptr), &errno));
    EXPECT_TRUE(SameAsPrintf("%s|%10s|%-10s|", static_cast<const char*>(nullptr),
                             static_cast<const char*>(nullptr), "x"));
    EXPECT_TRUE(SameAsPrintf("%Lf %Lg %La %.3Le", 1e4000L, 0.1L, 1.0L, LDBL_TRUE_MIN));
    // '#' changes what is dropped: 2.0 prints as "2.", and "%#g" keeps its trailing zeros. A zero
    // gets no 0x prefix, while "%#.0o" of 0 still prints one 0.
    EXPECT_TRUE(SameAsPrintf("%#.0f %#g %#.0e %#a %#x %#o %#.0o", 2.0, 1.0, 3.0, 1.0, 0u, 8, 0));
    // Exact ties go to the even digit: 0, 2, 2 and 0.2.
    EXPECT_TRUE(SameAsPrintf("%.0f %.0f %.0f %.1f", 0.5, 1.5, 2.5, 0.25));
    EXPECT_TRUE(SameAsPrintf("%f %e %g %a", -NAN, INFINITY, -INFINITY, NAN));
    // Digits beyond the 17th must come from the exact binary value, not be filled with zeros: 0.1
    // ends in 05551115123126 at 30 decimals.
    EXPECT_TRUE(SameAsPrintf("%.30f %.17g", 0.1, 1.0 / 3));
}

TEST(PrintfFormat, WhatCDoesNotDefineOrThisFormatterDoesNotPrintIsLeftToTheClient) {
    for (const char* format :
         {"%*d", "%.*d", "%1$d", "%'d", "%n",   "%m",   "%ls",  "%lc", "%Ld",   "%qd",
          "%5%", "%",    "%#d",  "%+s", "%05s", "%.3c", "%.2p", "%+p", "%d %d", "%y"}) {
        SCOPED_TRACE(format);
        // Each format meets a single int, so "%d %d" fails for want of a second argument, and the
        // others on the conversion, flag, precision or modifier itself.
        EXPECT_FALSE(Deferred(kSitePrintf, format, 1).has_value());
    }
    EXPECT_FALSE(Deferred(kSitePrintf, "%d", int64_t(1)).has_value());  // a long for an int
    EXPECT_FALSE(Deferred(kSitePrintf, "%ld", 1).has_value());          // an int for a long
    EXPECT_FALSE(Deferred(kSitePrintf, "%f", 1.0L).has_value());        // long double
    EXPECT_FALSE(Deferred(kSitePrintf, "%Lf", 1.0).has_value());
    EXPECT_FALSE(Deferred(kSitePrintf, "%s", std::string_view("x")).has_value());
    EXPECT_FALSE(Deferred(kSitePrintf, "%.3s", "abcdef").has_value());  // may not be terminated
    EXPECT_FALSE(Deferred(kSitePrintf, "%d", 1.5).has_value());
    // A C string is recorded as its characters, not its address, so the record holds nothing "%p"
    // could print.
    EXPECT_FALSE(Deferred(kSitePrintf, "%p", "text").has_value());
}

TEST(PrintfFormat, PrintsTheTextsOfTheSyntax) {
    EXPECT_EQ(Deferred(kSitePrintf, "%d apples and %s", 42, "pears"), "42 apples and pears");
    // 2.25 is exact in binary, hence a tie, and rounds to the even 2.2.
    EXPECT_EQ(Deferred(kSitePrintf, "[%5.1f|%-4x|%03d|%s]", 2.25, 255u, 7,
                       static_cast<const char*>(nullptr)),
              "[  2.2|ff  |007|(null)]");
}

// ---------------------------------------------------------------------------------------------
// Records that are cut, damaged or bigger than the room.

TEST(FormatArguments, ACutStringEndsTheTextAndSaysSo) {
    // Longer than any block: 52 long doubles of 10 bytes, 520 in all, are already too many for
    // one.
    const std::string longText(600, 'x');
    for (uint8_t syntax : {kSiteBraces, kSitePrintf}) {
        // The field is as wide as the full string, so if the formatter padded a cut string, the
        // missing part would show as spaces.
        const char* format =
            syntax == kSiteBraces ? "n={} s=[{:<600}] after {}" : "n=%d s=[%-600s] after %d";
        const SiteFormat site = {syntax, format, strlen(format),
                                 kArgumentKinds<int, const char*, int>, 3};
        ASSERT_TRUE(CanFormatArguments(site));
        char block[kMaxArgumentBytes];
        const EncodedArguments encoded =
            EncodeArguments(block, sizeof block, 7, longText.c_str(), 8);
        ASSERT_TRUE(encoded.cut);
        std::vector<uint8_t> record(block, block + encoded.length);
        char out[1024];
        bool ok = false;
        bool cut = false;
        const size_t length =
            FormatArguments(site, record.data(), record.size(), out, sizeof out, &ok, &cut);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(cut);
        // The kept bytes of the string, without its padding or anything after it.
        const size_t kept = encoded.length - 4 - 2;
        EXPECT_EQ(std::string(out, length), "n=7 s=[" + std::string(kept, 'x'));
    }
}

TEST(FormatArguments, DamagedOrShortRecordsAreReportedAndNeverOverread) {
    const char* format = "{} {} {}";
    const SiteFormat site = {kSiteBraces, format, strlen(format),
                             kArgumentKinds<int, std::string_view, double>, 3};
    char block[kMaxArgumentBytes];
    const EncodedArguments encoded =
        EncodeArguments(block, sizeof block, 5, std::string_view("abc"), 2.5);
    // 17 bytes: 4 for the int, 2 + 3 for the string and its header, 8 for the double.
    const std::vector<uint8_t> whole(block, block + encoded.length);
    char out[256];
    bool ok = false;
    EXPECT_EQ(
        std::string(out, FormatArguments(site, whole.data(), whole.size(), out, sizeof out, &ok)),
        "5 abc 2.5");
    EXPECT_TRUE(ok);
    // Every shorter record, and one with a byte more.
    for (size_t length = 0; length < whole.size(); ++length) {
        // A fresh vector for each length, so that the end of the data is also the end of the
        // allocation's contents.
        std::vector<uint8_t> shorter(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        FormatArguments(site, shorter.data(), shorter.size(), out, sizeof out, &ok);
        EXPECT_FALSE(ok) << length;
    }
    std::vector<uint8_t> longer = whole;
    // Bytes left over after the last argument count as damage, so a record must be used up
    // exactly.
    longer.push_back(0);
    FormatArguments(site, longer.data(), longer.size(), out, sizeof out, &ok);
    EXPECT_FALSE(ok);
    // A string header that claims more than there is, a null string view, a cut in the middle.
    for (uint16_t header : {uint16_t(200), kArgumentNullString, uint16_t(1 | kArgumentStringCut)}) {
        std::vector<uint8_t> bad = whole;
        // The header starts at offset 4, behind the int. Of the record, 11 bytes follow it, so a
        // claim of 200 runs past the end; and a cut string must be the last thing in its record,
        // yet with 1 byte kept, 10 more follow.
        memcpy(bad.data() + 4, &header, sizeof header);
        FormatArguments(site, bad.data(), bad.size(), out, sizeof out, &ok);
        EXPECT_FALSE(ok) << header;
    }
    // Kinds it does not know, and a boolean that is neither 0 nor 1.
    const uint8_t unknown[] = {0, 99};
    for (uint8_t kind : unknown) {
        const SiteFormat odd = {kSiteBraces, "{}", 2, &kind, 1};
        EXPECT_FALSE(CanFormatArguments(odd));
        // Called although the site was refused, to check that FormatArguments rejects an unknown
        // kind by itself instead of relying on the earlier check.
        FormatArguments(odd, whole.data(), 1, out, sizeof out, &ok);
        EXPECT_FALSE(ok);
    }
    const uint8_t two = 2;
    const SiteFormat boolean = {kSiteBraces, "{}", 2, kArgumentKinds<bool>, 1};
    FormatArguments(boolean, &two, 1, out, sizeof out, &ok);
    EXPECT_FALSE(ok);
    // A null C string has no `{}` text: the client formats such a call.
    const SiteFormat cString = {kSiteBraces, "{}", 2, kArgumentKinds<const char*>, 1};
    const EncodedArguments null =
        EncodeArguments(block, sizeof block, static_cast<const char*>(nullptr));
    // The encoder flags the null for its caller, because whether it can be printed depends on the
    // syntax: the printf tests expect "(null)" for the same argument.
    EXPECT_TRUE(null.nullString);
    FormatArguments(cString, reinterpret_cast<const uint8_t*>(block), null.length, out, sizeof out,
                    &ok);
    EXPECT_FALSE(ok);
}

TEST(FormatArguments, WritesOnlyItsCapacityAndCountsTheWhole) {
    const char* format = "%s and %d more";
    const SiteFormat site = {kSitePrintf, format, strlen(format), kArgumentKinds<const char*, int>,
                             2};
    char block[kMaxArgumentBytes];
    const EncodedArguments encoded = EncodeArguments(block, sizeof block, "twelve chars", 345);
    const std::string whole = "twelve chars and 345 more";
    // The text has 25 bytes, so the last two capacities are one too few and an exact fit.
    for (size_t capacity : {size_t(0), size_t(1), size_t(5), whole.size() - 1, whole.size()}) {
        // The 8 extra bytes stay outside the capacity passed on, and any write past it would
        // change their '#'.
        std::vector<char> out(capacity + 8, '#');
        bool ok = false;
        const size_t length = FormatArguments(site, reinterpret_cast<const uint8_t*>(block),
                                              encoded.length, out.data(), capacity, &ok);
        // Running out of room is not an error: `ok` tells whether the record was sound, and the
        // returned length, 25 at every capacity, tells the caller how much was needed.
        EXPECT_TRUE(ok);
        EXPECT_EQ(length, whole.size());
        EXPECT_EQ(std::string(out.data(), capacity), whole.substr(0, capacity));
        // At the exact fit this also shows that no terminating NUL is written, so callers must go
        // by the length.
        EXPECT_EQ(std::string(out.data() + capacity, 8), "########");
    }
}

}  // namespace
}  // namespace ox::logwell
