// Reading small text files whole, for the client programs and the tests that judge what they left.
// Holds no state; any thread may call these.
#ifndef LOGWELL_TESTS_PROGRAMS_TEXTFILES_H
#define LOGWELL_TESTS_PROGRAMS_TEXTFILES_H

#include <stdio.h>

#include <string>
#include <vector>

namespace logwell_test_files {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::string contents;
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return contents;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        contents.append(buffer, n);
    }
    fclose(file);
    return contents;
}

// Lines without their line feeds; text after the last line feed is a line of its own.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace logwell_test_files

#endif
