// PrintfFormat: the writer's formatter for printf formats (kSitePrintf). It takes the
// conversions d, i, o, u, x, X, c, s, p, f, F, e, E, g, G, a, A and "%%", with the flags '-', '+',
// ' ', '#' and '0', a width, a precision and the length modifiers hh, h, l, ll, j, z, t and L,
// where C defines them for the kind of the argument they meet (an argument of another size is
// refused; one of the same size and the other signedness is read as printf reads it), and prints
// what the C library's printf prints for them in the "C" locale. It refuses (so that the client
// formats the call) '*' widths and precisions, positional arguments ("%1$d"), the grouping flag
// ('\''), %n, %m, wide characters and strings, and a precision on %s: a string printed with one
// need not end within the bytes the client would copy. Nothing here allocates, locks or throws.
#ifndef OX_LOGWELL_PRINTFFORMAT_H
#define OX_LOGWELL_PRINTFFORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/ArgumentFormatter.h"
#include "logwell/ArgumentRecord.h"
#include "logwell/TextSink.h"

namespace ox {
namespace logwell {

// True when every conversion of the format is one it takes, with an argument of a fitting kind.
bool CheckPrintfFormat(const SiteFormat& site) noexcept;

// As FormatBraceRecord (BraceFormat.h), for a printf format.
bool FormatPrintfRecord(const SiteFormat& site, ArgumentRecord& record, TextSink& out,
                        bool* cut) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
