// The text of a trace log with every time stamp replaced by "T", so that tests can compare a log's
// lines whatever the moment and the locale: ISO 8601 times (ISO and JSON lines, with their offset
// or Z), the Classic time before " | " at the start of a line, and the time after the Classic
// header's and footer's words. Any thread may call it.
#ifndef LOGWELL_TESTS_SUPPORT_LOGTIMES_H
#define LOGWELL_TESTS_SUPPORT_LOGTIMES_H

#include <regex>
#include <string>

namespace logwell_test {

inline std::string WithoutTimes(const std::string& text) {
    static const std::regex iso(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}(Z|[+-]\d{2}:\d{2}(:\d{2})?))");
    static const std::regex classic(R"((^|\n)[0-9][^|\n]* \| )");
    static const std::regex frame(R"((Started|shutting down) at [^\n]*)");
    std::string out = std::regex_replace(text, iso, "T");
    out = std::regex_replace(out, classic, "$1T | ");
    return std::regex_replace(out, frame, "$1 at T");
}

}  // namespace logwell_test

#endif
