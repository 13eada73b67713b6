// Deferred formatting: see ArgumentFormatter.h. The two syntaxes are BraceFormat and
// PrintfFormat; the record's bytes are read by ArgumentRecord.
#include "logwell/ArgumentFormatter.h"

#include "logwell/ArgumentRecord.h"
#include "logwell/BraceFormat.h"
#include "logwell/ILogwell3.h"
#include "logwell/PrintfFormat.h"
#include "logwell/TextSink.h"

namespace ox {
namespace logwell {

namespace {

// A format, and kinds that all decode (also those of arguments the format does not print).
bool SiteFormatIsWhole(const SiteFormat& site) {
    if (site.format == nullptr || site.count > kMaxArgumentBytes ||
        (site.count > 0 && site.kinds == nullptr)) {
        return false;
    }
    for (uint32_t i = 0; i < site.count; ++i) {
        if (ArgumentBytes(site.kinds[i]) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CanFormatArguments(const SiteFormat& site) noexcept {
    if (!SiteFormatIsWhole(site)) {
        return false;
    }
    switch (site.syntax) {
        case kSiteBraces:
            return CheckBraceFormat(site);
        case kSitePrintf:
            return CheckPrintfFormat(site);
        default:
            return false;
    }
}

size_t FormatArguments(const SiteFormat& site, const uint8_t* bytes, size_t length, char* out,
                       size_t capacity, bool* ok, bool* cut) noexcept {
    ArgumentRecord record(site.kinds, site.count, bytes, length);
    TextSink sink(out, capacity);
    bool wasCut = false;
    bool formatted = false;
    if (SiteFormatIsWhole(site)) {
        if (site.syntax == kSiteBraces) {
            formatted = FormatBraceRecord(site, record, sink, &wasCut);
        } else if (site.syntax == kSitePrintf) {
            formatted = FormatPrintfRecord(site, record, sink, &wasCut);
        }
    }
    *ok = formatted && record.Complete();
    if (cut != nullptr) {
        *cut = wasCut;
    }
    return sink.Length();
}

}  // namespace logwell
}  // namespace ox
