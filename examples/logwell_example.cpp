// logwell_example: logging through the C++ helper, as most programs would. Four threads log
// numbered messages through the process's default client at several levels, the workers' lines
// with the tag "worker"; the messages are formatted with `{}` when {fmt} is installed and with
// printf otherwise. At the end it flushes, the default client gives its reference back, which
// writes every queued line, and the program prints where the trace log is and its last lines; the
// last of them is a warning only when messages were dropped.
//
// The log is written to "tracelogs" under $OXPUBAPPDATADIR (default /var/local/oxlabs/), which must
// exist; scripts/run-example.sh sets up directories inside the build tree. LOGWELL_LEVEL=debug
// shows the debug lines as well; tags are written when logwell.ini sets TraceLog_LogTagNames=True.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#if LOGWELL_EXAMPLE_WITH_FMT
#include <fmt/format.h>  // before the helper: it then offers `{}` formatting
#endif
#include <logwell/Client.h>

#include "LastLines.h"

namespace {

constexpr int kThreads = 4;
constexpr int kMessagesPerThread = 25;

// Logs one thread's messages; returns how many did not reach the log.
int LogMessages(int worker) {
    int lost = 0;
    for (int i = 1; i <= kMessagesPerThread; ++i) {
#if LOGWELL_EXAMPLE_WITH_FMT
        const ox::logwell::LogResult result = LOGWELL_LOG(
            kInfo, "worker", "worker {} says hello ({} of {})", worker, i, kMessagesPerThread);
        LOGWELL_DEBUG("worker {} is at {:.0f} %", worker, 100.0 * i / kMessagesPerThread);
#else
        const ox::logwell::LogResult result = LOGWELL_LOGF(
            kInfo, "worker", "worker %d says hello (%d of %d)", worker, i, kMessagesPerThread);
        LOGWELL_LOGF(kDebug, nullptr, "worker %d is at %.0f %%", worker,
                     100.0 * i / kMessagesPerThread);
#endif
        if (!ox::logwell::Submitted(result)) {
            ++lost;  // dropped for want of a block (the log marks the loss)
        }
    }
    return lost;
}

}  // namespace

int main(int, char** argv) {
    ox::logwell::Client& logwell = ox::logwell::DefaultClient();
    if (!logwell) {
        // Print codes as hex to look them up in the documentation's table.
        fprintf(stderr, "the engine did not start: status 0x%08X\n",
                static_cast<uint32_t>(logwell.Status()));
        return 1;
    }
    LOGWELL_INFO("example started");
    LOGWELL_TRACE("filtered: below the threshold, and its arguments are never evaluated");

    std::vector<std::thread> threads;
    std::vector<int> lost(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &lost] { lost[i] = LogMessages(i + 1); });
    }
    int dropped = 0;
    for (int i = 0; i < kThreads; ++i) {
        threads[i].join();
        dropped += lost[i];
    }
    // A warning only when something was lost.
    if (dropped > 0) {
        LOGWELL_LOGF(kWarning, nullptr, "%d of %d messages did not reach the log", dropped,
                     kThreads * kMessagesPerThread);
    } else {
        LOGWELL_LOGF(kInfo, nullptr, "all %d messages reached the log",
                     kThreads * kMessagesPerThread);
    }

    std::string directory;
    logwell.LogDirectory(&directory);
    // Every line this thread logged is in the file once Flush says kWritten (an older library
    // says kUnsupported). The default client would give its reference back at exit; giving it
    // back now writes every queued line of every thread before the log is shown below.
    const ox::logwell::FlushResult flushed = logwell.Flush();
    logwell.Reset();

    const char* slash = strrchr(argv[0], '/');
    const std::string logPath =
        directory + "/" + (slash != nullptr ? slash + 1 : argv[0]) + "_trace.log";
    printf("Logged %d messages from %d threads (%d dropped); flush: %s.\n",
           kThreads * kMessagesPerThread - dropped, kThreads, dropped,
           ox::logwell::FlushResultName(flushed));
    printf("Trace log: %s\n", logPath.c_str());
    PrintLastLines(logPath, 10);
    return 0;
}
