// Text helpers of logwell-config: printf-style formatting into a std::string, quoting of bytes
// read from a file so that any of them can be printed, and an edit distance for suggesting what a
// misspelt name meant. Pure; any thread.
#ifndef LOGWELL_TOOLS_REPORTTEXT_H
#define LOGWELL_TOOLS_REPORTTEXT_H

#include <stddef.h>

#include <string>

namespace logwell_config {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text in double quotes, with quotes, backslashes and control bytes escaped, cut after `limit`
// bytes with "..." so that a huge line stays readable.
std::string Quote(const char* text, size_t length, size_t limit = 72);
std::string Quote(const std::string& text);

// Edit distance without regard to letter case.
size_t Distance(const std::string& a, const std::string& b);

}  // namespace logwell_config

#endif
