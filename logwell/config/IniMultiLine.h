// IniMultiLine: joining the pieces of multi-line values. A piece is an entry named
// "<base> Line<digits>" (the digits after the first " Line", a number that fits in a signed 64-bit
// integer). A run starts at a piece numbered 1 and takes in the directly following pieces not
// numbered 1, whatever their base names and numbers; the run becomes one entry named <base> that
// holds the pieces' stored values one after the other. Procedural like the reader: C heap only,
// nothing raised.
#ifndef LOGWELL_CONFIG_INIMULTILINE_H
#define LOGWELL_CONFIG_INIMULTILINE_H

#include <stdint.h>

#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

// Joins every run of every section of the reader. When memory runs out, the run at hand and those
// after it stay unjoined and IniOutOfMemory is returned.
int32_t JoinMultiLineValues(IniReader* reader);

}  // namespace logwell
}  // namespace ox

#endif
