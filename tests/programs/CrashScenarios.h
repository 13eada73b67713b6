// The scenarios of crash_client and crash_optout_client: lines logged through the process-wide
// client and left queued (the test's configuration keeps the writer waiting), then a death by a
// fatal signal. Facts go to standard output with write(), so that none is lost to the crash.
#ifndef LOGWELL_TESTS_CRASHSCENARIOS_H
#define LOGWELL_TESTS_CRASHSCENARIOS_H

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "logwell/Client.h"

namespace crash_scenarios {

inline void Fact(const char* text) {
    (void)!write(1, text, strlen(text));
}

inline void FactNumber(const char* key, long value) {
    char text[64];
    const int length = snprintf(text, sizeof text, "%s %ld\n", key, value);
    (void)!write(1, text, static_cast<size_t>(length));
}

// Lines "line 1" to "line count", then two with arguments of the kinds the writer formats; all
// below the flush level (error), so that none is written at once.
inline void LogNumbered(int count) {
    for (int i = 1; i <= count; ++i) {
        LOGWELL_LOGF(kInfo, nullptr, "line %d", i);
    }
    LOGWELL_LOGF(kWarning, nullptr, "kinds %u %.3f %s %c %Lg", 7u, 2.5, "text", 'x', 1.25L);
    LOGWELL_LOGF(kWarning, nullptr, "precise %.20Lf", 0.1L);
    FactNumber("accepted", count + 2);
}

// A write to a page that may only be read (a fault no sanitizer reports as its own finding).
[[noreturn]] inline void Segv() {
    volatile int* page = static_cast<volatile int*>(
        mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    *page = 1;
    abort();
}

// A read of a mapped page past the end of its file.
[[noreturn]] inline void Bus() {
    char path[] = "/tmp/crash-client-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    volatile char* page =
        static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    (void)page[0];
    abort();
}

std::atomic<long> threadLines{0};

// A thread logs without end; the main thread crashes once it has logged for a while, and says
// how many of the thread's calls had returned by then.
[[noreturn]] inline void CrashBesideALoggingThread() {
    std::thread logger([] {
        for (long i = 1;; ++i) {
            LOGWELL_LOGF(kInfo, nullptr, "thread line %ld", i);
            threadLines.store(i);
        }
    });
    while (threadLines.load() < 500) {
        usleep(1000);
    }
    FactNumber("thread-accepted-before", threadLines.load());
    Segv();
}

void OwnHandler(int) {
    Fact("own-handler ran\n");
    signal(SIGSEGV, SIG_DFL);  // the fault runs again and ends the process
}

inline int Run(int argc, char** argv) {
    // Started as PROGRAM LIBRARY SCENARIO.
    const char* scenario = argc > 2 ? argv[2] : "";
    // The signals end the process without a core file.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (strcmp(scenario, "own-handler") == 0) {
        signal(SIGSEGV, &OwnHandler);
    }
    if (strcmp(scenario, "next") == 0) {
        // The next start after a crash: one line and a normal end.
        LOGWELL_LOGF(kInfo, nullptr, "next start");
        return 0;
    }
    LogNumbered(300);
    if (strcmp(scenario, "segv") == 0 || strcmp(scenario, "own-handler") == 0) {
        Segv();
    }
    if (strcmp(scenario, "bus") == 0) {
        Bus();
    }
    if (strcmp(scenario, "abort") == 0) {
        abort();
    }
    if (strcmp(scenario, "thread") == 0) {
        CrashBesideALoggingThread();
    }
    Fact("unknown scenario\n");
    return 2;
}

}  // namespace crash_scenarios

#endif
