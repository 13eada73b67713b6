// reliability_client: a client of liblogwell.so for the reliability tests (load, shutdown under
// load, many processes, killed processes, file faults, hostile file systems, inherited
// descriptors, processes that exit with the engine alive). The tests start it in processes of their
// own, several at once where a case needs many processes of one executable. Like logwell_client it
// knows the library only through dlopen, dlsym("GetInterface") and the public headers, prints what
// it observed one fact per line ("key value..."), and copies the log at chosen moments to
// "snapshot-NAME.log" in its working directory. Scenarios whose verdict needs the client's own
// memory (which message was queued when) judge the log themselves and print the counts of what was
// wrong.
//
// Usage: reliability_client LIBRARY SCENARIO [ARGUMENTS...]. Exit status 0 when the scenario ran,
// 77 when it cannot run here (the reason on standard output), 2 for a usage error or a library
// that cannot be used, 3 when a wait for the library passed its deadline.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "../support/WaitUntil.h"
#include "ClientSupport.h"
#include "NumberedMessages.h"
#include "TextFiles.h"
#include "logwell/logwell.h"

extern char** environ;

namespace {

using logwell_test_client::BackupPath;
using logwell_test_client::CountThreads;
using logwell_test_client::Environment;
using logwell_test_client::LockPath;
using logwell_test_client::LogDirectory;
using logwell_test_client::LogPath;
using logwell_test_files::ReadFile;
using logwell_test_files::SplitLines;
using logwell_test_messages::MessageOfLine;
using logwell_test_messages::NumberedText;
using logwell_test_messages::PaddedText;
using logwell_test_messages::ParseNumbered;
using ox::logwell::ILogwell2;
using ox::logwell::LoggingBlock;
using ox::logwell::StatusRecord;

constexpr const char* kOverflowText = "{ LOGGING OVERFLOW DETECTED }";

// Ends a wait for the library that would otherwise never end; generous, never a measure of speed.
constexpr int kDeadlineSeconds = 120;

ox::logwell::GetInterfaceFunction getInterface = nullptr;

void* Request(int32_t id, int32_t* code) {
    StatusRecord status = {0, nullptr, nullptr};
    void* result = getInterface(id, &status);
    *code = status.code;
    return result;
}

// The engine with a reference taken, or null after printing the request's code.
ILogwell2* TakeEngine() {
    int32_t code = 1;
    auto* engine = static_cast<ILogwell2*>(Request(2000, &code));
    if (engine == nullptr) {
        printf("engine code 0x%08X null\n", static_cast<unsigned>(code));
        return nullptr;
    }
    engine->AddRef();
    return engine;
}

void Fill(LoggingBlock* block, const std::string& text) {
    snprintf(block->text, sizeof block->text, "%s", text.c_str());
    block->textOffset = 0;
    block->timestamp = ox::logwell::CurrentAbsTime();
}

// Takes a block, writes text into it and submits it; false when no block was free.
bool Log(ILogwell2* engine, const std::string& text) {
    LoggingBlock* block = engine->GetLoggingBlock();
    if (block == nullptr) {
        return false;
    }
    Fill(block, text);
    engine->SubmitLoggingBlock(block);
    return true;
}

// Logs text, waiting for a free block as long as the bound holds none back; false at the deadline.
bool LogWaiting(ILogwell2* engine, const std::string& text) {
    const time_t deadline = time(nullptr) + kDeadlineSeconds;
    while (!Log(engine, text)) {
        if (time(nullptr) >= deadline) {
            return false;
        }
        usleep(500);
    }
    return true;
}

std::string WorkingDirectory() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? path : "";
}

void Snapshot(const char* name) {
    const std::string contents = ReadFile(LogPath());
    FILE* file = fopen((std::string("snapshot-") + name + ".log").c_str(), "we");
    if (file != nullptr) {
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
    printf("snapshot %s\n", name);
}

// Waits until the library's threads have gone, then reports them.
void ReportThreadsGone(const char* label) {
    logwell_test_client::ReportLibraryThreads(label, 0, kDeadlineSeconds);
}

int CountDescriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(fds)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(fds);
    return count - 1;  // the directory's own descriptor
}

// Waits until the log (or another file) holds text.
bool WaitForLogText(const std::string& text, const std::string& path = LogPath()) {
    return logwell_test::WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; },
                                   std::chrono::seconds(kDeadlineSeconds));
}

// Waits until the writer has given every block back: the client can then hold all `bound` blocks
// at once. They go back to the factory afterwards. False at the deadline.
bool WaitForAllBlocks(ILogwell2* engine, size_t bound) {
    std::vector<LoggingBlock*> held;
    const time_t deadline = time(nullptr) + kDeadlineSeconds;
    while (held.size() < bound && time(nullptr) < deadline) {
        LoggingBlock* block = engine->GetLoggingBlock();
        if (block != nullptr) {
            held.push_back(block);
        } else {
            usleep(1000);
        }
    }
    for (LoggingBlock* block : held) {
        block->owner->ReleaseLoggingBlock(block);
    }
    return held.size() == bound;
}

