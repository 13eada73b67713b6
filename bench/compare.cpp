// logwell_compare: Logwell and spdlog side by side, in one run on one machine, printed as one table
// of both columns and their ratios. Logwell is driven only through liblogwell.so's GetInterface
// (dlopen), as a client would; spdlog (when built with it) through its async logger (one worker, a
// queue of 8192, a basic file sink, pattern "%D %T | %v") and its synchronous file sink. Both log
// the same text, "message N with some payload text", so both files hold the same 58-byte lines.
//
// Every configuration runs in a child process of its own (options load once per process), with
// fresh temporary directories for the log, the lock files and spdlog's file. The parent re-executes
// this program with "--child SCENARIO ..." and reads the "key value" lines the child prints.
//
//   logwell_compare [--lib PATH] [--quick]
//
// Figures: calling-thread latency per message (the client's whole work, timed with the time-stamp
// counter, its own overhead subtracted) in bursts and in saturation, beside the client's own work
// with no library; end-to-end throughput, with the spread of its runs and the context switches per
// line; the writer's CPU time per line against an fprintf floor; peak resident memory in
// saturation; the CPU time of an idle engine's threads; and allocations per message on the calling
// threads after warm-up (AllocationCounting.h; this program exports its wrappers, so the loaded
// library binds to them). The loggers are in Loggers.h, the timing in TscTiming.h.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounting.h"
#include "Loggers.h"
#include "TscTiming.h"

#ifdef LOGWELL_COMPARE_WITH_SPDLOG
#include <spdlog/version.h>
#endif

namespace {

using namespace bench;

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
        expected += static_cast<int64_t>(threads) * kPerBurst * static_cast<int64_t>(kLineBytes);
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
    WaitForFileSize(logger.Path(), static_cast<int64_t>(kWarmUp * threads * kLineBytes));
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
    Print("expected_bytes", lines * kLineBytes);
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
    WaitForFileSize(logger.Path(), static_cast<int64_t>(kBurst * kLineBytes));
    usleep(1000000);
    const double before = ThreadsCpuSeconds("TraceLogger") + ThreadsCpuSeconds("TracePruner");
    usleep(5000000);
    const double after = ThreadsCpuSeconds("TraceLogger") + ThreadsCpuSeconds("TracePruner");
    logger.Finish();
    Print("idle_engine_cpu_ms", (after - before) * 1000.0);
}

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

// ---------------------------------------------------------------------------------------------
// The parent: runs every configuration in a child of its own and prints the table.

using Figures = std::map<std::string, double>;

constexpr int kRepetitions = 5;

