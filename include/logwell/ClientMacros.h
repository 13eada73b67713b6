// ClientMacros: the logging macros of the client helper (logwell/Client.h includes it), and what
// their `{}` forms call before logwell/Format.h is included.
#ifndef LOGWELL_CLIENTMACROS_H
#define LOGWELL_CLIENTMACROS_H

#include <string_view>

#include "logwell/CallSite.h"
#include "logwell/Level.h"

namespace ox {
namespace logwell {

class Client;

namespace client_detail {

template <typename... Args>
struct DependentFalse {
    static constexpr bool value = false;
};

// What the macros call before Format.h is included: a message without arguments is logged as it
// is; one with arguments stops the compiler with a message that says what to include.
inline LogResult FormatWithoutArguments(const Client& client, const Site& site,
                                        std::string_view message) noexcept;

template <typename Arg, typename... Args>
LogResult FormatWithoutArguments(const Client&, const Site&, std::string_view, Arg&&,
                                 Args&&...) noexcept {
    static_assert(DependentFalse<Arg, Args...>::value,
                  "Logwell: `{}` formatting needs {fmt} or std::format: #include "
                  "<logwell/Format.h> (or include <fmt/format.h> before <logwell/Client.h>) and "
                  "link {fmt}; or use the printf form LOGWELL_LOGF");
    return LogResult::kFormatError;
}

}  // namespace client_detail
}  // namespace logwell
}  // namespace ox

// Macros that log at a level, with the source location, and evaluate nothing of a filtered
// message but the client. LOGWELL_TRACE(...) to LOGWELL_FATAL(...) use DefaultClient() and no tag
// (LOGWELL_WARN is LOGWELL_WARNING); LOGWELL_LOG(LEVEL, TAG, ...) takes a level name (kTrace ..
// kFatal) and a tag (or nullptr); the _TO forms log through the Client they are given (evaluated up
// to twice: give a name); the _HERE forms always write the source location. The message is a
// text, or with Format.h a `{}` format and its arguments (checked at compile time); the LOGF forms
// take a printf format and its arguments.
#ifndef LOGWELL_SOURCE_LOCATIONS
#define LOGWELL_SOURCE_LOCATIONS 0
#endif

// What the `{}` forms call, and how they pass the format: Format.h changes both.
#define LOGWELL_FORMAT_FUNCTION_ ::ox::logwell::client_detail::FormatWithoutArguments
#define LOGWELL_FORMAT_ARGUMENTS_(...) __VA_ARGS__

#define LOGWELL_SITE_(level, tag, locate)                                     \
    ::ox::logwell::Site(::ox::logwell::Level::level, tag, __FILE__, __LINE__, \
                        (locate) || LOGWELL_SOURCE_LOCATIONS != 0, LOGWELL_SITE_SLOT_())
#define LOGWELL_LOG_AT_(client, level, tag, locate, ...)                         \
    ((client).Enabled(::ox::logwell::Level::level)                               \
         ? LOGWELL_FORMAT_FUNCTION_((client), LOGWELL_SITE_(level, tag, locate), \
                                    LOGWELL_FORMAT_ARGUMENTS_(__VA_ARGS__))      \
         : ::ox::logwell::LogResult::kFiltered)
// The format is checked against the arguments as Writef's is, by a call that never runs.
#define LOGWELL_LOGF_AT_(client, level, tag, locate, ...)                                       \
    ((client).Enabled(::ox::logwell::Level::level)                                              \
         ? ((false ? (void)::ox::logwell::client_detail::CheckPrintf(__VA_ARGS__) : (void)0),   \
            ::ox::logwell::client_detail::PrintfAt((client), LOGWELL_SITE_(level, tag, locate), \
                                                   __VA_ARGS__))                                \
         : ::ox::logwell::LogResult::kFiltered)

#define LOGWELL_LOG_TO(client, level, tag, ...) \
    LOGWELL_LOG_AT_(client, level, tag, false, __VA_ARGS__)
#define LOGWELL_LOGF_TO(client, level, tag, ...) \
    LOGWELL_LOGF_AT_(client, level, tag, false, __VA_ARGS__)
#define LOGWELL_LOG_HERE_TO(client, level, tag, ...) \
    LOGWELL_LOG_AT_(client, level, tag, true, __VA_ARGS__)
#define LOGWELL_LOGF_HERE_TO(client, level, tag, ...) \
    LOGWELL_LOGF_AT_(client, level, tag, true, __VA_ARGS__)
#define LOGWELL_LOG(level, tag, ...) \
    LOGWELL_LOG_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_LOGF(level, tag, ...) \
    LOGWELL_LOGF_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_LOG_HERE(level, tag, ...) \
    LOGWELL_LOG_HERE_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_LOGF_HERE(level, tag, ...) \
    LOGWELL_LOGF_HERE_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_TRACE(...) LOGWELL_LOG(kTrace, nullptr, __VA_ARGS__)
#define LOGWELL_DEBUG(...) LOGWELL_LOG(kDebug, nullptr, __VA_ARGS__)
#define LOGWELL_INFO(...) LOGWELL_LOG(kInfo, nullptr, __VA_ARGS__)
#define LOGWELL_WARNING(...) LOGWELL_LOG(kWarning, nullptr, __VA_ARGS__)
#define LOGWELL_WARN(...) LOGWELL_LOG(kWarning, nullptr, __VA_ARGS__)
#define LOGWELL_ERROR(...) LOGWELL_LOG(kError, nullptr, __VA_ARGS__)
#define LOGWELL_FATAL(...) LOGWELL_LOG(kFatal, nullptr, __VA_ARGS__)

#endif
