// logwell_client: a client of liblogwell.so that the end-to-end tests start in a process of their
// own, one scenario per run, so that every run loads the options afresh from its own directories.
// It knows the library only through dlopen, dlsym("GetInterface") and the public headers, exactly
// as a user's program would. It performs the scenario's steps and prints what it observed, one
// fact per line ("key value..."); the test that started it judges the facts. Copies of the trace
// log taken at chosen moments ("snapshot-NAME.log" in the working directory) let the test see what
// the file held when a call returned.
//
// Usage: logwell_client LIBRARY SCENARIO. Exit status 0 when the scenario ran, 77 when it cannot
// run here (the reason on standard output), 2 for a usage error or a library that cannot be used.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <vector>

#include "../support/WaitUntil.h"
#include "ClientSupport.h"
#include "TextFiles.h"
#include "logwell/logwell.h"

namespace {

using logwell_test_client::CountThreads;
using logwell_test_client::ExeName;
using logwell_test_files::ReadFile;
using ox::logwell::ILogwell;
using ox::logwell::ILogwell2;
using ox::logwell::ILogwellConfiguration;
using ox::logwell::LoggingBlock;
using ox::logwell::StatusRecord;

ox::logwell::GetInterfaceFunction getInterface = nullptr;

// Deadline for waiting on the library's threads to appear or go away. Generous: it only ends a
// wait that would otherwise never end.
constexpr int kWaitDeadlineSeconds = 60;

void* Request(int32_t id, int32_t* code) {
    return logwell_test_client::RequestInterface(getInterface, id, code);
}

// Takes a block, writes text into it and submits it. Returns false when no block was available.
bool Log(ILogwell* engine, const char* text) {
    LoggingBlock* block = engine->GetLoggingBlock();
    if (block == nullptr) {
        return false;
    }
    snprintf(block->text, sizeof block->text, "%s", text);
    block->textOffset = 0;
    block->timestamp = ox::logwell::CurrentAbsTime();
    engine->SubmitLoggingBlock(block);
    return true;
}

// The engine of request id (0 or 2000: the same object) with a reference taken, or null after
// reporting the request's code.
ILogwell2* TakeEngine(int32_t id) {
    int32_t code = 1;
    auto* engine = static_cast<ILogwell2*>(Request(id, &code));
    if (engine == nullptr) {
        printf("engine code %d null\n", code);
        return nullptr;
    }
    engine->AddRef();
    return engine;
}

std::string Narrow(const ox::kem::WideStringData& text) {
    std::string result;
    for (const wchar_t* c = text.begin; c != text.end; ++c) {
        result += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return result;
}

std::string LogDirectory(ILogwell* engine) {
    ox::kem::WideStringData directory;
    if (!ox::kem::MakeEmptyWideString(&directory)) {
        return std::string();
    }
    engine->GetLogDirectory(&directory);
    std::string result = Narrow(directory);
    ox::kem::FreeWideString(&directory);
    return result;
}

std::string LogPath(ILogwell* engine) {
    return LogDirectory(engine) + "/" + ExeName() + "_trace.log";
}

void Snapshot(const std::string& logPath, const char* name) {
    logwell_test_client::SnapshotLog(logPath, name);
}

// Waits until the library's two threads are both present or both gone, then reports them.
void ReportThreads(const char* label, bool expectRunning) {
    logwell_test_client::ReportLibraryThreads(label, expectRunning ? 1 : 0, kWaitDeadlineSeconds);
}

// Waits until the log holds text (the writer flushes every line in the scenarios that use this).
bool WaitForLogText(const std::string& logPath, const char* text) {
    return logwell_test::WaitUntil(
        [&] { return ReadFile(logPath).find(text) != std::string::npos; },
        std::chrono::seconds(kWaitDeadlineSeconds));
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// A wide string on the C heap, as an outside caller makes it.
ox::kem::WideStringData MakeWide(const wchar_t* text) {
    const size_t length = wcslen(text);
    auto* buffer = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    wmemcpy(buffer, text, length + 1);
    return {buffer, buffer + length, buffer + length};
}

// A description record for a status record: the record and its buffer on the C heap.
ox::kem::WideStringData* NewDescription(const wchar_t* text) {
    auto* record = static_cast<ox::kem::WideStringData*>(malloc(sizeof(ox::kem::WideStringData)));
    *record = MakeWide(text);
    return record;
}

// Requests that the library knows and does not know: pointers, codes, and what happens to a
// record that arrives full.
int ScenarioRequests() {
    int32_t code0 = 1, code2000 = 1, code3000 = 1, code1000a = 1, code1000b = 1;
    void* engine0 = Request(0, &code0);
    void* engine2000 = Request(2000, &code2000);
    void* engine3000 = Request(3000, &code3000);
    printf("request 0 code %d %s\n", code0, engine0 != nullptr ? "non-null" : "null");
    printf("request 2000 code %d %s\n", code2000, engine2000 != nullptr ? "non-null" : "null");
    printf("request 3000 code %d %s\n", code3000, engine3000 != nullptr ? "non-null" : "null");
    printf("same-engine %s\n", YesNo(engine0 == engine2000));
    // The record interface is a view of its own: another object than the engine of 0 and 2000.
    printf("view-of-its-own %s\n", YesNo(engine3000 != nullptr && engine3000 != engine0));

    void* config1 = Request(1000, &code1000a);
    // The configuration object ignores reference counting: any number of Release calls leave it.
    auto* configuration = static_cast<ILogwellConfiguration*>(config1);
    if (configuration != nullptr) {
        for (int i = 0; i < 3; ++i) {
            configuration->Release();
        }
        configuration->AddRef();
    }
    void* config2 = Request(1000, &code1000b);
    printf("request 1000 code %d %s\n", code1000a, config1 != nullptr ? "non-null" : "null");
    printf("request-1000-again code %d same %s\n", code1000b, YesNo(config1 == config2));
    // The configuration with the crash handler's opt-out is the same object.
    int32_t code1001 = 1;
    void* config1001 = Request(1001, &code1001);
    printf("request 1001 code %d same %s\n", code1001, YesNo(config1001 == config1));

    // The diagnostics object is static, the same object every time.
    int32_t code3001a = 1, code3001b = 1;
    void* diagnostics1 = Request(3001, &code3001a);
    void* diagnostics2 = Request(3001, &code3001b);
    printf("request 3001 code %d %s\n", code3001a, diagnostics1 != nullptr ? "non-null" : "null");
    printf("request-3001-again code %d same %s\n", code3001b, YesNo(diagnostics1 == diagnostics2));

    const int32_t unknown[] = {1, -1, 999, 1002, 1999, 2001, 2999, 3002, INT32_MIN, INT32_MAX};
    for (int32_t id : unknown) {
        int32_t code = 0;
        void* result = Request(id, &code);
        printf("request %d code 0x%08X %s\n", id, static_cast<unsigned>(code),
               result != nullptr ? "non-null" : "null");
    }

    // Records that arrive holding a description and a details list of three entries (one without
    // a description), all allocated as an outside caller would.
    const int32_t ids[] = {0, 1000, 2000, 3000, 3001};
    for (int32_t id : ids) {
        StatusRecord status;
        status.code = 12345;
        status.description = NewDescription(L"old description");
        auto* details = static_cast<ox::logwell::StatusDetailList*>(
            malloc(sizeof(ox::logwell::StatusDetailList)));
        auto* entries =
            static_cast<ox::logwell::StatusDetail*>(malloc(3 * sizeof(ox::logwell::StatusDetail)));
        entries[0] = {1, NewDescription(L"first")};
        entries[1] = {2, nullptr};
        entries[2] = {3, NewDescription(L"third")};
        details->first = entries;
        details->last = entries + 3;
        status.details = details;
        getInterface(id, &status);
        printf("record %d code 0x%08X description %s details %s\n", id,
               static_cast<unsigned>(status.code), status.description == nullptr ? "null" : "kept",
               status.details == nullptr ? "null" : "kept");
    }

    // Take and drop one reference so that the engine ends before the process does.
    if (engine0 != nullptr) {
        static_cast<ILogwell*>(engine0)->AddRef();
        static_cast<ILogwell*>(engine0)->Release();
    }
    return 0;
}

// The engine's life: built by the request, destroyed by the step of its count from 1 to 0,
// rebuilt by the next request, and its threads with it.
int ScenarioLifecycle() {
    ReportThreads("before-request", false);
    int32_t code = 1;
    auto* first = static_cast<ILogwell2*>(Request(2000, &code));
    printf("first code %d %s\n", code, first != nullptr ? "non-null" : "null");
    if (first == nullptr) {
        return 0;
    }
    ReportThreads("first-engine", true);
    const std::string logPath = LogPath(first);
    printf("log-path %s\n", logPath.c_str());
    printf("first-logged %s\n", YesNo(Log(first, "message of the first engine")));
    // A new engine's count is 0: one AddRef and one Release end it.
    first->AddRef();
    first->Release();
    ReportThreads("after-first-release", false);
    Snapshot(logPath, "after-first-release");

    auto* second = static_cast<ILogwell*>(Request(0, &code));
    printf("second code %d %s\n", code, second != nullptr ? "non-null" : "null");
    if (second == nullptr) {
        return 0;
    }
    ReportThreads("second-engine", true);
    second->AddRef();
    second->AddRef();
    second->Release();
    // One reference is left: the engine still runs and logs.
    ReportThreads("second-engine-count-1", true);
    printf("second-logged %s\n", YesNo(Log(second, "message of the second engine")));
    second->Release();
    ReportThreads("after-second-release", false);
    Snapshot(logPath, "after-second-release");
    return 0;
}

struct MessageThreadArgument {
    ILogwell* engine;
    int thread;
    int count;
    int dropped;
};

void* LogNumberedMessages(void* raw) {
    auto* argument = static_cast<MessageThreadArgument*>(raw);
    for (int i = 0; i < argument->count; ++i) {
        char text[64];
        snprintf(text, sizeof text, "thread %d message %d", argument->thread, i);
        if (!Log(argument->engine, text)) {
            ++argument->dropped;
        }
    }
    return nullptr;
}

// Four threads log 200 numbered messages each, then the last reference goes; the log is copied
// the moment Release returns.
int ScenarioMessages() {
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    const std::string logPath = LogPath(engine);
    constexpr int kThreads = 4;
    MessageThreadArgument arguments[kThreads];
    pthread_t threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        arguments[t] = {engine, t, 200, 0};
        pthread_create(&threads[t], nullptr, LogNumberedMessages, &arguments[t]);
    }
    int dropped = 0;
    for (int t = 0; t < kThreads; ++t) {
        pthread_join(threads[t], nullptr);
        dropped += arguments[t].dropped;
    }
    printf("dropped %d\n", dropped);
    engine->Release();
    Snapshot(logPath, "at-release");
    return 0;
}

// MarkLoggingOverflow while messages wait in the queue: the newest one is marked.
int ScenarioOverflowQueued() {
    ILogwell2* engine = TakeEngine(2000);
    if (engine == nullptr) {
        return 0;
    }
    const std::string logPath = LogPath(engine);
    Log(engine, "first");
    Log(engine, "second");
    engine->SubmitLoggingBlock(nullptr);  // ignored
    Log(engine, "third");
    engine->MarkLoggingOverflow();
    Log(engine, "fourth");
    engine->Release();
    Snapshot(logPath, "at-release");
    return 0;
}

// MarkLoggingOverflow while the queue is empty: before anything was written, and after a message
// was written (every line is flushed at once in this scenario's configuration).
int ScenarioOverflowEmpty() {
    ILogwell2* engine = TakeEngine(2000);
    if (engine == nullptr) {
        return 0;
    }
    const std::string logPath = LogPath(engine);
    engine->MarkLoggingOverflow();
    Log(engine, "first");
    printf("first-written %s\n", YesNo(WaitForLogText(logPath, "first")));
    engine->MarkLoggingOverflow();
    engine->Release();
    Snapshot(logPath, "at-release");
    return 0;
}

int ScenarioTagNames() {
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    printf("tag-names %s\n", engine->GetLogTagNames() ? "true" : "false");
    engine->Release();
    return 0;
}

int ScenarioLogDirectory() {
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    // The caller's string may hold text already: it is replaced.
    ox::kem::WideStringData directory = MakeWide(L"previous contents of the caller's string");
    engine->GetLogDirectory(&directory);
    engine->GetLogDirectory(nullptr);  // ignored
    printf("log-directory %s\n", Narrow(directory).c_str());
    ox::kem::FreeWideString(&directory);
    engine->Release();
    return 0;
}

// The default application-data directory, reached only inside a private mount namespace with a
// fresh file system over /var/local, so that nothing outside this process sees what it creates.
int ScenarioLogDirectoryDefault() {
    if (unshare(CLONE_NEWNS) != 0) {
        printf("skip: cannot make a private mount namespace (unshare: %s)\n", strerror(errno));
        return 77;
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        printf("skip: cannot make the mounts private (%s)\n", strerror(errno));
        return 77;
    }
    if (mount("logwell-test", "/var/local", "tmpfs", 0, "mode=0755") != 0) {
        printf("skip: cannot mount a tmpfs over /var/local (%s)\n", strerror(errno));
        return 77;
    }
    unsetenv("OXPUBAPPDATADIR");
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    printf("log-directory %s\n", LogDirectory(engine).c_str());
    struct stat info;
    printf("parent-created %s\n", YesNo(stat("/var/local/oxlabs", &info) == 0));
    engine->Release();
    return 0;
}

// A configuration that the engine refuses: every request reports the failure, and nothing of an
// engine remains.
int ScenarioRefusedStart() {
    const int32_t ids[] = {0, 2000, 1000, 0};
    int attempt = 0;
    for (int32_t id : ids) {
        int32_t code = 0;
        void* result = Request(id, &code);
        printf("attempt %d request %d code 0x%08X %s\n", ++attempt, id, static_cast<unsigned>(code),
               result != nullptr ? "non-null" : "null");
    }
    ReportThreads("after-refusal", false);
    return 0;
}

// Threads that hold one process slot each until told to end.
struct Probe {
    pthread_t thread;
    std::atomic<bool> stop;
};

void* HoldSlot(void* raw) {
    auto* probe = static_cast<Probe*>(raw);
    while (!probe->stop) {
        usleep(1000);
    }
    return nullptr;
}

Probe probes[4096];
constexpr size_t kMaxProbes = sizeof probes / sizeof probes[0];

// Lowers the soft process limit until some probe threads fit under it and the next one does not,
// then ends one probe, leaving room for exactly one more thread. Returns the probes still running;
// 0 when the limit does not bind this user.
size_t LeaveOneThreadSlot(const rlimit& limit) {
    size_t running = 0;
    for (rlim_t soft = 16; running == 0 && soft < kMaxProbes; soft += 16) {
        if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) {
            break;
        }
        rlimit lowered = {soft, limit.rlim_max};
        setrlimit(RLIMIT_NPROC, &lowered);
        while (running < kMaxProbes) {
            probes[running].stop = false;
            if (pthread_create(&probes[running].thread, nullptr, HoldSlot, &probes[running]) != 0) {
                break;
            }
            ++running;
        }
        if (running == kMaxProbes) {
            break;
        }
    }
    if (running == 0 || running == kMaxProbes) {
        for (size_t i = 0; i < running; ++i) {
            probes[i].stop = true;
            pthread_join(probes[i].thread, nullptr);
        }
        setrlimit(RLIMIT_NPROC, &limit);
        return 0;
    }
    --running;
    probes[running].stop = true;
    pthread_join(probes[running].thread, nullptr);
    return running;
}

// Ends the probes and gives the process its limit back.
void EndProbes(size_t running, const rlimit& limit) {
    for (size_t i = 0; i < running; ++i) {
        probes[i].stop = true;
        pthread_join(probes[i].thread, nullptr);
    }
    setrlimit(RLIMIT_NPROC, &limit);
}

// The engine's writer thread cannot be started (the user's process limit leaves room for exactly
// one more thread, which the pruning thread takes): the request fails with the error of thread
// creation, and the half-built engine leaves no thread behind. Once room is made the next request
// succeeds. As root the process first becomes an unprivileged user, whom the limit binds.
//
// The limit counts every process and thread of the user, so other processes of the same user that
// end meanwhile may leave more room than one thread: a request that succeeds in spite of the limit
// is undone and the whole attempt made again.
int ScenarioWriterStartFails() {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
        printf("skip: cannot become an unprivileged user (%s)\n", strerror(errno));
        return 77;
    }
    rlimit limit;
    getrlimit(RLIMIT_NPROC, &limit);
    constexpr int kAttempts = 50;
    int32_t code = 0;
    void* engine = nullptr;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const size_t running = LeaveOneThreadSlot(limit);
        if (running == 0) {
            printf("skip: the process limit does not bind this user\n");
            return 77;
        }
        engine = Request(0, &code);
        if (engine == nullptr || attempt == kAttempts) {
            printf("limited code %d %s\n", code, engine != nullptr ? "non-null" : "null");
            ReportThreads("after-failure", false);
            EndProbes(running, limit);
            break;
        }
        // A new engine's count is 0: one AddRef and one Release end it.
        static_cast<ILogwell*>(engine)->AddRef();
        static_cast<ILogwell*>(engine)->Release();
        EndProbes(running, limit);
        ReportThreads("before-retry", false);
    }
    engine = Request(0, &code);
    printf("unlimited code %d %s\n", code, engine != nullptr ? "non-null" : "null");
    if (engine != nullptr) {
        ReportThreads("unlimited", true);
        static_cast<ILogwell*>(engine)->AddRef();
        static_cast<ILogwell*>(engine)->Release();
    }
    return 0;
}

