// The side-by-side program's scenarios: see Scenarios.h.
#include "Scenarios.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounting.h"
#include "Loggers.h"
#include "TscTiming.h"

namespace bench {
namespace {

// ---------------------------------------------------------------------------------------------
// Small helpers.

// All participants leave Wait together; spinning, so that the release does not depend on wake-ups.
class SpinBarrier {
  public:
    explicit SpinBarrier(int participants) : participants_(participants) {}
    void Wait() {
        const int generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == participants_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
            return;
        }
        // Spin briefly (a burst's threads arrive together), then sleep in short steps, so that
        // threads waiting out a pause leave the processors to the writer.
        for (int spins = 0; generation_.load(std::memory_order_acquire) == generation; ++spins) {
            if (spins < 20000) {
                _mm_pause();
            } else {
                const timespec step = {0, 20000};
                nanosleep(&step, nullptr);
            }
        }
    }

  private:
    const int participants_;
    std::atomic<int> arrived_{0};
    std::atomic<int> generation_{0};
};

int64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Polls until the file holds `bytes` bytes; false after the deadline.
bool WaitForFileSize(const std::string& path, int64_t bytes, double timeoutSeconds = 60.0) {
    const double deadline = MonotonicSeconds() + timeoutSeconds;
    while (FileSize(path) < bytes) {
        if (MonotonicSeconds() > deadline) {
            return false;
        }
        usleep(50);
    }
    return true;
}

// Kilobytes of a "VmRSS:"-style field of /proc/self/status.
long StatusKilobytes(const char* field) {
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long value = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, field, length) == 0) {
            value = strtol(line + length, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

// Starts a new peak of resident memory (VmHWM) at the current size.
void ResetPeakResident() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, "5", 1) != 1) {
            // Older kernels: the peak then includes the start of the process.
        }
        close(fd);
    }
}

size_t CountLinesContaining(const std::string& path, const char* text, size_t* lines) {
    FILE* file = fopen(path.c_str(), "re");
    *lines = 0;
    if (file == nullptr) {
        return 0;
    }
    size_t found = 0;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        ++*lines;
        if (strstr(line, text) != nullptr) {
            ++found;
        }
    }
    fclose(file);
    return found;
}

void Print(const char* key, double value) {
    printf("%s %.6g\n", key, value);
}

// Percentiles of per-call latencies in nanoseconds.
struct Latency {
    double median = 0, p99 = 0, p999 = 0, max = 0;
    size_t samples = 0;
};

Latency Summarise(std::vector<uint32_t>& ticks, const TickScale& scale) {
    Latency result;
    if (ticks.empty()) {
        return result;
    }
    std::sort(ticks.begin(), ticks.end());
    auto at = [&](double q) {
        size_t index = static_cast<size_t>(q * static_cast<double>(ticks.size() - 1) + 0.5);
        const double raw = static_cast<double>(ticks[index]);
        const double net = raw - static_cast<double>(scale.overhead);
        return (net > 0 ? net : 0) / scale.ticksPerNs;
    };
    result.median = at(0.5);
    result.p99 = at(0.99);
    result.p999 = at(0.999);
    result.max = at(1.0);
    result.samples = ticks.size();
    return result;
}

void PrintLatency(const Latency& latency) {
    Print("median", latency.median);
    Print("p99", latency.p99);
    Print("p999", latency.p999);
    Print("max", latency.max);
    Print("samples", static_cast<double>(latency.samples));
}

// What one calling thread measured.
struct CallRecord {
    std::vector<uint32_t> samples;  // ticks per call
    uint64_t allocations = 0;       // while counting was on
    uint64_t drops = 0;
};

// Prints the latency of all threads' calls together, their drops and their allocations per
// message; returns the drops.
uint64_t PrintCalls(const std::vector<CallRecord>& records, const TickScale& scale,
                    double countedShare = 1.0) {
    std::vector<uint32_t> all;
    uint64_t allocations = 0, drops = 0;
    for (const CallRecord& record : records) {
        all.insert(all.end(), record.samples.begin(), record.samples.end());
        allocations += record.allocations;
        drops += record.drops;
    }
    const size_t calls = all.size();
    PrintLatency(Summarise(all, scale));
    Print("drops", static_cast<double>(drops));
    Print("allocations_per_message",
          static_cast<double>(allocations) / (static_cast<double>(calls) * countedShare));
    return drops;
}

