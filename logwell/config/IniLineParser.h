// IniLineParser: what one line of an INI text is, decided from its bytes alone: blank, comment,
// section header, key line or one of the malformed kinds (IniLineKind). It keeps no state and
// allocates nothing; any thread.
#ifndef LOGWELL_CONFIG_INILINEPARSER_H
#define LOGWELL_CONFIG_INILINEPARSER_H

#include <stddef.h>
#include <stdint.h>

namespace ox {
namespace logwell {

// One line taken apart. The spans point into the parsed line.
struct IniParsedLine {
    // IniLineKind. Every well-formed key line is IniLineEntryAdded here: whether it adds an entry
    // or replaces one is for the reader that stores it to tell.
    int32_t kind;
    const char* name;  // section name (header) or key (key line), surrounding whitespace removed
    size_t nameLength;
    const char* value;  // key line: trimmed, one pair of enclosing double quotes dropped
    size_t valueLength;
};

// Classifies the length bytes at line (no line end, no NUL inside). inSection tells whether a
// section header came before; a key line before the first header is IniLineNoSection. A key line
// ignored for more than one reason gets the first of: no section, empty key, empty value.
IniParsedLine ParseIniLine(const char* line, size_t length, bool inSection);

}  // namespace logwell
}  // namespace ox

#endif
