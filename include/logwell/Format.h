// Format: `{}` formatting for the client helper, through {fmt} or the standard library's
// std::format. The program opts in: it includes this header (or includes <fmt/format.h> before
// logwell/Client.h, or defines LOGWELL_WITH_FMT), and links {fmt} as it would for any other use of
// it (or defines FMT_HEADER_ONLY). {fmt} is taken when it was included before, when
// LOGWELL_WITH_FMT is defined, or when it is installed and the standard library has no
// std::format; LOGWELL_WITH_STD_FORMAT chooses std::format. The library itself never depends on
// either.
//
// The message is formatted straight into the block, at most as much of it as the block can hold;
// the escapes and the UTF-8-safe cut are then made there in place (MessageText.h), so the text is
// written once and nothing is allocated for the block. Arguments that fail to format give
// kFormatError; nothing throws.
#ifndef LOGWELL_FORMAT_H
#define LOGWELL_FORMAT_H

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

}  // namespace format_detail

// Logs the `{}` format with its arguments at site's level, with its mark, tag and location.
template <typename Arg, typename... Args>
LogResult Format(const Client& client, const Site& site, FormatString<Arg, Args...> format,
                 Arg&& argument, Args&&... arguments) noexcept {
    if (!client.Enabled(site.level)) {
        return LogResult::kFiltered;
    }
    return client.Compose(&site, [&](char* out, size_t capacity, MessageFit* fit) noexcept {
        try {
            const size_t total = format_detail::FormatTo<Arg, Args...>(
                out, capacity - 1, format, std::forward<Arg>(argument),
                std::forward<Args>(arguments)...);
            *fit = total < capacity ? FitMessageTextInPlace(out, capacity, total, false)
                                    : FitMessageTextInPlace(out, capacity, capacity - 1, true);
            return true;
        } catch (...) {
            return false;
        }
    });
}

}  // namespace logwell
}  // namespace ox

#endif
