// logwell_ship_messages: the client and the judge of the shipping test, which follows a trace log
// with a real collector.
//
//   logwell_ship_messages log PROCESS THREADS COUNT [RATE]
//       logs COUNT numbered messages from each of THREADS threads through the liblogwell.so it is
//       linked against (sources PROCESS * THREADS + thread), each thread at most RATE messages a
//       second (no limit when absent or 0), trying a dropped message again after a short pause so
//       that every message is accepted, then releases the engine.
//   logwell_ship_messages mark TEXT
//       logs the one message TEXT.
//   logwell_ship_messages check FILE SOURCES COUNT [MARK]
//       judges what a collector received: FILE holds one log line per line ("TIME | MESSAGE");
//       SOURCES sources should each have sent COUNT messages. Overflow lines and messages that
//       begin with MARK are passed over. Prints "sent S received R lost L duplicated D torn T
//       disordered O": R counts distinct messages, T lines that are no complete line of the log
//       (pieces of a line, or two glued together), O messages that arrived after a later one of
//       their source. Exit status 0 when every message arrived exactly once, whole and in order, 1
//       otherwise.
//   logwell_ship_messages probe PATH STOP
//       looks at PATH with stat in a loop, without pause, until the file STOP exists, and prints
//       "probe looks N files F missing M": the looks, the files seen at PATH one after the other
//       (a rotation by rename puts a new one there) and the times the path was found missing.
//
// Other exit statuses: 2 for a usage error, 3 when the engine could not be used or a file read.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NumberedMessages.h"
#include "TextFiles.h"
#include "logwell/Client.h"

namespace {

using logwell_test_messages::NumberedText;
using logwell_test_messages::ParseNumbered;

constexpr const char* kKind = "ship";
constexpr const char* kOverflowText = "{ LOGGING OVERFLOW DETECTED }";

int Usage() {
    fprintf(stderr,
            "usage: logwell_ship_messages log PROCESS THREADS COUNT [RATE]\n"
            "       logwell_ship_messages mark TEXT\n"
            "       logwell_ship_messages check FILE SOURCES COUNT [MARK]\n"
            "       logwell_ship_messages probe PATH STOP\n");
    return 2;
}

bool Submit(const ox::logwell::Client& logwell, const std::string& text) {
    for (;;) {
        const ox::logwell::LogResult result = logwell.Log(text);
        if (ox::logwell::Submitted(result)) {
            return true;
        }
        if (result != ox::logwell::LogResult::kDropped) {
            return false;
        }
        // Every block is queued: give the writer a moment and offer the message again.
        const timespec pause = {0, 200 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int Log(int process, int threads, int count, double rate) {
    const ox::logwell::Client logwell = ox::logwell::Client::Linked();
    if (!logwell) {
        fprintf(stderr, "the engine did not start: status %d\n", logwell.Status());
        return 3;
    }
    std::vector<std::thread> workers;
    std::vector<int> failed(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const int source = process * threads + t;
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < count; ++n) {
                if (rate > 0) {
                    // Message n is due n / rate seconds after the start.
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(n / rate)));
                }
                if (!Submit(logwell, NumberedText(kKind, source, n))) {
                    failed[t] = 1;
                    return;
                }
            }
        });
    }
    int status = 0;
    for (int t = 0; t < threads; ++t) {
        workers[t].join();
        status |= failed[t];
    }
    return status != 0 ? 3 : 0;
}

int Mark(const char* text) {
    const ox::logwell::Client logwell = ox::logwell::Client::Linked();
    return logwell && Submit(logwell, text) ? 0 : 3;
}

// "TIME | " at the head of a line, TIME made of the digits and separators of a date and a time.
size_t MessageStart(const std::string& line) {
    const size_t bar = line.find(" | ");
    if (bar == std::string::npos || bar == 0) {
        return std::string::npos;
    }
    for (size_t i = 0; i < bar; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (!isdigit(c) && c != '/' && c != ':' && c != ' ' && c != '.' && c != '-') {
            return std::string::npos;
        }
    }
    return bar + 3;
}

int Check(const char* path, int sources, int count, const char* mark) {
    FILE* probe = fopen(path, "re");
    if (probe == nullptr) {
        fprintf(stderr, "cannot read %s\n", path);
        return 3;
    }
    fclose(probe);
    const std::vector<std::string> lines =
        logwell_test_files::SplitLines(logwell_test_files::ReadFile(path));
    std::vector<std::vector<unsigned char>> seen(sources, std::vector<unsigned char>(count, 0));
    std::vector<int> highest(sources, -1);
    long received = 0, duplicated = 0, torn = 0, disordered = 0;
    size_t timeLength = 0;
    for (const std::string& line : lines) {
        const size_t start = MessageStart(line);
        // Every whole line has a time of the same length: a longer head is a piece glued on.
        if (start != std::string::npos && timeLength == 0) {
            timeLength = start;
        }
        if (start == std::string::npos || start != timeLength) {
            ++torn;
            continue;
        }
        const std::string message = line.substr(start);
        if (message == kOverflowText ||
            (mark != nullptr && message.compare(0, strlen(mark), mark) == 0)) {
            continue;
        }
        int source = -1;
        int number = -1;
        if (!ParseNumbered(kKind, message, &source, &number) || source >= sources ||
            number >= count) {
            ++torn;
            continue;
        }
        if (seen[source][number] != 0) {
            ++duplicated;
            continue;
        }
        seen[source][number] = 1;
        ++received;
        if (number < highest[source]) {
            ++disordered;
        } else {
            highest[source] = number;
        }
    }
    const long sent = static_cast<long>(sources) * count;
    const long lost = sent - received;
    printf("sent %ld received %ld lost %ld duplicated %ld torn %ld disordered %ld\n", sent,
           received, lost, duplicated, torn, disordered);
    return lost == 0 && duplicated == 0 && torn == 0 && disordered == 0 ? 0 : 1;
}

int Probe(const char* path, const char* stop) {
    long looks = 0;
    long files = 0;
    long missing = 0;
    bool present = true;
    ino_t inode = 0;
    struct stat info;
    for (;; ++looks) {
        if (looks % 4096 == 0 && stat(stop, &info) == 0) {
            break;
        }
        if (stat(path, &info) != 0) {
            missing += present ? 1 : 0;
            present = false;
            continue;
        }
        present = true;
        if (files == 0 || info.st_ino != inode) {
            inode = info.st_ino;
            ++files;
        }
    }
    printf("probe looks %ld files %ld missing %ld\n", looks, files, missing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "log") == 0) {
        const int process = atoi(argv[2]);
        const int threads = atoi(argv[3]);
        const int count = atoi(argv[4]);
        const double rate = argc == 6 ? atof(argv[5]) : 0;
        if (process < 0 || threads < 1 || count < 0 || rate < 0) {
            return Usage();
        }
        return Log(process, threads, count, rate);
    }
    if (argc == 3 && strcmp(argv[1], "mark") == 0) {
        return Mark(argv[2]);
    }
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "check") == 0) {
        const int sources = atoi(argv[3]);
        const int count = atoi(argv[4]);
        if (sources < 1 || count < 0) {
            return Usage();
        }
        return Check(argv[2], sources, count, argc == 6 ? argv[5] : nullptr);
    }
    if (argc == 4 && strcmp(argv[1], "probe") == 0) {
        return Probe(argv[2], argv[3]);
    }
    return Usage();
}