// ---------------------------------------------------------------------------------------------
// The child's scenarios.

// Bursts of 100 messages per thread, all threads starting together, then a pause until every line
// is in the file. The first bursts warm up; allocations are counted in the others.
void RunBursts(Logger& logger, int threads, int bursts, const TickScale& scale) {
    constexpr int kPerBurst = 100;
    constexpr int kWarmUp = 5;
    SpinBarrier barrier(threads + 1);
    std::vector<CallRecord> records(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        records[t].samples.assign(static_cast<size_t>(bursts) * kPerBurst, 0);
        workers.emplace_back([&, t] {
            uint64_t next = static_cast<uint64_t>(t) * 1000;
            size_t stored = 0;
            for (int b = 0; b < kWarmUp + bursts; ++b) {
                barrier.Wait();
                const bool measured = b >= kWarmUp;
                CountAllocations(measured);
                for (int i = 0; i < kPerBurst; ++i) {
                    const uint64_t begin = TicksBegin();
                    const bool logged = logger.Log(next++);
                    const uint64_t end = TicksEnd();
                    records[t].drops += logged ? 0 : 1;
                    if (measured) {
                        records[t].samples[stored++] =
                            static_cast<uint32_t>(std::min<uint64_t>(end - begin, UINT32_MAX));
                    }
                }
                CountAllocations(false);
                barrier.Wait();
            }
            records[t].allocations = CountedAllocations();
        });
    }
    int64_t expected = 0;
    bool complete = true;
    double pauses = 0;
    for (int b = 0; b < kWarmUp + bursts; ++b) {
        barrier.Wait();
        barrier.Wait();
        const double start = MonotonicSeconds();
        expected +=
            static_cast<int64_t>(threads) * kPerBurst * static_cast<int64_t>(logger.LineBytes());
        logger.Push();
        if (!logger.Path().empty()) {
            complete = WaitForFileSize(logger.Path(), expected) && complete;
        }
        pauses += MonotonicSeconds() - start;
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    logger.Finish();
    PrintCalls(records, scale);
    Print("complete", complete ? 1 : 0);
    Print("mean_pause_ms", pauses * 1000.0 / (kWarmUp + bursts));
}

// Back to back from every thread, `total` messages in all, nothing waited for: Logwell drops what
// finds no block (and marks it), spdlog's queue overruns its oldest messages.
void RunSaturation(Logger& logger, int threads, uint64_t total, const TickScale& scale) {
    const uint64_t perThread = total / static_cast<uint64_t>(threads);
    SpinBarrier barrier(threads + 1);
    std::vector<CallRecord> records(threads);
    std::vector<std::thread> workers;
    constexpr uint64_t kWarmUp = 2000;
    for (int t = 0; t < threads; ++t) {
        records[t].samples.assign(perThread, 0);
        workers.emplace_back([&, t] {
            const uint64_t base = static_cast<uint64_t>(t) * perThread;
            barrier.Wait();  // the idle logger measured
            // Warm-up: the caches of both libraries reach their working size.
            for (uint64_t i = 0; i < kWarmUp; ++i) {
                logger.LogWaiting(base + i);
            }
            barrier.Wait();  // warm-up done
            barrier.Wait();  // go
            for (uint64_t i = 0; i < perThread; ++i) {
                // Allocations are counted over the second half, when the block pool has grown to
                // its bound and the queue to its working depth.
                CountAllocations(i >= perThread / 2);
                const uint64_t begin = TicksBegin();
                const bool logged = logger.Log(base + i);
                const uint64_t end = TicksEnd();
                records[t].drops += logged ? 0 : 1;
                records[t].samples[i] =
                    static_cast<uint32_t>(std::min<uint64_t>(end - begin, UINT32_MAX));
            }
            CountAllocations(false);
            records[t].allocations = CountedAllocations();
        });
    }
    // The idle logger: made, its threads and this program's sample arrays in place, nothing
    // logged yet. The peak covers the warm-up and the saturation.
    usleep(100000);
    const long idle = StatusKilobytes("VmRSS:");
    ResetPeakResident();
    barrier.Wait();
    barrier.Wait();
    // Everything of the warm-up written before the saturation starts.
    logger.Push();
    WaitForFileSize(logger.Path(), static_cast<int64_t>(kWarmUp * threads * logger.LineBytes()));
    barrier.Wait();
    for (std::thread& worker : workers) {
        worker.join();
    }
    const long peak = StatusKilobytes("VmHWM:");
    const uint64_t overruns = logger.Overruns();
    logger.Finish();
    const uint64_t totalDrops = PrintCalls(records, scale, 0.5);
    Print("overruns", static_cast<double>(overruns));
    Print("idle_rss_kib", static_cast<double>(idle));
    Print("peak_rss_kib", static_cast<double>(peak));
    size_t lines = 0;
    const size_t marks =
        CountLinesContaining(logger.Path(), "{ LOGGING OVERFLOW DETECTED }", &lines);
    Print("overflow_lines", static_cast<double>(marks));
    Print("message_lines", static_cast<double>(lines - marks));
    Print("expected_message_lines",
          static_cast<double>(kWarmUp * threads + perThread * threads - totalDrops));
}

// total messages from `threads` producers, waiting for room rather than dropping, from the first
// call until the last line is in the file (the logger finished and its file closed).
// Voluntary and involuntary context switches of the calling thread (RUSAGE_THREAD) or of the
// whole process (RUSAGE_SELF) so far.
double ContextSwitches(int who) {
    rusage usage;
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

void RunThroughput(Logger& logger, int threads, uint64_t total) {
    const uint64_t perThread = total / static_cast<uint64_t>(threads);
    SpinBarrier barrier(threads + 1);
    std::vector<double> producerCpu(threads, 0);
    std::vector<double> producerSwitches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const uint64_t base = static_cast<uint64_t>(t) * perThread;
            barrier.Wait();
            const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double switches0 = ContextSwitches(RUSAGE_THREAD);
            for (uint64_t i = 0; i < perThread; ++i) {
                logger.LogWaiting(base + i);
            }
            producerCpu[t] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
            producerSwitches[t] = ContextSwitches(RUSAGE_THREAD) - switches0;
        });
    }
    usleep(100000);
    const double processSwitches0 = ContextSwitches(RUSAGE_SELF);
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double start = MonotonicSeconds();
    barrier.Wait();
    // The spin at the barrier until now is neither the producers' nor the writer's.
    const double spun = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const double main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double produced = MonotonicSeconds();
    logger.Finish();
    const double end = MonotonicSeconds();
    const double mainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - spun;
    const double processSwitches = ContextSwitches(RUSAGE_SELF) - processSwitches0;
    double producersCpu = 0;
    double producersSwitches = 0;
    for (int t = 0; t < threads; ++t) {
        producersCpu += producerCpu[t];
        producersSwitches += producerSwitches[t];
    }
    const double lines = static_cast<double>(perThread * threads);
    // Every thread of the process (producers, writer, the main thread waiting), and the
    // producers alone.
    Print("switches_per_1000_lines", processSwitches * 1000.0 / lines);
    Print("producer_switches_per_1000_lines", producersSwitches * 1000.0 / lines);
    Print("lines_per_second", lines / (end - start));
    Print("seconds", end - start);
    Print("producing_seconds", produced - start);
    // What the rest of the process spent: the writer (and the pruner, which idles), less the
    // main thread's spin at the barrier, which is counted by its own clock.
    Print("writer_ns_per_line", (processCpu - producersCpu - mainCpu) * 1e9 / lines);
    Print("producer_ns_per_line", producersCpu * 1e9 / lines);
    Print("file_bytes", static_cast<double>(FileSize(logger.Path())));
    Print("expected_bytes", lines * logger.LineBytes());
}