// Waits until path exists (another process's signal to go on); false at the deadline.
bool WaitForPath(const char* path) {
    const time_t deadline = time(nullptr) + kDeadlineSeconds;
    while (access(path, F_OK) != 0) {
        if (time(nullptr) >= deadline) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

int Number(const char* text) {
    return static_cast<int>(strtol(text, nullptr, 10));
}

// ---------------------------------------------------------------------------------------------
// Load: client threads log numbered messages as fast as they can; a message that gets no block is
// dropped and reported with MarkLoggingOverflow. One global ticket counter orders every submission
// and every drop, so that afterwards each drop can be placed among the submissions: its overflow
// line must come after every message whose submission had returned before the drop, and before
// every message whose submission began after the mark had returned.

std::atomic<uint64_t> ticketCounter{0};
std::atomic<uint64_t> dropCount{0};
std::atomic<uint64_t> pushCount{0};
std::atomic<bool> loadFinished{false};

uint64_t Ticket() {
    return ticketCounter.fetch_add(1);
}

struct Sent {
    int number;
    uint64_t before;  // ticket taken before SubmitLoggingBlock
    uint64_t after;   // ticket taken after it returned
};

struct Drop {
    uint64_t before;  // after the null block, before MarkLoggingOverflow
    uint64_t after;   // after MarkLoggingOverflow returned
};

struct LoadThread {
    ILogwell2* engine;
    int source;
    int count;
    std::vector<Sent> sent;
    std::vector<Drop> drops;
    pthread_t thread;
};

void* RunLoadThread(void* raw) {
    auto* self = static_cast<LoadThread*>(raw);
    self->sent.reserve(static_cast<size_t>(self->count));
    for (int n = 0; n < self->count; ++n) {
        LoggingBlock* block = self->engine->GetLoggingBlock();
        if (block == nullptr) {
            const uint64_t before = Ticket();
            self->engine->MarkLoggingOverflow();
            self->drops.push_back({before, Ticket()});
            dropCount.fetch_add(1);
            // Let the writer in before the next try: with more client threads than processors it
            // would otherwise wait for a time slice while every message of a thread is dropped.
            sched_yield();
            continue;
        }
        Fill(block, NumberedText("load", self->source, n));
        const uint64_t before = Ticket();
        self->engine->SubmitLoggingBlock(block);
        self->sent.push_back({n, before, Ticket()});
        pushCount.fetch_add(1);
    }
    return nullptr;
}

// Every kStallEvery submissions, holds the log's cross-process lock through a descriptor of its
// own, as another process would, until a client has dropped a message: the writer cannot take the
// lock meanwhile, so the blocks run out and drops are certain whatever the machine's speed.
constexpr uint64_t kStallEvery = 10000;

void* RunStaller(void* raw) {
    const int fd = *static_cast<int*>(raw);
    int stalls = 0;
    uint64_t nextStall = kStallEvery;
    while (!loadFinished.load()) {
        if (pushCount.load() < nextStall) {
            usleep(200);
            continue;
        }
        if (flock(fd, LOCK_EX) != 0) {
            break;
        }
        const uint64_t seen = dropCount.load();
        while (dropCount.load() == seen && !loadFinished.load()) {
            usleep(100);
        }
        flock(fd, LOCK_UN);
        ++stalls;
        nextStall = pushCount.load() + kStallEvery;
    }
    printf("stalls %d\n", stalls);
    return nullptr;
}

int ScenarioLoad(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const int threads = Number(argv[0]);
    const int total = Number(argv[1]);
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 0;
    }
    int lockFd = open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (lockFd < 0) {
        printf("lock-file %s\n", strerror(errno));
        engine->Release();
        return 0;
    }
    pthread_t staller;
    pthread_create(&staller, nullptr, RunStaller, &lockFd);

    std::vector<LoadThread> workers(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers[t].engine = engine;
        workers[t].source = t;
        workers[t].count = total / threads + (t < total % threads ? 1 : 0);
        pthread_create(&workers[t].thread, nullptr, RunLoadThread, &workers[t]);
    }
    for (LoadThread& worker : workers) {
        pthread_join(worker.thread, nullptr);
    }
    loadFinished.store(true);
    pthread_join(staller, nullptr);
    close(lockFd);
    engine->Release();
    ReportThreadsGone("after-release");

    // Where each message ended up, line by line.
    const std::vector<std::string> lines = SplitLines(ReadFile(LogPath()));
    std::vector<std::vector<int>> position(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        position[t].assign(static_cast<size_t>(workers[t].count), -1);
    }
    std::vector<int> overflowLines;
    std::vector<int> lastNumber(static_cast<size_t>(threads), -1);
    long written = 0, torn = 0, duplicates = 0, outOfOrder = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const char* message = MessageOfLine(lines[i]);
        int source = -1, number = -1;
        if (message != nullptr && strcmp(message, kOverflowText) == 0) {
            overflowLines.push_back(static_cast<int>(i));
            continue;
        }
        if (message == nullptr || !ParseNumbered("load", message, &source, &number) ||
            source >= threads || number >= workers[source].count) {
            ++torn;
            continue;
        }
        ++written;
        int& at = position[source][number];
        duplicates += at != -1 ? 1 : 0;
        at = static_cast<int>(i);
        outOfOrder += number <= lastNumber[source] ? 1 : 0;
        lastNumber[source] = number;
    }

    long pushed = 0, dropped = 0, missing = 0, ghosts = 0;
    std::vector<std::pair<uint64_t, int>> byAfter, byBefore;  // (ticket, line)
    for (const LoadThread& worker : workers) {
        std::vector<bool> submitted(static_cast<size_t>(worker.count), false);
        for (const Sent& sent : worker.sent) {
            submitted[sent.number] = true;
            const int at = position[worker.source][sent.number];
            if (at < 0) {
                ++missing;
                continue;
            }
            byAfter.push_back({sent.after, at});
            byBefore.push_back({sent.before, at});
        }
        for (int n = 0; n < worker.count; ++n) {
            ghosts += !submitted[n] && position[worker.source][n] != -1 ? 1 : 0;
        }
        pushed += static_cast<long>(worker.sent.size());
        dropped += static_cast<long>(worker.drops.size());
    }
    // The latest line among submissions finished before a ticket, and the earliest line among
    // submissions begun after one.
    std::sort(byAfter.begin(), byAfter.end());
    std::sort(byBefore.begin(), byBefore.end());
    std::vector<int> latestLine(byAfter.size());
    for (size_t i = 0; i < byAfter.size(); ++i) {
        latestLine[i] = std::max(i > 0 ? latestLine[i - 1] : -1, byAfter[i].second);
    }
    std::vector<int> earliestLine(byBefore.size() + 1, INT_MAX);
    for (size_t i = byBefore.size(); i > 0; --i) {
        earliestLine[i - 1] = std::min(earliestLine[i], byBefore[i - 1].second);
    }
    long unmarked = 0;
    for (const LoadThread& worker : workers) {
        for (const Drop& drop : worker.drops) {
            const size_t finished =
                std::lower_bound(byAfter.begin(), byAfter.end(), std::make_pair(drop.before, -1)) -
                byAfter.begin();
            const int low = finished > 0 ? latestLine[finished - 1] : -1;
            const size_t begun = std::upper_bound(byBefore.begin(), byBefore.end(),
                                                  std::make_pair(drop.after, INT_MAX)) -
                                 byBefore.begin();
            const int high = earliestLine[begun];
            auto mark = std::upper_bound(overflowLines.begin(), overflowLines.end(), low);
            unmarked += mark == overflowLines.end() || *mark >= high ? 1 : 0;
        }
    }
    printf("pushed %ld\n", pushed);
    printf("dropped %ld\n", dropped);
    printf("marked %ld\n", dropped);
    printf("written %ld\n", written);
    printf("overflow-lines %zu\n", overflowLines.size());
    printf("missing %ld\n", missing);
    printf("duplicates %ld\n", duplicates);
    printf("out-of-order %ld\n", outOfOrder);
    printf("torn %ld\n", torn);
    printf("ghosts %ld\n", ghosts);
    printf("unmarked-drops %ld\n", unmarked);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Shutdown under load: in each round client threads fill the queue until the bound is reached,
// then the round's reference is released, while another thread keeps taking and dropping
// references of its own (building the next engine as soon as the old one is gone). The test's own
// lock pairs each GetInterface with its AddRef against the last Release.

pthread_mutex_t referenceLock = PTHREAD_MUTEX_INITIALIZER;
bool reviverHolds = false;  // under referenceLock
std::atomic<bool> stopReviver{false};

struct Reviver {
    pthread_t thread;
    int submitted = 0;  // messages "revive s00 n<k>" for k below this that got a block
    std::vector<int> numbers;
    int refusals = 0;
};

void* RunReviver(void* raw) {
    auto* self = static_cast<Reviver*>(raw);
    for (int k = 0; !stopReviver.load(); ++k) {
        pthread_mutex_lock(&referenceLock);
        int32_t code = 0;
        auto* engine = static_cast<ILogwell2*>(Request(2000, &code));
        if (engine != nullptr) {
            engine->AddRef();
            reviverHolds = true;
        }
        pthread_mutex_unlock(&referenceLock);
        if (engine == nullptr) {
            ++self->refusals;
            continue;
        }
        if (Log(engine, NumberedText("revive", 0, k))) {
            self->numbers.push_back(k);
        } else {
            engine->MarkLoggingOverflow();
        }
        pthread_mutex_lock(&referenceLock);
        engine->Release();
        reviverHolds = false;
        pthread_mutex_unlock(&referenceLock);
    }
    return nullptr;
}

struct Filler {
    ILogwell2* engine;
    int source;  // the round
    int firstNumber;
    std::vector<int> numbers;  // messages that got a block
    pthread_t thread;
};

constexpr int kFillersPerRound = 4;
constexpr int kMaxPerFiller = 10000;

// Logs until the first null block: the queue then holds every block there is.
void* RunFiller(void* raw) {
    auto* self = static_cast<Filler*>(raw);
    for (int k = 0; k < kMaxPerFiller; ++k) {
        const int number = self->firstNumber + k;
        if (!Log(self->engine, NumberedText("round", self->source, number))) {
            self->engine->MarkLoggingOverflow();
            break;
        }
        self->numbers.push_back(number);
    }
    return nullptr;
}

// Messages of one kind and source found in lines, by number (counting repeats).
std::vector<int> Occurrences(const std::vector<std::string>& lines, const char* kind, int source,
                             int limit) {
    std::vector<int> seen(static_cast<size_t>(limit), 0);
    for (const std::string& line : lines) {
        const char* message = MessageOfLine(line);
        int s = -1, n = -1;
        if (message != nullptr && ParseNumbered(kind, message, &s, &n) && s == source &&
            n < limit) {
            ++seen[n];
        }
    }
    return seen;
}

int ScenarioShutdown(int argc, char** argv) {
    if (argc < 1) {
        return 2;
    }
    const int rounds = Number(argv[0]);
    Reviver reviver;
    pthread_create(&reviver.thread, nullptr, RunReviver, &reviver);
    std::vector<std::vector<int>> roundNumbers(static_cast<size_t>(rounds));
    int lastReleases = 0, missingAtRelease = 0, refusals = 0;
    for (int round = 0; round < rounds; ++round) {
        pthread_mutex_lock(&referenceLock);
        int32_t code = 0;
        auto* engine = static_cast<ILogwell2*>(Request(2000, &code));
        if (engine != nullptr) {
            engine->AddRef();
        }
        pthread_mutex_unlock(&referenceLock);
        if (engine == nullptr) {
            ++refusals;
            continue;
        }
        Filler fillers[kFillersPerRound];
        for (int f = 0; f < kFillersPerRound; ++f) {
            fillers[f].engine = engine;
            fillers[f].source = round;
            fillers[f].firstNumber = f * kMaxPerFiller;
            pthread_create(&fillers[f].thread, nullptr, RunFiller, &fillers[f]);
        }
        for (Filler& filler : fillers) {
            pthread_join(filler.thread, nullptr);
            roundNumbers[round].insert(roundNumbers[round].end(), filler.numbers.begin(),
                                       filler.numbers.end());
        }
        // In even rounds the release waits until the other thread holds no reference, so that it is
        // the last one; in odd rounds it may or may not be.
        pthread_mutex_lock(&referenceLock);
        while (round % 2 == 0 && reviverHolds) {
            pthread_mutex_unlock(&referenceLock);
            sched_yield();
            pthread_mutex_lock(&referenceLock);
        }
        engine->Release();
        if (!reviverHolds) {
            // That was the last reference: everything the round queued is in the log now.
            ++lastReleases;
            const std::vector<int> seen = Occurrences(SplitLines(ReadFile(LogPath())), "round",
                                                      round, kFillersPerRound * kMaxPerFiller);
            for (int number : roundNumbers[round]) {
                missingAtRelease += seen[number] == 0 ? 1 : 0;
            }
        }
        pthread_mutex_unlock(&referenceLock);
    }
    stopReviver.store(true);
    pthread_join(reviver.thread, nullptr);
    ReportThreadsGone("at-end");

    // Every message that got a block is in the log exactly once.
    const std::vector<std::string> lines = SplitLines(ReadFile(LogPath()));
    long pushed = 0, missing = 0, repeated = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<int> seen =
            Occurrences(lines, "round", round, kFillersPerRound * kMaxPerFiller);
        for (int number : roundNumbers[round]) {
            missing += seen[number] == 0 ? 1 : 0;
            repeated += seen[number] > 1 ? 1 : 0;
        }
        pushed += static_cast<long>(roundNumbers[round].size());
    }
    const int revivals = reviver.numbers.empty() ? 0 : reviver.numbers.back() + 1;
    const std::vector<int> seen = Occurrences(lines, "revive", 0, revivals);
    for (int number : reviver.numbers) {
        missing += seen[number] == 0 ? 1 : 0;
        repeated += seen[number] > 1 ? 1 : 0;
    }
    pushed += static_cast<long>(reviver.numbers.size());
    printf("rounds %d\n", rounds);
    printf("last-releases %d\n", lastReleases);
    printf("missing-at-release %d\n", missingAtRelease);
    printf("revivals %zu\n", reviver.numbers.size());
    printf("refusals %d\n", refusals + reviver.refusals);
    printf("pushed %ld\n", pushed);
    printf("missing %ld\n", missing);
    printf("repeated %ld\n", repeated);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Many processes of one executable.

// Logs COUNT messages "proc s<INDEX> n<k>" (COUNT 0: until killed, reporting progress), waiting
// whenever the bound holds every block back; "stalled" says the first such wait began. With a
// GATE argument the engine is started first ("started"), and logging begins once the file GATE
// exists. "bulk-writer INDEX COUNT LENGTH" does the same with messages "bulk ..." padded to LENGTH
// bytes (PaddedText).
int WriteNumbered(int argc, char** argv, const char* kind, size_t length) {
    if (argc < 2) {
        return 2;
    }
    const int index = Number(argv[0]);
    const int count = Number(argv[1]);
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 0;
    }
    if (argc >= 3) {
        printf("started\n");
        if (!WaitForPath(argv[2])) {
            return 3;
        }
    }
    bool stalled = false;
    for (int n = 0; count == 0 || n < count; ++n) {
        const std::string text =
            length > 0 ? PaddedText(kind, index, n, length) : NumberedText(kind, index, n);
        if (!Log(engine, text)) {
            if (!stalled) {
                printf("stalled\n");
                stalled = true;
            }
            if (!LogWaiting(engine, text)) {
                printf("deadline\n");
                return 3;
            }
        }
        if (count == 0 && n % 500 == 499) {
            printf("progress %d\n", n + 1);
        }
    }
    engine->Release();
    printf("written %d\n", count);
    return 0;
}

