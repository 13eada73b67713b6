// Format: `{}` formatting for the client helper, through {fmt} or the standard library's
// std::format. The program opts in: it includes this header (or includes <fmt/format.h> before
// logwell/Client.h, or defines LOGWELL_WITH_FMT), and links {fmt} as it would for any other use of
// it (or defines FMT_HEADER_ONLY). {fmt} is taken when it was included before, when
// LOGWELL_WITH_FMT is defined, or when it is installed and the standard library has no
// std::format; LOGWELL_WITH_STD_FORMAT chooses std::format. The library itself never depends on
// either.
//
// The message is formatted straight into the block, at most as much of it as the block can hold;
// the escapes and the UTF-8-safe cut are then made there in place (MessageText.h), so a message
// that fits is written once and nothing is allocated for it. A longer one, with an engine that
// takes records, is formatted again into a buffer of its length (up to kMaxLongMessageBytes) and
// sent in pieces. Arguments that fail to format give kFormatError; nothing throws.
//
// The macros check the format against the arguments at compile time: through std::format_string
// or fmt::format_string where the compiler evaluates them at compile time (C++20), and under
// C++17 with {fmt} by passing the format as FMT_STRING, so a wrong field or a wrong count of
// arguments does not compile. A format known only at run time goes through Format() with
// fmt::runtime(text) (or std::runtime_format), not through the macros.
#ifndef LOGWELL_FORMAT_H
#define LOGWELL_FORMAT_H

// Below C++17 the compiler says this and nothing else about the helper.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Logwell's C++ helper needs C++17 or later: compile with -std=c++17 (or newer)"
#else

#include <stddef.h>

#include <utility>
#if __has_include(<version>)
#include <version>
#endif

#if !defined(LOGWELL_WITH_STD_FORMAT) && !defined(LOGWELL_WITH_FMT)
#if defined(FMT_VERSION)
#define LOGWELL_WITH_FMT 1
#elif defined(__cpp_lib_format) && __cpp_lib_format >= 202106L
#define LOGWELL_WITH_STD_FORMAT 1
#elif __has_include(<fmt/format.h>)
#define LOGWELL_WITH_FMT 1
#else
#error "logwell/Format.h needs {fmt} (<fmt/format.h>) or a standard library with std::format"
#endif
#endif

#if defined(LOGWELL_WITH_STD_FORMAT)
#include <format>
#else
#include <fmt/format.h>
#endif

#include "logwell/Client.h"

namespace ox {
namespace logwell {

#if defined(LOGWELL_WITH_STD_FORMAT)
template <typename... Args>
using FormatString = std::format_string<Args...>;
#else
template <typename... Args>
using FormatString = fmt::format_string<Args...>;
#endif

namespace format_detail {

// Formats into out, writing at most limit bytes; returns the length of the whole result.
template <typename... Args>
size_t FormatTo(char* out, size_t limit, FormatString<Args...> format, Args&&... arguments) {
#if defined(LOGWELL_WITH_STD_FORMAT)
    const auto result = std::format_to_n(out, static_cast<ptrdiff_t>(limit), format,
                                         std::forward<Args>(arguments)...);
    return result.size > 0 ? static_cast<size_t>(result.size) : 0;
#else
    return fmt::format_to_n(out, limit, format, std::forward<Args>(arguments)...).size;
#endif
}

// Formats on the calling thread, straight into the block. The threshold is the caller's to check.
template <typename Arg, typename... Args>
LogResult FormatOnClient(const Client& client, const Site& site, FormatString<Arg, Args...> format,
                         Arg&& argument, Args&&... arguments) noexcept {
    return client.Emit(&site, [&](char* out, size_t capacity) noexcept -> ptrdiff_t {
        try {
            return static_cast<ptrdiff_t>(format_detail::FormatTo<Arg, Args...>(
                out, capacity - 1, format, std::forward<Arg>(argument),
                std::forward<Args>(arguments)...));
        } catch (...) {
            return -1;
        }
    });
}

// The text of a checked format: std::format_string gives it (get()) where the library has
// __cpp_lib_format 202207 or later; without it the caller formats every call.
#if defined(LOGWELL_WITH_STD_FORMAT)
#if defined(__cpp_lib_format) && __cpp_lib_format >= 202207L
#define LOGWELL_FORMAT_STRING_TEXT_ 1
template <typename... Args>
std::string_view FormatText(const FormatString<Args...>& format) noexcept {
    return format.get();
}
#endif
#else
#define LOGWELL_FORMAT_STRING_TEXT_ 1
template <typename... Args>
std::string_view FormatText(const FormatString<Args...>& format) noexcept {
    const fmt::string_view text = format;
    return std::string_view(text.data(), text.size());
}
#endif

}  // namespace format_detail

// Logs the `{}` format with its arguments at site's level, with its mark, tag and location, on the
// calling thread.
template <typename Arg, typename... Args>
LogResult Format(const Client& client, const Site& site, FormatString<Arg, Args...> format,
                 Arg&& argument, Args&&... arguments) noexcept {
    if (!client.Enabled(site.level)) {
        return LogResult::kFiltered;
    }
    return format_detail::FormatOnClient<Arg, Args...>(
        client, site, format, std::forward<Arg>(argument), std::forward<Args>(arguments)...);
}

namespace client_detail {

// What the macros' `{}` forms call once the threshold has passed: a lone message as it is, and a
// format with its arguments behind the FixedFormat of the format as written (ClientDeferred.h),
// whose calls the writer may format when the format is a constant array.
inline LogResult FormatAt(const Client& client, const Site& site,
                          std::string_view message) noexcept {
    return client.Write(site, message);
}

template <size_t kFixed, typename Arg, typename... Args>
LogResult FormatAt(const Client& client, const Site& site, FixedFormat<kFixed>,
                   FormatString<Arg, Args...> format, Arg&& argument,
                   Args&&... arguments) noexcept {
#if defined(LOGWELL_FORMAT_STRING_TEXT_)
    if constexpr (kFixed > 0) {
        // The checked format is the whole array (it is when it holds no NUL before its end).
        const std::string_view text = format_detail::FormatText<Arg, Args...>(format);
        LogResult result;
        if (text.size() == kFixed - 1 && client.TryDeferred(&result, site, kSiteBraces, text.data(),
                                                            text.size(), argument, arguments...)) {
            return result;
        }
    }
#endif
    return format_detail::FormatOnClient<Arg, Args...>(
        client, site, format, std::forward<Arg>(argument), std::forward<Args>(arguments)...);
}

}  // namespace client_detail

}  // namespace logwell
}  // namespace ox

