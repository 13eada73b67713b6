// ClientDeferred: the helper's calls whose arguments the writer formats. With an engine that
// formats argument records (ILogwell3, a site registered with kSiteFormatsArguments), a `{}` or
// printf macro call copies its arguments into the block (logwell/Arguments.h) and submits them as
// a record of its site; the writer formats them later with the site's format, into the same bytes
// that the caller's {fmt} or printf would have written. Every other call is formatted on the
// calling thread, as with an older engine:
//
// - an engine without argument records, a site the engine's formatter refused (it answers
//   without kSiteFormatsArguments), a site whose slot belongs to another copy of the library;
// - a format that is not a constant array (a string literal or a `const char[]`): a pointer or a
//   char buffer may hold another format at the next call; and a call whose format is not the one
//   the site was registered with (a function that passes its caller's format on);
// - arguments without a kind (classes other than std::string and std::string_view, enumerations,
//   wide strings);
// - a `{}` call with a null C string ({fmt} reports the error: format-error);
// - a call whose strings do not fit in one block with the other arguments: the caller formats it
//   and a long message goes whole in several lines, as it would without deferral;
// - a printf call with floating-point arguments while the thread's locale writes another decimal
//   point than '.' (the writer always writes '.').
//
// The engine copies the site's format, tag and file at registration and the record holds the
// arguments' bytes (strings copied by value), so nothing a record needs lives in the code that
// logged it: a library unloaded while its records are queued still has its lines written whole.
// Nothing here allocates (but the site's first registration, in the engine) or throws.
#ifndef LOGWELL_CLIENTDEFERRED_H
#define LOGWELL_CLIENTDEFERRED_H

#include <langinfo.h>
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "logwell/Arguments.h"
#include "logwell/Client.h"

namespace ox {
namespace logwell {

namespace client_detail {

// The size of a format given as a constant char array, N for the type `const char (&)[N]` (of a
// string literal or a `const char[N]`), or 0 for any other format (a pointer, a char buffer),
// which may hold another format at the next call: the caller formats those.
template <typename Format>
constexpr size_t kFixedFormatBytes = 0;
template <size_t N>
constexpr size_t kFixedFormatBytes<const char (&)[N]> = N;

// What the `{}` macros pass in front of a format of kFixedFormatBytes N (Format.h).
template <size_t N>
struct FixedFormat {};

template <typename... Args>
constexpr bool kHasFloatingKinds = ((kArgumentKindOf<Args> == ArgumentKind::kFloat ||
                                     kArgumentKindOf<Args> == ArgumentKind::kDouble ||
                                     kArgumentKindOf<Args> == ArgumentKind::kLongDouble) ||
                                    ...);

// True for a null C string, which {fmt} refuses.
template <typename T>
inline bool IsNullString(const T& value) noexcept {
    if constexpr (std::is_pointer_v<T> && kArgumentKindOf<T> == ArgumentKind::kCString) {
        return value == nullptr;
    } else {
        return false;
    }
}

// True when printf writes '.' as the decimal point in the calling thread's locale, as the writer
// does.
inline bool PrintfPointIsDot() noexcept {
    const char* point = nl_langinfo(RADIXCHAR);
    return point != nullptr && point[0] == '.' && point[1] == '\0';
}

// Never called: the LOGF macros name it so that the compiler checks their format against the
// arguments where they are used, as it does for Writef.
__attribute__((format(printf, 1, 2))) inline int CheckPrintf(const char*, ...) noexcept {
    return 0;
}

// What the LOGF macros call once the threshold has passed.
template <typename Format, typename... Args>
LogResult PrintfAt(const Client& client, const Site& site, Format&& format,
                   const Args&... arguments) noexcept {
    constexpr size_t kFixed = kFixedFormatBytes<Format>;
    if constexpr (kFixed > 0) {
        LogResult result;
        if (client.TryDeferred(&result, site, kSitePrintf, format, kFixed - 1, arguments...)) {
            return result;
        }
    }
    // The macro has had the format checked where it stands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return client.Writef(site, format, arguments...);
#pragma GCC diagnostic pop
}

}  // namespace client_detail

template <typename... Args>
bool Client::TryDeferred(LogResult* result, const Site& site, uint8_t syntax, const char* format,
                         size_t formatLength, const Args&... arguments) const noexcept {
    if constexpr (!kArgumentsDeferrable<Args...> ||
                  (std::is_same_v<std::decay_t<Args>, long double> || ...)) {
        // A long double stays with the caller: the engine's fatal-signal handler, which writes
        // what is queued when the program crashes, cannot print one exactly without the C
        // library, and the line must read the same whichever way it is written.
        return false;
    } else {
        if (library_ == 0) {
            return false;
        }
        const client_detail::SiteFormatDescription description = {
            syntax, format, formatLength, kArgumentKinds<Args...>,
            static_cast<uint16_t>(sizeof...(Args))};
        const uint32_t registration =
            client_detail::SiteRegistration(site, records_, library_, description);
        if ((registration & kSiteFormatsArguments) == 0 ||
            site.slot->format.load(std::memory_order_relaxed) != format) {
            return false;
        }
        if (syntax == kSiteBraces) {
            if ((client_detail::IsNullString(arguments) || ...)) {
                return false;
            }
        } else if constexpr (client_detail::kHasFloatingKinds<Args...>) {
            if (!client_detail::PrintfPointIsDot()) {
                return false;
            }
        }
        LoggingBlock* const block = records_->GetLoggingBlock();
        if (block == nullptr) {
            Dropped();
            *result = LogResult::kDropped;
            return true;
        }
        const EncodedArguments encoded =
            EncodeArguments(block->text, sizeof block->text, arguments...);
        if (encoded.cut) {
            GiveBack(block);
            return false;
        }
        records_->SubmitRecord(block, registration & kSiteIndexMask,
                               kRecordArguments | RecordFlags(site), encoded.length);
        *result = LogResult::kLogged;
        return true;
    }
}

}  // namespace logwell
}  // namespace ox

#endif
