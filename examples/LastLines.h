// Prints the last lines of a trace log, for the examples to show what they logged.
#ifndef LOGWELL_EXAMPLES_LASTLINES_H
#define LOGWELL_EXAMPLES_LASTLINES_H

#include <stdio.h>

#include <string>
#include <vector>

inline void PrintLastLines(const std::string& path, size_t count) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        printf("The log %s does not exist: is there a \"tracelogs\" directory?\n", path.c_str());
        return;
    }
    std::vector<std::string> lines;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        lines.push_back(line);
        if (lines.size() > count) {
            lines.erase(lines.begin());
        }
    }
    fclose(file);
    printf("Last %zu lines of %s:\n", lines.size(), path.c_str());
    for (const std::string& text : lines) {
        printf("  %s", text.c_str());
    }
}

#endif