using VoidSlot = void (*)(void*);
using BlockSlot = LoggingBlock* (*)(void*);
using SubmitSlot = void (*)(void*, LoggingBlock*);
using BoolSlot = bool (*)(void*);
using DirectorySlot = void (*)(void*, ox::kem::WideStringData*);

void* SlotOf(void* object, int slot) {
    return (*static_cast<void***>(object))[slot];
}

// Calls every operation of the library's objects by its slot number alone, as a client compiled
// against the binary interface does, without the header's declarations.
int ScenarioSlots() {
    int32_t code = 1;
    void* configuration = Request(1000, &code);
    if (configuration == nullptr) {
        printf("configuration code %d null\n", code);
        return 0;
    }
    reinterpret_cast<VoidSlot>(SlotOf(configuration, 0))(configuration);  // AddRef
    reinterpret_cast<VoidSlot>(SlotOf(configuration, 1))(configuration);  // Release
    reinterpret_cast<VoidSlot>(SlotOf(configuration, 2))(configuration);  // DisableLogHeaderFooter

    void* engine = Request(2000, &code);
    void* engine0 = Request(0, &code);
    if (engine == nullptr || engine0 == nullptr) {
        printf("engine code %d null\n", code);
        return 0;
    }
    printf("same-table %s\n", YesNo(*static_cast<void**>(engine) == *static_cast<void**>(engine0)));
    reinterpret_cast<VoidSlot>(SlotOf(engine, 0))(engine);  // AddRef
    LoggingBlock* block = reinterpret_cast<BlockSlot>(SlotOf(engine, 3))(engine);
    printf("slot-3-block %s\n", block != nullptr ? "non-null" : "null");
    if (block != nullptr) {
        snprintf(block->text, sizeof block->text, "through the slots");
        block->textOffset = 0;
        block->timestamp = ox::logwell::CurrentAbsTime();
        reinterpret_cast<SubmitSlot>(SlotOf(engine, 2))(engine, block);
    }
    printf("slot-4-tag-names %s\n",
           reinterpret_cast<BoolSlot>(SlotOf(engine, 4))(engine) ? "true" : "false");
    ox::kem::WideStringData directory;
    ox::kem::MakeEmptyWideString(&directory);
    reinterpret_cast<DirectorySlot>(SlotOf(engine, 5))(engine, &directory);
    printf("slot-5-directory %s\n", Narrow(directory).c_str());
    const std::string logPath = Narrow(directory) + "/" + ExeName() + "_trace.log";
    ox::kem::FreeWideString(&directory);
    reinterpret_cast<VoidSlot>(SlotOf(engine, 6))(engine);  // MarkLoggingOverflow
    reinterpret_cast<VoidSlot>(SlotOf(engine, 7))(engine);  // Reserved
    ReportThreads("before-slot-1", true);
    reinterpret_cast<VoidSlot>(SlotOf(engine, 1))(engine);  // Release: the last reference
    ReportThreads("after-slot-1", false);
    Snapshot(logPath, "after-slot-1");
    return 0;
}

