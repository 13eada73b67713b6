// Deferred formatting: see ArgumentFormatter.h. Until the formatter exists every site is formatted
// by its client.
#include "logwell/ArgumentFormatter.h"

namespace ox {
namespace logwell {

bool CanFormatArguments(const SiteFormat&) noexcept {
    return false;
}

size_t FormatArguments(const SiteFormat&, const uint8_t*, size_t, char*, size_t,
                       bool* ok) noexcept {
    *ok = false;
    return 0;
}

}  // namespace logwell
}  // namespace ox
