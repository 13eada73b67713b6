// How many messages a burst loses at the memory bound: 4 threads start together and each logs 1,000
// messages through the helper as fast as it can, for several values of
// "TraceLog_MaxAllocatedBytes", every other option at its default (so the 4,000 lines rotate the
// 64 KiB log a few times while they are written). Each run is a process of its own (the options
// load once per process) with fresh directories under a temporary one that the program removes; the
// table shows the dropped messages of the runs of each bound (median, least, most) and the blocks
// the bound allows.
//
//   logwell_burst [RUNS]     (default 10 runs of each bound)
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logwell/Client.h"

namespace {

constexpr int kThreads = 4;
constexpr int kMessagesPerThread = 1000;

// In the child: the burst against an engine with the given bound; the dropped count is the exit
// status's payload, written to the pipe.
int RunBurst(const std::filesystem::path& root, long bound, int out) {
    std::filesystem::create_directories(root / "appdata" / "tracelogs");
    std::filesystem::create_directories(root / "shared");
    setenv("OXPUBAPPDATADIR", (root / "appdata").c_str(), 1);
    setenv("OXKEMTMPSHAREDFILEDIR", (root / "shared").c_str(), 1);
    std::ofstream(root / "appdata" / "tracelogs" / "logwell.ini")
        << "[Logwell]\nTraceLog_MaxAllocatedBytes=" << bound << "\n";
    std::filesystem::permissions(root / "appdata" / "tracelogs" / "logwell.ini",
                                 std::filesystem::perms(0644));
    const ox::logwell::Client client = ox::logwell::Client::Linked();
    if (!client) {
        return 2;
    }
    std::atomic<int> ready{0};
    std::atomic<long> dropped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            long lost = 0;
            for (int i = 0; i < kMessagesPerThread; ++i) {
                lost += LOGWELL_LOGF_TO(client, kInfo, nullptr,
                                        "thread %d message %d with some "
                                        "payload text",
                                        t, i) == ox::logwell::LogResult::kDropped;
            }
            dropped += lost;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const long count = dropped.load();
    return write(out, &count, sizeof count) == sizeof count ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 10;
    char pattern[] = "/tmp/logwell-burst-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    printf("%d threads x %d messages at once, %d runs each\n", kThreads, kMessagesPerThread, runs);
    printf("%-28s %8s %8s %6s %6s\n", "TraceLog_MaxAllocatedBytes", "blocks", "median", "least",
           "most");
    int status = 0;
    for (const long bound : {512000L, 795200L, 1136000L, 2272000L}) {
        std::vector<long> dropped;
        for (int run = 0; run < runs && status == 0; ++run) {
            int pipe_[2];
            if (pipe(pipe_) != 0) {
                perror("pipe");
                return 1;
            }
            const std::filesystem::path dir = root / std::to_string(bound) / std::to_string(run);
            const pid_t child = fork();
            if (child == 0) {
                close(pipe_[0]);
                _exit(RunBurst(dir, bound, pipe_[1]));
            }
            close(pipe_[1]);
            long count = -1;
            const bool got = read(pipe_[0], &count, sizeof count) == sizeof count;
            close(pipe_[0]);
            int wstatus = 0;
            waitpid(child, &wstatus, 0);
            if (!got || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
                fprintf(stderr, "a run failed (bound %ld)\n", bound);
                status = 1;
                break;
            }
            dropped.push_back(count);
        }
        if (dropped.empty()) {
            break;
        }
        std::sort(dropped.begin(), dropped.end());
        const size_t middle = dropped.size() / 2;
        const double median = dropped.size() % 2 != 0
                                  ? static_cast<double>(dropped[middle])
                                  : (dropped[middle - 1] + dropped[middle]) / 2.0;
        printf("%-28ld %8ld %8.1f %6ld %6ld\n", bound, bound / 568, median, dropped.front(),
               dropped.back());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