void* library = nullptr;

// The library is closed while the engine lives and its threads run: the engine keeps working
// through the pointer the client holds, and its last Release still ends it properly.
int ScenarioUnloadWhileAlive() {
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    const std::string logPath = LogPath(engine);
    printf("dlclose %d\n", dlclose(library));
    library = nullptr;
    printf("logged %s\n", YesNo(Log(engine, "logged after dlclose")));
    engine->Release();
    ReportThreads("after-release", false);
    Snapshot(logPath, "at-release");
    return 0;
}

// Holds an engine reference until the client's own static objects are destroyed, which happens
// after the library's exit handlers have run (the library was loaded later).
struct ExitHolder {
    ILogwell* engine = nullptr;
    std::string logPath;
    ~ExitHolder() {
        if (engine != nullptr) {
            Log(engine, "logged from a static destructor");
            engine->Release();
            Snapshot(logPath, "at-exit");
            printf("released-at-exit yes\n");
        }
    }
};
ExitHolder exitHolder;

int ScenarioReleaseAtExit() {
    ILogwell2* engine = TakeEngine(0);
    if (engine == nullptr) {
        return 0;
    }
    exitHolder.logPath = LogPath(engine);
    exitHolder.engine = engine;
    Log(engine, "logged from main");
    return 0;
}

