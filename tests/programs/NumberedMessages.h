// Numbered messages for the load and many-process tests: each text is made from its source (a
// thread or process number) and its sequence number, with a filler whose length varies, so that a
// reader can tell from a log line alone whether the message is complete, whose it is and where it
// stands, and lines of many lengths cross the writer's buffer boundaries. Holds no state; any
// thread may call these.
#ifndef LOGWELL_TESTS_PROGRAMS_NUMBEREDMESSAGES_H
#define LOGWELL_TESTS_PROGRAMS_NUMBEREDMESSAGES_H

#include <stdio.h>

#include <string>

namespace logwell_test_messages {

// "<kind> s<source> n<number> <filler> end", at most about 130 bytes.
inline std::string NumberedText(const char* kind, int source, int number) {
    char head[64];
    snprintf(head, sizeof head, "%s s%02d n%06d ", kind, source, number);
    std::string text = head;
    const int fill = (number * 7 + source * 13) % 97;
    for (int i = 0; i < fill; ++i) {
        text += static_cast<char>('a' + (number + i) % 26);
    }
    text += " end";
    return text;
}

// Parses a message made by NumberedText for kind: true, with source and number, only when the
// message is exactly the text those two numbers give (a torn or merged message fails).
inline bool ParseNumbered(const char* kind, const std::string& message, int* source, int* number) {
    const std::string prefix = std::string(kind) + " s";
    if (message.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    int s = -1;
    int n = -1;
    if (sscanf(message.c_str() + prefix.size(), "%d n%d", &s, &n) != 2 || s < 0 || n < 0) {
        return false;
    }
    if (message != NumberedText(kind, s, n)) {
        return false;
    }
    *source = s;
    *number = n;
    return true;
}

// NumberedText followed by a blank and as many 'p' as make it `length` bytes (no more when it is
// that long already), for lines long enough that a batch of them takes many writes.
inline std::string PaddedText(const char* kind, int source, int number, size_t length) {
    std::string text = NumberedText(kind, source, number) + " ";
    if (text.size() < length) {
        text.append(length - text.size(), 'p');
    }
    return text;
}

// Parses a message made by PaddedText for kind and length, as ParseNumbered does.
inline bool ParsePadded(const char* kind, const std::string& message, size_t length, int* source,
                        int* number) {
    const size_t end = message.find(" end ");
    int s = -1;
    int n = -1;
    if (end == std::string::npos || !ParseNumbered(kind, message.substr(0, end + 4), &s, &n) ||
        message != PaddedText(kind, s, n, length)) {
        return false;
    }
    *source = s;
    *number = n;
    return true;
}

// The message of a log line "TIME | MESSAGE": the text after the first " | ", or null when the
// line has none.
inline const char* MessageOfLine(const std::string& line) {
    const size_t bar = line.find(" | ");
    return bar == std::string::npos ? nullptr : line.c_str() + bar + 3;
}

}  // namespace logwell_test_messages

#endif