// The floor of the writer's work: the same bytes through fprintf("%s | %s\n"), with flock, fstat
// and fflush once per batch of 50, as one thread's CPU time per line.
void RunFloor(uint64_t total) {
    const std::string path = std::string(getenv("OXPUBAPPDATADIR")) + "floor.log";
    FILE* file = fopen(path.c_str(), "a+e");
    if (file == nullptr) {
        exit(2);
    }
    const int fd = fileno(file);
    std::vector<char> messages(total * 40);
    for (uint64_t i = 0; i < total; ++i) {
        snprintf(&messages[i * 40], 40, kMessageFormat, MessageNumber(i));
    }
    char timeText[64];
    const time_t now = time(nullptr);
    struct tm fields;
    localtime_r(&now, &fields);
    strftime(timeText, sizeof timeText, "%x %X", &fields);
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    uint64_t i = 0;
    while (i < total) {
        flock(fd, LOCK_EX);
        struct stat st;
        fstat(fd, &st);
        for (int k = 0; k < 50 && i < total; ++k, ++i) {
            fprintf(file, "%s | %s\n", timeText, &messages[i * 40]);
        }
        fflush(file);
        flock(fd, LOCK_UN);
    }
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    fclose(file);
    Print("floor_ns_per_line", cpu * 1e9 / static_cast<double>(total));
    Print("file_bytes", static_cast<double>(FileSize(path)));
}