// The process ends while the engine lives (a client that never releases it): exit must neither
// hang nor crash. Messages still queued at that moment are lost.
int ScenarioExitWithEngine() {
    ILogwell2* engine = TakeEngine(2000);
    if (engine == nullptr) {
        return 0;
    }
    printf("logged %s\n", YesNo(Log(engine, "logged before exit")));
    return 0;
}

const logwell_test_client::Scenario kScenarios[] = {
    {"requests", ScenarioRequests},
    {"lifecycle", ScenarioLifecycle},
    {"messages", ScenarioMessages},
    {"overflow-queued", ScenarioOverflowQueued},
    {"overflow-empty", ScenarioOverflowEmpty},
    {"tag-names", ScenarioTagNames},
    {"log-directory", ScenarioLogDirectory},
    {"log-directory-default", ScenarioLogDirectoryDefault},
    {"refused-start", ScenarioRefusedStart},
    {"slots", ScenarioSlots},
    {"writer-start-fails", ScenarioWriterStartFails},
    {"unload-while-alive", ScenarioUnloadWhileAlive},
    {"release-at-exit", ScenarioReleaseAtExit},
    {"exit-with-engine", ScenarioExitWithEngine},
};

}  // namespace

int main(int argc, char** argv) {
    const int status =
        logwell_test_client::RunScenario(argc, argv, kScenarios, &getInterface, &library);
    if (library != nullptr) {
        dlclose(library);
    }
    return status;
}
