// ArgumentFormatter: the writer's side of deferred formatting. A client that registered a `{}` or
// printf site (ILogwell3::RegisterSite) may submit records that carry the arguments encoded
// (logwell/Arguments.h) instead of the formatted text; the writer formats them here, from the
// engine's copy of the site, without any code of the client, so that a process that did not
// write a record can format it too.
//
// The text is what {fmt} 9 prints for a `{}` format (BraceFormat.h) and what the C library's
// printf prints for a printf format in the "C" locale (PrintfFormat.h), for every site that
// CanFormatArguments accepts: the decimal point is always '.', whatever locale the process has
// set (the client's printf would print the locale's). Nothing here allocates, locks or raises,
// and no byte outside the format, the kinds and the record is read, whatever they hold; any
// thread may call it. The conversions of long double with a precision go through the C
// library's printf inside std::to_chars; all others are computed here and in std::to_chars.
#ifndef OX_LOGWELL_ARGUMENTFORMATTER_H
#define OX_LOGWELL_ARGUMENTFORMATTER_H

#include <stddef.h>
#include <stdint.h>

namespace ox {
namespace logwell {

// What the writer knows of a site when it formats one of its argument records.
struct SiteFormat {
    uint8_t syntax;      // kSiteBraces or kSitePrintf (logwell/ILogwell3.h)
    const char* format;  // the site's format, formatLength bytes
    size_t formatLength;
    const uint8_t* kinds;  // the site's argument kinds
    uint32_t count;
};

// True when FormatArguments formats every record of this site: a format it parses, with
// argument kinds that match it. Asked once, when the site is registered; a site it refuses is
// formatted by the client.
bool CanFormatArguments(const SiteFormat& site) noexcept;

// Formats one record's encoded arguments with the site's format. Writes the raw text (not yet
// escaped for the log) to out, at most capacity bytes of it, and returns the length of the whole
// text, which may exceed capacity (the rest was not written). *ok is false when the bytes do not
// decode as the site's arguments (a damaged record) or the site is one CanFormatArguments
// refuses; what could be formatted is written. *cut (when cut is not null) is set when the
// client cut a string to fit the record: the text then ends with what was kept of it, and the
// line is to be marked cut as a message cut at the end of its block is (MessageText.h's
// inputCut).
size_t FormatArguments(const SiteFormat& site, const uint8_t* bytes, size_t length, char* out,
                       size_t capacity, bool* ok, bool* cut = nullptr) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