// CPU time in seconds of this process's threads with the given name (found in /proc/self/task),
// read from each thread's own CPU clock.
double ThreadsCpuSeconds(const char* name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return NAN;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string comm = std::string("/proc/self/task/") + entry->d_name + "/comm";
        FILE* file = fopen(comm.c_str(), "re");
        if (file == nullptr) {
            continue;
        }
        char line[64] = "";
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        line[strcspn(line, "\n")] = '\0';
        if (!read || strcmp(line, name) != 0) {
            continue;
        }
        // The kernel's per-thread scheduler clock of thread `tid`.
        const pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        total += CpuSeconds(clock);
    }
    closedir(tasks);
    return total;
}

// The engine after a burst, left alone: the CPU time its writer and pruner use over 5 idle seconds
// once the writer's polling window has passed.
void RunIdle(Logger& logger) {
    constexpr int kBurst = 1000;
    for (int i = 0; i < kBurst; ++i) {
        logger.LogWaiting(static_cast<uint64_t>(i));
    }
    WaitForFileSize(logger.Path(), static_cast<int64_t>(kBurst * logger.LineBytes()));
    usleep(1000000);
    const double before = ThreadsCpuSeconds("TraceLogger") + ThreadsCpuSeconds("TracePruner");
    usleep(5000000);
    const double after = ThreadsCpuSeconds("TraceLogger") + ThreadsCpuSeconds("TracePruner");
    logger.Finish();
    Print("idle_engine_cpu_ms", (after - before) * 1000.0);
}

}  // namespace

int RunChild(int argc, char** argv, const std::string& library) {
    // --child SCENARIO LOGGER THREADS COUNT
    if (argc < 6) {
        return 2;
    }
    const std::string scenario = argv[2];
    const std::string kind = argv[3];
    const int threads = atoi(argv[4]);
    const uint64_t count = strtoull(argv[5], nullptr, 10);
    if (scenario == "floor") {
        RunFloor(count);
        return 0;
    }
    // Sleeps of the barrier end close to when they are due.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const TickScale scale = Calibrate();
    std::unique_ptr<Logger> logger = MakeLogger(kind, library);
    if (scenario == "bursts") {
        RunBursts(*logger, threads, static_cast<int>(count), scale);
    } else if (scenario == "saturation") {
        RunSaturation(*logger, threads, count, scale);
    } else if (scenario == "throughput") {
        RunThroughput(*logger, threads, count);
    } else if (scenario == "idle") {
        RunIdle(*logger);
    } else {
        return 2;
    }
    fflush(stdout);
    // Leave at once: the loaded library's engine is already released.
    _exit(0);
}

}  // namespace bench
