// BraceFormat: the writer's formatter for `{}` formats (kSiteBraces). It takes the replacement
// fields of {fmt}'s format-string syntax with automatic or positional indices ("{}", "{1}") and
// the standard options ([[fill]align][sign][#][0][width][.precision][type]) for the kinds
// of logwell/Arguments.h, and prints what {fmt} 9 prints for them. It refuses (so that the client
// formats the call) what {fmt} rejects and what it does not print the same way: named arguments,
// dynamic width or precision ("{:{}}"), the locale's digits ("L"), escaped strings ("?"), a C
// string printed as a pointer ("{:p}"), and widths or precisions above the limits of
// NumberText.h. Nothing here allocates, locks or throws.
#ifndef OX_LOGWELL_BRACEFORMAT_H
#define OX_LOGWELL_BRACEFORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/ArgumentFormatter.h"
#include "logwell/ArgumentRecord.h"
#include "logwell/TextSink.h"

namespace ox {
namespace logwell {

// True when the format parses and every field fits its argument's kind.
bool CheckBraceFormat(const SiteFormat& site) noexcept;

// Formats the record's arguments with the site's format into out. False when the format or the
// record is not one it takes (what was formatted up to there is in out). *cut is set when the
// record ended with a cut string, with which the text then ends.
bool FormatBraceRecord(const SiteFormat& site, ArgumentRecord& record, TextSink& out,
                       bool* cut) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