void RemoveTree(const std::string& path) {
    // Depth first, not following links.
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

Figures RunConfiguration(const std::string& self, const std::string& library,
                         const std::vector<std::string>& arguments, const std::string& ini) {
    char pattern[] = "/tmp/logwell-compare-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    const std::string root = pattern;
    mkdir((root + "/appdata").c_str(), 0755);
    mkdir((root + "/appdata/tracelogs").c_str(), 0755);
    mkdir((root + "/shared").c_str(), 0755);
    if (!ini.empty()) {
        FILE* file = fopen((root + "/appdata/tracelogs/logwell.ini").c_str(), "we");
        fprintf(file, "[Logwell]\n%s", ini.c_str());
        fclose(file);
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        exit(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        setenv("OXPUBAPPDATADIR", (root + "/appdata/").c_str(), 1);
        setenv("OXKEMTMPSHAREDFILEDIR", (root + "/shared").c_str(), 1);
        setenv("LC_ALL", "C", 1);
        std::vector<std::string> all = {self, "--lib", library, "--child"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    RemoveTree(root);
    Figures figures;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string joined;
        for (const std::string& a : arguments) {
            joined += " " + a;
        }
        fprintf(stderr, "configuration%s failed (status %d)\n", joined.c_str(), status);
        return figures;
    }
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            figures[line.substr(0, space)] = atof(line.c_str() + space + 1);
        }
        start = end + 1;
    }
    return figures;
}

// Each figure's median over the runs that reported it.
Figures Median(const std::vector<Figures>& runs) {
    std::map<std::string, std::vector<double>> values;
    for (const Figures& figures : runs) {
        for (const auto& figure : figures) {
            values[figure.first].push_back(figure.second);
        }
    }
    Figures result;
    for (auto& entry : values) {
        std::vector<double>& v = entry.second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        result[entry.first] = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    return result;
}

double Get(const Figures& f, const char* key) {
    auto found = f.find(key);
    return found == f.end() ? NAN : found->second;
}

std::string Ratio(double a, double b) {
    char text[32];
    if (std::isnan(a) || std::isnan(b) || b == 0) {
        return "-";
    }
    snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string Number(double value, int precision = 0) {
    char text[32];
    if (std::isnan(value)) {
        return "-";
    }
    snprintf(text, sizeof text, "%.*f", precision, value);
    return text;
}

struct Goal {
    std::string what;
    bool met;
    std::string figures;
};

void Check(std::vector<Goal>& goals, const std::string& what, double value, double limit,
           bool atMost) {
    Goal goal;
    goal.what = what;
    goal.met = !std::isnan(value) && (atMost ? value <= limit : value >= limit);
    char text[96];
    snprintf(text, sizeof text, "%.2f (%s %.2f)", value, atMost ? "<=" : ">=", limit);
    goal.figures = text;
    goals.push_back(goal);
}

int RunAll(const std::string& self, const std::string& library, bool quick) {
    const unsigned cores = std::thread::hardware_concurrency();
    const uint64_t messages = quick ? 100000 : 1000000;
    const std::string noRotation = "TraceLog_MaxFileSizeBytes=2147483647\n";
    // Bursts end with a pause until every line is written; a short flush timer ends the pause
    // when the last few messages of a burst sit below the writer's threshold.
    const std::string burstIni = noRotation + "TraceLogThread_FlushTimerSecs=1\n";
#ifdef LOGWELL_COMPARE_WITH_SPDLOG
    const bool haveSpdlog = true;
    printf("Logwell against spdlog %d.%d.%d, one run, %u cores%s\n", SPDLOG_VER_MAJOR,
           SPDLOG_VER_MINOR, SPDLOG_VER_PATCH, cores, quick ? " (quick)" : "");
#else
    const bool haveSpdlog = false;
    printf("Logwell alone (built without spdlog), %u cores%s\n", cores, quick ? " (quick)" : "");
#endif
    auto run = [&](std::vector<std::string> arguments, const std::string& ini) {
        fprintf(stderr, ".");
        return RunConfiguration(self, library, arguments, ini);
    };
    std::vector<Goal> goals;

    // Calling-thread latency in bursts, beside the client's own work with no library.
    printf("\nCalling-thread latency, bursts of 100 messages per thread, ns per call\n");
    printf("%-7s | %-26s | %-26s | %-18s | %s\n", "threads", "Logwell med/p99/p99.9/max",
           "spdlog async med/../max", "no library med/p99.9",
           "ratio med / p99.9 (to spdlog), med to no library");
    for (int threads : {1, 2, 4, 8}) {
        const int bursts = std::max(20, (quick ? 2000 : 20000) / (100 * threads));
        const std::string count = std::to_string(bursts);
        const std::string t = std::to_string(threads);
        Figures lw = run({"bursts", "logwell", t, count}, burstIni);
        Figures sp = haveSpdlog ? run({"bursts", "spdlog-async", t, count}, "") : Figures();
        Figures none = run({"bursts", "none", t, count}, "");
        char left[64], right[64], floorText[40];
        snprintf(left, sizeof left, "%s/%s/%s/%s", Number(Get(lw, "median")).c_str(),
                 Number(Get(lw, "p99")).c_str(), Number(Get(lw, "p999")).c_str(),
                 Number(Get(lw, "max")).c_str());
        snprintf(right, sizeof right, "%s/%s/%s/%s", Number(Get(sp, "median")).c_str(),
                 Number(Get(sp, "p99")).c_str(), Number(Get(sp, "p999")).c_str(),
                 Number(Get(sp, "max")).c_str());
        snprintf(floorText, sizeof floorText, "%s/%s", Number(Get(none, "median")).c_str(),
                 Number(Get(none, "p999")).c_str());
        printf("%-7d | %-26s | %-26s | %-18s | %s / %s, %s%s\n", threads, left, right, floorText,
               Ratio(Get(lw, "median"), Get(sp, "median")).c_str(),
               Ratio(Get(lw, "p999"), Get(sp, "p999")).c_str(),
               Ratio(Get(lw, "median"), Get(none, "median")).c_str(),
               Get(lw, "drops") > 0 || Get(lw, "complete") != 1 ? "  (Logwell dropped!)" : "");
        if (threads != 2 && static_cast<unsigned>(threads) <= cores && haveSpdlog) {
            Check(goals, "bursts, " + t + " threads: median / spdlog async's",
                  Get(lw, "median") / Get(sp, "median"), 0.7, true);
            Check(goals, "bursts, " + t + " threads: p99.9 / spdlog async's",
                  Get(lw, "p999") / Get(sp, "p999"), 0.3, true);
        }
        if (threads != 2) {
            Check(goals, "bursts, " + t + " threads: median / no library's",
                  Get(lw, "median") / Get(none, "median"), 1.3, true);
        }
        if (threads == 1) {
            printf("        | allocations per message after warm-up: Logwell %s, spdlog %s\n",
                   Number(Get(lw, "allocations_per_message"), 5).c_str(),
                   Number(Get(sp, "allocations_per_message"), 5).c_str());
            Check(goals, "allocations per message (bursts, 1 thread)",
                  Get(lw, "allocations_per_message"), 0, true);
        }
    }

    // Saturation.
    printf("\nCalling-thread latency in saturation, %llu messages back to back, ns per call\n",
           static_cast<unsigned long long>(messages));
    printf("%-7s | %-30s | %-30s | %s\n", "threads", "Logwell med/p99/p99.9/max, drops",
           "spdlog overrun med/.../max, overr.", "ratio med / p99.9");
    Figures saturated8, saturated8sp;
    for (int threads : {1, 2, 4, 8}) {
        const std::string t = std::to_string(threads);
        Figures lw = run({"saturation", "logwell", t, std::to_string(messages)}, noRotation);
        Figures sp =
            haveSpdlog
                ? run({"saturation", "spdlog-async-overrun", t, std::to_string(messages)}, "")
                : Figures();
        char left[80], right[80];
        snprintf(left, sizeof left, "%s/%s/%s/%s, %s", Number(Get(lw, "median")).c_str(),
                 Number(Get(lw, "p99")).c_str(), Number(Get(lw, "p999")).c_str(),
                 Number(Get(lw, "max")).c_str(), Number(Get(lw, "drops")).c_str());
        snprintf(right, sizeof right, "%s/%s/%s/%s, %s", Number(Get(sp, "median")).c_str(),
                 Number(Get(sp, "p99")).c_str(), Number(Get(sp, "p999")).c_str(),
                 Number(Get(sp, "max")).c_str(), Number(Get(sp, "overruns")).c_str());
        printf("%-7d | %-30s | %-30s | %s / %s\n", threads, left, right,
               Ratio(Get(lw, "median"), Get(sp, "median")).c_str(),
               Ratio(Get(lw, "p999"), Get(sp, "p999")).c_str());
        const bool marked = Get(lw, "drops") == 0 || Get(lw, "overflow_lines") > 0;
        const bool whole = Get(lw, "message_lines") == Get(lw, "expected_message_lines");
        if (!marked || !whole) {
            printf("        | Logwell's log: %s message lines (expected %s), %s overflow lines\n",
                   Number(Get(lw, "message_lines")).c_str(),
                   Number(Get(lw, "expected_message_lines")).c_str(),
                   Number(Get(lw, "overflow_lines")).c_str());
        }
        if (threads == 8) {
            saturated8 = lw;
            saturated8sp = sp;
            Goal goal;
            goal.what = "saturation: every drop marked, every other message written";
            goal.met = marked && whole;
            goal.figures = Number(Get(lw, "drops")) + " drops, " +
                           Number(Get(lw, "overflow_lines")) + " overflow lines";
            goals.push_back(goal);
        }
    }
    if (cores >= 8 && haveSpdlog) {
        Check(goals, "saturation, 8 threads: median / spdlog async's",
              Get(saturated8, "median") / Get(saturated8sp, "median"), 0.1, true);
    }
    Check(goals, "allocations per message (saturation, 8 threads)",
          Get(saturated8, "allocations_per_message"), 0, true);

    // Memory.
    const double lwPeak = Get(saturated8, "peak_rss_kib") - Get(saturated8, "idle_rss_kib");
    const double spPeak = Get(saturated8sp, "peak_rss_kib") - Get(saturated8sp, "idle_rss_kib");
    printf("\nPeak resident memory in saturation (8 threads) over the idle logger, KiB\n");
    printf(
        "Logwell %s (idle %s), spdlog %s (idle %s); allocations per message: Logwell %s, "
        "spdlog %s\n",
        Number(lwPeak).c_str(), Number(Get(saturated8, "idle_rss_kib")).c_str(),
        Number(spPeak).c_str(), Number(Get(saturated8sp, "idle_rss_kib")).c_str(),
        Number(Get(saturated8, "allocations_per_message"), 5).c_str(),
        Number(Get(saturated8sp, "allocations_per_message"), 5).c_str());
    Check(goals, "saturation: peak RSS over idle, KiB (block bound + 1 MiB)", lwPeak,
          (901.0 * 568.0) / 1024.0 + 1024.0, true);

    // Throughput and the writer's cost.
    printf("\nEnd-to-end throughput, %llu messages, first call to last line in the file, lines/s\n",
           static_cast<unsigned long long>(messages));
    printf("%-9s | %-14s | %-14s | %-14s | %-14s | %s\n", "producers", "Logwell 64 KiB",
           "Logwell no rot.", "spdlog async", "spdlog sync", "ratios (64 KiB) async / sync");
    // These runs are short: each is repeated, the repetitions of all of them interleaved, and
    // every figure is the median of its repetitions.
    const std::string count = std::to_string(messages);
    std::vector<std::pair<std::vector<std::string>, std::string>> configurations = {
        {{"floor", "-", "1", count}, ""}};
    for (const char* p : {"1", "4"}) {
        configurations.push_back({{"throughput", "logwell", p, count}, ""});
        configurations.push_back({{"throughput", "logwell", p, count}, noRotation});
        if (haveSpdlog) {
            configurations.push_back({{"throughput", "spdlog-async", p, count}, ""});
            configurations.push_back({{"throughput", "spdlog-sync", p, count}, ""});
        }
    }
    std::vector<std::vector<Figures>> repetitions(configurations.size());
    for (int r = 0; r < kRepetitions; ++r) {
        for (size_t c = 0; c < configurations.size(); ++c) {
            repetitions[c].push_back(run(configurations[c].first, configurations[c].second));
        }
    }
    std::vector<Figures> medians;
    for (const std::vector<Figures>& runs : repetitions) {
        medians.push_back(Median(runs));
    }
    const Figures floor = medians[0];
    std::map<int, Figures> lwDefault, lwLarge, spAsync, spSync;
    size_t next = 1;
    for (int producers : {1, 4}) {
        lwDefault[producers] = medians[next++];
        lwLarge[producers] = medians[next++];
        if (haveSpdlog) {
            spAsync[producers] = medians[next++];
            spSync[producers] = medians[next++];
        }
        const double a = Get(lwDefault[producers], "lines_per_second");
        const double b = Get(lwLarge[producers], "lines_per_second");
        const double c = Get(spAsync[producers], "lines_per_second");
        const double d = Get(spSync[producers], "lines_per_second");
        printf("%-9d | %-14s | %-14s | %-14s | %-14s | %s / %s\n", producers, Number(a).c_str(),
               Number(b).c_str(), Number(c).c_str(), Number(d).c_str(), Ratio(a, c).c_str(),
               Ratio(a, d).c_str());
    }
    // The spread of the repetitions of one producer: a slow run is a convoy or a wake-up storm.
    auto spread = [&](size_t configuration, const char* what) {
        std::vector<double> values;
        for (const Figures& f : repetitions[configuration]) {
            values.push_back(Get(f, "lines_per_second"));
        }
        std::sort(values.begin(), values.end());
        const double fastest = values.back();
        const double slowest = values.front();
        printf("%s, 1 producer, %d runs: ns per line min %s, median %s, max %s\n", what,
               kRepetitions, Number(1e9 / fastest).c_str(),
               Number(1e9 / values[values.size() / 2]).c_str(), Number(1e9 / slowest).c_str());
        Check(goals, std::string("throughput, 1 producer, ") + what + ": slowest / fastest run",
              fastest / slowest, 1.5, true);
    };
    printf("\n");
    spread(1, "Logwell 64 KiB");
    spread(2, "Logwell no rotation");
    printf(
        "Context switches per 1000 lines, 1 producer, no rotation: %s in the process, %s in the "
        "producer\n",
        Number(Get(lwLarge[1], "switches_per_1000_lines"), 3).c_str(),
        Number(Get(lwLarge[1], "producer_switches_per_1000_lines"), 3).c_str());
    Check(goals, "context switches per 1000 lines (1 producer, no rotation)",
          Get(lwLarge[1], "switches_per_1000_lines"), 1.0, true);
    if (haveSpdlog) {
        Check(goals, "throughput, 1 producer, no rotation: / spdlog sync's",
              Get(lwLarge[1], "lines_per_second") / Get(spSync[1], "lines_per_second"), 1.0, false);
        Check(goals, "throughput, 1 producer, 64 KiB: / spdlog sync's",
              Get(lwDefault[1], "lines_per_second") / Get(spSync[1], "lines_per_second"), 0.85,
              false);
        Check(goals, "throughput, 1 producer: / spdlog async's",
              Get(lwDefault[1], "lines_per_second") / Get(spAsync[1], "lines_per_second"), 3.0,
              false);
        Check(goals, "throughput, 4 producers: / spdlog async's",
              Get(lwDefault[4], "lines_per_second") / Get(spAsync[4], "lines_per_second"), 5.0,
              false);
    }
    const double floorNs = Get(floor, "floor_ns_per_line");
    printf(
        "\nWriter's CPU time per line (1 producer), ns; floor: fprintf of the same bytes with "
        "the batch calls %s\n",
        Number(floorNs, 1).c_str());
    printf(
        "Logwell no rotation %s (%s x floor), Logwell 64 KiB %s (%s x floor), spdlog async "
        "worker %s\n",
        Number(Get(lwLarge[1], "writer_ns_per_line"), 1).c_str(),
        Ratio(Get(lwLarge[1], "writer_ns_per_line"), floorNs).c_str(),
        Number(Get(lwDefault[1], "writer_ns_per_line"), 1).c_str(),
        Ratio(Get(lwDefault[1], "writer_ns_per_line"), floorNs).c_str(),
        Number(Get(spAsync[1], "writer_ns_per_line"), 1).c_str());
    Check(goals, "writer per line (no rotation) / fprintf floor",
          Get(lwLarge[1], "writer_ns_per_line") / floorNs, 1.5, true);
    Check(goals, "writer per line (64 KiB rotation) / fprintf floor",
          Get(lwDefault[1], "writer_ns_per_line") / floorNs, 1.5, true);

    // The idle engine.
    const Figures idle = run({"idle", "logwell", "1", "0"}, "");
    printf("\nIdle engine: CPU time of its writer and pruner over 5 idle seconds, %s ms\n",
           Number(Get(idle, "idle_engine_cpu_ms"), 2).c_str());
    Check(goals, "idle engine: CPU ms of its threads over 5 idle seconds",
          Get(idle, "idle_engine_cpu_ms"), 1.0, true);
    if (Get(lwLarge[1], "file_bytes") != Get(lwLarge[1], "expected_bytes")) {
        printf("Logwell's log holds %s bytes, expected %s\n",
               Number(Get(lwLarge[1], "file_bytes")).c_str(),
               Number(Get(lwLarge[1], "expected_bytes")).c_str());
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) {
        // Other work on the machine moves every figure; a load near the number of cores means the
        // table is worth running again.
        printf("\nLoad average at the end: %.1f (1 min), %.1f (5 min), %u cores\n", load[0],
               load[1], cores);
    }
    printf("\nGoals\n");
    for (const Goal& goal : goals) {
        printf("  %-4s %-62s %s\n", goal.met ? "met" : "NOT", goal.what.c_str(),
               goal.figures.c_str());
    }
    fprintf(stderr, "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = LOGWELL_SHARED_LIBRARY_PATH;
    bool quick = false;
    int first = 1;
    while (first < argc) {
        const std::string argument = argv[first];
        if (argument == "--lib" && first + 1 < argc) {
            library = argv[first + 1];
            first += 2;
        } else if (argument == "--quick") {
            quick = true;
            ++first;
        } else {
            break;
        }
    }
    if (first < argc && strcmp(argv[first], "--child") == 0) {
        return RunChild(argc - first + 1, argv + first - 1, library);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    self[n] = '\0';
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunAll(self, library, quick);
}
