// Text helpers of logwell-config: see ReportText.h.
#include "ReportText.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "logwell/Diagnosis.h"

namespace logwell_config {

// Builds the strings that the tool prints and measures how far apart two names are. Format and
// Quote work in two passes: the first writes to a stack buffer and learns the full length, and
// only a longer result is produced again in a heap string of exactly that size. No state is kept
// between calls.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        return std::string();
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        return std::string(small, static_cast<size_t>(needed));
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started afresh.
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

std::string Quote(const char* text, size_t length, size_t limit) {
    char small[256];
    const size_t total = ox::logwell::QuoteText(small, sizeof small, text, length, limit);
    if (total < sizeof small) {
        return std::string(small, total);
    }
    // The extra byte is for the terminator, which resize then drops.
    std::string quoted(total + 1, '\0');
    ox::logwell::QuoteText(&quoted[0], quoted.size(), text, length, limit);
    quoted.resize(total);
    return quoted;
}

std::string Quote(const std::string& text) {
    return Quote(text.data(), text.size());
}

// Keeps one row of the edit-distance table. For "ab" and "B" the row goes from 0 1 to 1 1 to 2 1,
// giving 1.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = toupper(static_cast<unsigned char>(a[i - 1])) ==
                        toupper(static_cast<unsigned char>(b[j - 1]));
            // Here row[j] is still the previous row's value, while row[j - 1] is already the new
            // one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace logwell_config
