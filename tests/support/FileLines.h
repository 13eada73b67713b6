// The lines of a file as the tests compare them: each without its newline, nothing when the file
// cannot be read.
#ifndef LOGWELL_TESTS_SUPPORT_FILELINES_H
#define LOGWELL_TESTS_SUPPORT_FILELINES_H

#include <fstream>
#include <string>
#include <vector>

namespace logwell_test {

inline std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace logwell_test

#endif