// The macros' `{}` forms call FormatAt above.
#undef LOGWELL_FORMAT_FUNCTION_
#define LOGWELL_FORMAT_FUNCTION_ ::ox::logwell::client_detail::FormatAt

// The macros pass the format of a call with arguments behind the FixedFormat of the format as
// written (decltype of it: the format is not evaluated), and, under C++17 with {fmt}, as
// FMT_STRING, which has {fmt} check it at compile time (C++20 checks any format_string so); a lone
// message is logged as text.
#define LOGWELL_FORMAT_FIXED_(format)          \
    ::ox::logwell::client_detail::FixedFormat< \
        ::ox::logwell::client_detail::kFixedFormatBytes<decltype((format))>>()
#if defined(LOGWELL_WITH_FMT) && !defined(FMT_HAS_CONSTEVAL)
#define LOGWELL_FORMAT_MANY_(format, ...) \
    LOGWELL_FORMAT_FIXED_(format), FMT_STRING(format), __VA_ARGS__
#else
#define LOGWELL_FORMAT_MANY_(format, ...) LOGWELL_FORMAT_FIXED_(format), format, __VA_ARGS__
#endif
#define LOGWELL_FORMAT_ONE_(message) message
#undef LOGWELL_FORMAT_ARGUMENTS_
#if __cplusplus >= 202002L
// Any number of arguments.
#define LOGWELL_FORMAT_SPLIT_(format, ...) \
    __VA_OPT__(LOGWELL_FORMAT_FIXED_(format), ) format __VA_OPT__(, __VA_ARGS__)
#define LOGWELL_FORMAT_ARGUMENTS_(...) LOGWELL_FORMAT_SPLIT_(__VA_ARGS__)
#else
// Up to 63 arguments: LOGWELL_FORMAT_ARITY_ names the macro for a call of one argument (a lone
// message) or of more.
#define LOGWELL_FORMAT_ARITY_(...)                                                              \
    LOGWELL_FORMAT_PICK_(                                                                       \
        __VA_ARGS__, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_,          \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, LOGWELL_FORMAT_MANY_, \
        LOGWELL_FORMAT_ONE_, unused)
#define LOGWELL_FORMAT_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15,     \
                             _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, \
                             _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, \
                             _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, \
                             _58, _59, _60, _61, _62, _63, _64, which, ...)                        \
    which
#define LOGWELL_FORMAT_ARGUMENTS_(...) LOGWELL_FORMAT_ARITY_(__VA_ARGS__)(__VA_ARGS__)
#endif

#endif  // C++17

#endif