int ScenarioWriter(int argc, char** argv) {
    return WriteNumbered(argc, argv, "proc", 0);
}

int ScenarioBulkWriter(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    char* arguments[] = {argv[0], argv[1]};
    return WriteNumbered(2, arguments, "bulk", static_cast<size_t>(Number(argv[2])));
}

// Holds the log's cross-process lock through a descriptor of its own until the process is killed.
int ScenarioHoldLock(int, char**) {
    ILogwell2* engine = TakeEngine();  // makes the lock file
    if (engine == nullptr) {
        return 0;
    }
    const int fd = open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        printf("lock %s\n", strerror(errno));
        return 0;
    }
    printf("holding\n");
    for (;;) {
        pause();
    }
}

// ---------------------------------------------------------------------------------------------
// Another process holds the log's lock (the test does) while this one starts its engine and logs
// COUNT messages "held s00 n<k>" without waiting for blocks ("started", then "logged N dropped M").
// With MODE "write" it waits for the file GATE and then releases the engine, which writes what is
// queued ("released"). With MODE "give-up" it releases the engine at once, while the lock is still
// held ("released"), then waits for GATE, starts a second engine, logs "after" and releases that
// ("done").
int ScenarioHeldLock(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string mode = argv[0];
    const int count = Number(argv[1]);
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 2;
    }
    printf("started\n");
    int logged = 0;
    for (int n = 0; n < count; ++n) {
        logged += Log(engine, NumberedText("held", 0, n)) ? 1 : 0;
    }
    printf("logged %d dropped %d\n", logged, count - logged);
    if (mode == "give-up") {
        engine->Release();
        printf("released\n");
    }
    if (!WaitForPath(argv[2])) {
        return 3;
    }
    if (mode == "write") {
        engine->Release();
        printf("released\n");
        return 0;
    }
    engine = TakeEngine();
    if (engine == nullptr) {
        return 2;
    }
    Log(engine, "after");
    engine->Release();
    printf("done\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// File faults: the log cannot be written for a while, then can again. COUNT messages are logged
// during the fault, one batch at a time, and only after the writer has given every block back is
// the fault mended; the message "after" then reopens the log, whose header must carry the number
// of writes lost. The tests set up the faults that need no privilege of the client; the client
// sets up the file-size limit and the full file system itself, leaving the log ROOM more bytes
// (an optional third argument) so that a batch's write stops part-way.

constexpr size_t kFaultBlocks = 8;  // the bound of the faults' configuration

struct FullFileSystem {
    std::string filler;
};

// A small file system of its own over the log directory, in a private mount namespace. The options
// are loaded first, from the logwell.ini that the mount hides.
bool MountSmallFileSystem(FullFileSystem* fs) {
    int32_t code = 0;
    if (Request(1000, &code) == nullptr) {
        printf("configuration code 0x%08X\n", static_cast<unsigned>(code));
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        printf("skip: cannot make a private mount namespace (%s)\n", strerror(errno));
        return false;
    }
    if (mount("logwell-full", LogDirectory().c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
        printf("skip: cannot mount a small tmpfs (%s)\n", strerror(errno));
        return false;
    }
    fs->filler = LogDirectory() + "/filler";
    return true;
}

// Fills the file system to the last byte.
void FillFileSystem(const FullFileSystem& fs) {
    const int fd = open(fs.filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static char chunk[4096];
    memset(chunk, 'x', sizeof chunk);
    size_t size = sizeof chunk;
    while (fd >= 0 && size > 0) {
        if (write(fd, chunk, size) < 0) {
            if (errno != ENOSPC) {
                break;
            }
            size /= 2;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

int ScenarioFault(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[0];
    const int count = Number(argv[1]);
    // Bytes the log may still take once the fault is set, so that a write stops part-way.
    const int64_t room = argc > 2 ? Number(argv[2]) : 0;
    FullFileSystem fs;
    if (mode == "full-fs" && !MountSmallFileSystem(&fs)) {
        return 77;
    }
    if (mode == "no-tracelogs") {
        // The options come from tracelogs/logwell.ini: load them, then take the directory away.
        int32_t code = 0;
        Request(1000, &code);
        unlink((LogDirectory() + "/logwell.ini").c_str());
        if (rmdir(LogDirectory().c_str()) != 0) {
            printf("rmdir %s\n", strerror(errno));
            return 2;
        }
    }
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 0;
    }
    rlimit unlimited = {};
    if (mode == "fsize" || mode == "full-fs") {
        // A log that works first.
        if (!LogWaiting(engine, "before") || !WaitForLogText("before")) {
            printf("deadline before\n");
            return 3;
        }
        if (mode == "fsize") {
            // The limit is the log's size: every later write of it fails whole, with EFBIG.
            struct stat info;
            stat(LogPath().c_str(), &info);
            signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &unlimited);
            rlimit limited = {static_cast<rlim_t>(info.st_size + room), unlimited.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limited);
        } else {
            FillFileSystem(fs);
            if (room > 0) {
                // tmpfs counts whole pages: what is freed is rounded up to one.
                struct stat info;
                if (stat(fs.filler.c_str(), &info) == 0) {
                    truncate(fs.filler.c_str(), info.st_size > room ? info.st_size - room : 0);
                }
            }
        }
    }
    bool logged = true;
    for (int n = 0; n < count && logged; ++n) {
        logged = LogWaiting(engine, NumberedText("fault", 0, n));
    }
    const bool drained = logged && WaitForAllBlocks(engine, kFaultBlocks);

    // Mend the fault. Nothing is printed before this: with the size limit, standard output (a file)
    // could not take it.
    if (mode == "log-directory") {
        rmdir(LogPath().c_str());
    } else if (mode == "no-tracelogs") {
        mkdir(LogDirectory().c_str(), 0755);
    } else if (mode == "planted-log") {
        unlink(LogPath().c_str());
    } else if (mode == "fsize") {
        setrlimit(RLIMIT_FSIZE, &unlimited);
    } else if (mode == "full-fs") {
        unlink(fs.filler.c_str());
    }
    printf("drained %s\n", YesNo(drained));
    printf("after-written %s\n", YesNo(LogWaiting(engine, "after") && WaitForLogText("after")));
    engine->Release();
    Snapshot("final");
    return 0;
}

// A symbolic link planted in place of the backup: rotations cannot copy, so the log grows to twice
// its limit and is then emptied, with the lines it held counted as lost. Messages are logged one
// at a time until the note shows that this happened.
int ScenarioBackupLink(int, char**) {
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 0;
    }
    int emptiedAt = -1;
    for (int n = 0; n < 1000 && emptiedAt < 0; ++n) {
        const std::string text = NumberedText("backup", 0, n);
        if (!LogWaiting(engine, text)) {
            return 3;
        }
        const time_t deadline = time(nullptr) + kDeadlineSeconds;
        for (;;) {
            const std::string log = ReadFile(LogPath());
            if (log.find("Note: ") != std::string::npos) {
                emptiedAt = n;
                break;
            }
            if (log.find(text + "\n") != std::string::npos) {
                break;
            }
            if (time(nullptr) >= deadline) {
                return 3;
            }
            usleep(1000);
        }
    }
    printf("emptied-at %d\n", emptiedAt);
    printf("after-written %s\n", YesNo(LogWaiting(engine, "after") && WaitForLogText("after")));
    engine->Release();
    Snapshot("final");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Starts that must fail: the lock file's directory cannot be made or a link stands in place of the
// lock file or of its directory. The request fails, leaves no thread and no descriptor behind, and
// succeeds once the obstacle is gone (the test planted it, the client removes it). With "as-is"
// nothing is planted or removed (the program's own name is the obstacle), and "long-appdata" and
// "long-shared" point OXPUBAPPDATADIR or OXKEMTMPSHAREDFILEDIR at a path longer than PATH_MAX for
// both requests.
int ScenarioRefusedStart(int argc, char** argv) {
    if (argc < 1) {
        return 2;
    }
    const std::string mode = argv[0];
    const std::string shared = Environment("OXKEMTMPSHAREDFILEDIR");
    const bool asRoot = geteuid() == 0;
    std::string obstacle = shared + "/mutex";
    std::string longPath;
    for (int i = 0; longPath.size() <= PATH_MAX; ++i) {
        longPath += "/" + std::to_string(i);
    }
    if (mode == "lock-link") {
        obstacle = LockPath();
    } else if (mode == "as-is") {
        obstacle.clear();
    } else if (mode == "long-appdata" || mode == "long-shared") {
        obstacle.clear();
        setenv(mode == "long-appdata" ? "OXPUBAPPDATADIR" : "OXKEMTMPSHAREDFILEDIR",
               longPath.c_str(), 1);
    } else if (mode == "unprivileged") {
        // A shared directory that the user cannot make. As root: its parent belongs to root, mode
        // 0755, and the process becomes an unprivileged user whose saved user id stays root, so
        // that it can mend the parent afterwards. Otherwise the user's own parent, mode 0555.
        const std::string parent = WorkingDirectory() + "/locked";
        mkdir(parent.c_str(), asRoot ? 0755 : 0555);
        setenv("OXKEMTMPSHAREDFILEDIR", (parent + "/shared").c_str(), 1);
        obstacle = parent;
        if (asRoot && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 0) != 0 ||
                       setresuid(65534, 65534, 0) != 0)) {
            printf("skip: cannot become an unprivileged user (%s)\n", strerror(errno));
            return 77;
        }
    }
    const int descriptors = CountDescriptors();
    int32_t code = 0;
    void* engine = Request(2000, &code);
    printf("refused code 0x%08X %s\n", static_cast<unsigned>(code),
           engine != nullptr ? "non-null" : "null");
    ReportThreadsGone("after-refusal");
    printf("descriptors-left %d\n", CountDescriptors() - descriptors);

    if (mode == "unprivileged") {
        if (asRoot) {
            setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
        }
        chmod(obstacle.c_str(), 0777);
        if (asRoot) {
            setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1));
        }
    } else if (!obstacle.empty()) {
        unlink(obstacle.c_str());
    }
    engine = Request(2000, &code);
    printf("retry code 0x%08X %s\n", static_cast<unsigned>(code),
           engine != nullptr ? "non-null" : "null");
    if (engine != nullptr) {
        static_cast<ILogwell2*>(engine)->AddRef();
        Log(static_cast<ILogwell2*>(engine), "after");
        static_cast<ILogwell2*>(engine)->Release();
    }
    if (mode == "unprivileged" && asRoot) {
        // Root again, whose leak checker (in sanitizer builds) may inspect this process at exit.
        setresuid(0, 0, 0);
        setresgid(0, 0, 0);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Modes under a restrictive umask: the shared directory chain, the lock file, the log, the
// backup, and the directories made above "tracelogs". The directories named in the arguments do
// not exist yet; the test reads the modes afterwards.
int ScenarioModes(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    umask(077);
    setenv("OXKEMTMPSHAREDFILEDIR", argv[0], 1);
    ILogwell2* engine = TakeEngine();
    if (engine == nullptr) {
        return 0;
    }
    // Every line rotates in this configuration: the line is found in the backup.
    printf("logged %s\n",
           YesNo(LogWaiting(engine, "rotated") && WaitForLogText("rotated", BackupPath())));
    setenv("OXPUBAPPDATADIR", argv[1], 1);
    ox::kem::WideStringData directory;
    ox::kem::MakeEmptyWideString(&directory);
    engine->GetLogDirectory(&directory);
    ox::kem::FreeWideString(&directory);
    engine->Release();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Descriptors: children started (fork and exec) while the engine lives, logs, rotates, and is
// rebuilt list the descriptors they inherited. A descriptor the client leaves open on purpose
// without close-on-exec ("canary") shows that the listing sees what is inherited.

std::atomic<bool> stopChurn{false};

void* RunChurn(void*) {
    for (int k = 0; !stopChurn.load(); ++k) {
        ILogwell2* engine = TakeEngine();
        if (engine == nullptr) {
            continue;
        }
        for (int i = 0; i < 20 && !stopChurn.load(); ++i) {
            Log(engine, NumberedText("churn", 0, k * 20 + i));
            usleep(200);
        }
        engine->Release();
    }
    return nullptr;
}

// Runs this program as "list-fds" and returns what it printed.
std::string ListChildDescriptors(const std::string& self) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::string program = self;
    std::string dash = "-";
    std::string mode = "list-fds";
    char* argv[] = {&program[0], &dash[0], &mode[0], nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    if (spawned == 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return output;
}

int ScenarioDescriptors(int argc, char** argv) {
    if (argc < 1) {
        return 2;
    }
    const int children = Number(argv[0]);
    const std::string root = WorkingDirectory();
    const std::string canary = root + "/canary";
    const int canaryFd = open(canary.c_str(), O_RDWR | O_CREAT, 0600);  // inherited on purpose
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0 || canaryFd < 0) {
        return 2;
    }
    self[length] = '\0';

    // The C library opens its character-conversion cache without close-on-exec, once per process,
    // at the first conversion. The first engine is built and released before any child starts, so
    // that this one open cannot reach a child; every later descriptor is judged.
    if (ILogwell2* first = TakeEngine()) {
        first->Release();
    }
    pthread_t churn;
    pthread_create(&churn, nullptr, RunChurn, nullptr);
    std::set<std::string> inherited;
    int canarySeen = 0;
    for (int i = 0; i < children; ++i) {
        for (const std::string& line : SplitLines(ListChildDescriptors(self))) {
            // "fd N TARGET"
            const size_t space = line.find(' ', 3);
            const std::string target = space == std::string::npos ? "" : line.substr(space + 1);
            // Every other descriptor, whatever its kind, leaked from the library: this process
            // started with all inherited descriptors marked close-on-exec.
            if (target == canary) {
                ++canarySeen;
            } else {
                inherited.insert(target);
            }
        }
    }
    stopChurn.store(true);
    pthread_join(churn, nullptr);
    close(canaryFd);
    printf("children %d\n", children);
    printf("canary-seen %d\n", canarySeen);
    printf("inherited %zu\n", inherited.size());
    for (const std::string& target : inherited) {
        printf("inherited-target %s\n", target.c_str());
    }
    return 0;
}

// Marks every descriptor above standard error close-on-exec.
void MarkInheritedDescriptorsCloseOnExec() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    while (dirent* entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) {
            continue;
        }
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    closedir(fds);
}

// The child of ScenarioDescriptors: lists its open descriptors above standard error.
int ListDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return 2;
    }
    while (dirent* entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) {
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(),
                                        target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        printf("fd %d %s\n", fd, target);
    }
    closedir(fds);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Ending the process with the engine alive: each of THREADS threads logs LINES numbered messages
// "exit s<SOURCE*10+thread> n<number>", and the engine is never released. HOW says how the process
// ends: "exit", the main thread calls exit(0) once every thread has submitted its lines; "return",
// the same by returning from main; "running", the main thread calls exit(0) once thread 0 has
// submitted its lines while the others go on logging; "thread", thread 0 calls exit(0) itself
// after its lines, the others logging. "submitted T" is printed for each thread whose lines were
// all submitted. With a fifth argument, a path, the client prints "ready" once its engine is made
// and starts logging only when that path exists.

struct ExitRun {
    ILogwell2* engine = nullptr;
    std::string how;
    int source = 0;
    int lines = 0;
    std::atomic<int> finished{0};  // threads that submitted all their lines
};

struct ExitThread {
    ExitRun* run;
    int thread;
};

void* LogUntilExit(void* raw) {
    // Read once: with "return", main's frame (the run and the threads' arguments) is gone as soon
    // as the last thread has counted itself finished, so nothing of it is touched after that.
    const ExitThread self = *static_cast<ExitThread*>(raw);
    ExitRun& run = *self.run;
    ILogwell2* const engine = run.engine;
    const int lines = run.lines;
    const int source = run.source * 10 + self.thread;
    // Threads other than 0 go on past their count when the process is to end while they run, so
    // that they are surely inside the library at the exit.
    const bool endless = (run.how == "running" || run.how == "thread") && self.thread != 0;
    const bool exitsItself = run.how == "thread" && self.thread == 0;
    for (int n = 0; endless || n < lines; ++n) {
        if (!LogWaiting(engine, NumberedText("exit", source, n))) {
            return nullptr;
        }
        if (endless) {
            // Slower than thread 0, so that the log stays far below its size limit.
            usleep(20);
        }
        if (n + 1 == lines) {
            printf("submitted %d\n", self.thread);
            if (exitsItself) {
                exit(0);
            }
            if (!endless) {
                run.finished.fetch_add(1);
                return nullptr;
            }
        }
    }
    return nullptr;
}

int ScenarioExit(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    ExitRun run;
    run.how = argv[0];
    run.source = Number(argv[1]);
    const int threads = Number(argv[2]);
    run.lines = Number(argv[3]);
    if (threads < 1 || threads > 9) {
        return 2;
    }
    run.engine = TakeEngine();
    if (run.engine == nullptr) {
        return 2;
    }
    if (argc > 4) {
        printf("ready\n");
        if (!WaitForPath(argv[4])) {
            return 3;
        }
    }
    std::vector<pthread_t> ids(static_cast<size_t>(threads));
    std::vector<ExitThread> selves(static_cast<size_t>(threads));
    for (size_t t = 0; t < selves.size(); ++t) {
        selves[t] = {&run, static_cast<int>(t)};
        pthread_create(&ids[t], nullptr, LogUntilExit, &selves[t]);
        // Never joined: the process ends with them, finished or not.
        pthread_detach(ids[t]);
    }
    if (run.how == "thread") {
        for (;;) {
            pause();
        }
    }
    // With "running" only thread 0 finishes.
    const int waitFor = run.how == "running" ? 1 : threads;
    const time_t deadline = time(nullptr) + kDeadlineSeconds;
    while (run.finished.load() < waitFor) {
        if (time(nullptr) >= deadline) {
            return 3;
        }
        usleep(100);
    }
    if (run.how == "return") {
        return 0;
    }
    exit(0);
}

struct Scenario {
    const char* name;
    int (*run)(int argc, char** argv);
};

const Scenario kScenarios[] = {
    {"load", ScenarioLoad},
    {"shutdown", ScenarioShutdown},
    {"writer", ScenarioWriter},
    {"bulk-writer", ScenarioBulkWriter},
    {"hold-lock", ScenarioHoldLock},
    {"held-lock", ScenarioHeldLock},
    {"fault", ScenarioFault},
    {"backup-link", ScenarioBackupLink},
    {"refused-start", ScenarioRefusedStart},
    {"modes", ScenarioModes},
    {"descriptors", ScenarioDescriptors},
    {"exit", ScenarioExit},
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY SCENARIO [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    if (strcmp(argv[2], "list-fds") == 0) {
        return ListDescriptors();
    }
    const Scenario* scenario = nullptr;
    for (const Scenario& candidate : kScenarios) {
        if (strcmp(candidate.name, argv[2]) == 0) {
            scenario = &candidate;
        }
    }
    if (scenario == nullptr) {
        fprintf(stderr, "unknown scenario %s\n", argv[2]);
        return 2;
    }

    // Descriptors left open by whoever started this process reach no child of it, so that a
    // child's descriptors are only those this process (or the library) gave it.
    MarkInheritedDescriptorsCloseOnExec();
    void* library = nullptr;
    getInterface = logwell_test_client::OpenLibrary(argv[1], &library);
    if (getInterface == nullptr) {
        return 2;
    }
    return scenario->run(argc - 3, argv + 3);
}
