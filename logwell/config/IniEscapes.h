// IniEscapes: decoding the escape sequences of a stored INI value. "\n" and "\t" give a line feed
// and a tab, "\x" with two hexadecimal digits gives that byte, and a backslash before any other
// byte (a backslash, a quote) gives that byte; a backslash at the very end is dropped. Pure; any
// thread.
#ifndef LOGWELL_CONFIG_INIESCAPES_H
#define LOGWELL_CONFIG_INIESCAPES_H

#include <stddef.h>

namespace ox {
namespace logwell {

// Writes the decoded form of the length bytes at value to out, which needs room for length bytes
// (the decoded form is never longer), and returns the decoded length. Nothing is NUL-terminated.
size_t DecodeIniEscapes(const char* value, size_t length, char* out);

}  // namespace logwell
}  // namespace ox

#endif
