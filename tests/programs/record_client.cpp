// record_client: a client of liblogwell.so's record interface (request 3000) that the end-to-end
// tests start in a process of their own, one scenario per run. Like logwell_client it knows the
// library only through dlopen, dlsym("GetInterface") and the public headers; it prints what it
// observed, one fact per line ("key value..."), and copies the log at chosen moments to
// "snapshot-NAME.log" in its working directory.
//
// Usage: record_client LIBRARY SCENARIO. Exit status 0 when the scenario ran, 77 when it cannot
// run here (the reason on standard output), 2 for a usage error or a library that cannot be used.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "../support/WaitUntil.h"
#include "ClientSupport.h"
#include "TextFiles.h"
#include "logwell/Client.h"
#include "logwell/logwell.h"

namespace {

using logwell_test_client::LockPath;
using logwell_test_client::LogPath;
using logwell_test_files::ReadFile;
using ox::logwell::ILogwell2;
using ox::logwell::ILogwell3;
using ox::logwell::LoggingBlock;
using ox::logwell::LogSite;
using ox::logwell::LogwellCounters;

ox::logwell::GetInterfaceFunction getInterface = nullptr;

constexpr int kWaitDeadlineSeconds = 60;

void* Request(int32_t id, int32_t* code) {
    return logwell_test_client::RequestInterface(getInterface, id, code);
}

ILogwell3* TakeRecords() {
    int32_t code = 1;
    auto* records = static_cast<ILogwell3*>(Request(ox::logwell::kRequestLogwell3, &code));
    if (records == nullptr) {
        printf("records code 0x%08X null\n", static_cast<unsigned>(code));
        return nullptr;
    }
    records->AddRef();
    return records;
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

void Snapshot(const char* name) {
    logwell_test_client::SnapshotLog(LogPath(), name);
}

LogSite MakeSite(uint8_t level, const char* tag, const char* file, int32_t line) {
    LogSite site = {};
    site.size = sizeof site;
    site.level = level;
    site.syntax = ox::logwell::kSiteText;
    site.line = line;
    site.tag = tag;
    site.file = file;
    return site;
}

// Submits text as one record of site; false when no block was free.
bool Submit(ILogwell3* records, uint32_t site, uint32_t flags, const std::string& text) {
    LoggingBlock* block = records->GetLoggingBlock();
    if (block == nullptr) {
        return false;
    }
    const size_t length = text.size() < sizeof block->text ? text.size() : sizeof block->text;
    memcpy(block->text, text.data(), length);
    records->SubmitRecord(block, site & ox::logwell::kSiteIndexMask, flags,
                          static_cast<uint32_t>(length));
    return true;
}

// The helper's levelled forms and the record interface log the same calls: the test compares the
// lines pairwise ("helper N" then "record N" messages in the log, N in order).
struct SameCall {
    ox::logwell::Level level;
    const char* tag;
    const char* file;
    int line;
    bool locate;
    const char* message;
};

const SameCall kSameCalls[] = {
    {ox::logwell::Level::kTrace, nullptr, nullptr, 0, false, "plain"},
    {ox::logwell::Level::kDebug, "net", nullptr, 0, false, "with a tag"},
    {ox::logwell::Level::kInfo, nullptr, "src/dir/server.cpp", 42, true, "located"},
    {ox::logwell::Level::kWarning, "disk", "/abs/path/io.cc", 7, true, "tag and location"},
    {ox::logwell::Level::kError, "t\nag", "we\rird.cpp", -3, true, "escapes: \n \r \\ end"},
    {ox::logwell::Level::kFatal, nullptr, "x.cpp", 1, false, "located site, no location asked"},
    {ox::logwell::Level::kInfo, nullptr, nullptr, 0, false, "utf-8 \xC3\xA9\xE2\x82\xAC and \xFF"},
    {ox::logwell::Level::kInfo, nullptr, nullptr, 0, false, ""},
};

// Each call through the helper (levelled Write on a Client of request 2000), then the same through
// a registered site, with the index of the call in front of the message so the test pairs them.
int ScenarioSameAsHelper() {
    ox::logwell::Client client(getInterface);
    ILogwell3* records = TakeRecords();
    if (!client || records == nullptr) {
        printf("engine missing\n");
        return 0;
    }
    client.SetSourceLocations(true);
    client.SetThreshold(ox::logwell::Level::kTrace);
    int index = 0;
    for (const SameCall& call : kSameCalls) {
        const std::string message = "call " + std::to_string(index) + ": " + call.message;
        const ox::logwell::Site site(call.level, call.tag, call.file, call.line, false);
        const LogSite registered =
            MakeSite(static_cast<uint8_t>(call.level), call.tag, call.file, call.line);
        const uint32_t index3 = records->RegisterSite(&registered);
        if (call.locate) {
            client.Write(site, message);
        } else {
            // The helper writes the location of every levelled call when its switch is on.
            const ox::logwell::Site unlocated(call.level, call.tag, nullptr, 0, false);
            client.Write(unlocated, message);
        }
        Submit(records, index3, call.locate ? ox::logwell::kRecordLocate : 0, message);
        ++index;
    }
    // Site 0: the message alone, as Log writes it.
    client.Log("call " + std::to_string(index) + ": no site");
    Submit(records, 0, ox::logwell::kRecordLocate, "call " + std::to_string(index) + ": no site");
    printf("calls %d\n", index + 1);
    printf("flush %d\n", records->Flush(60000));
    Snapshot("flushed");
    records->Release();
    return 0;
}

// Flush: with the flush timer at 300 s the record is in the file when Flush returns; a flush while
// another process holds the log's lock (here: the lock file taken through a descriptor of this
// process's own, which excludes the writer as another process would) times out and returns.
int ScenarioFlush() {
    ILogwell3* records = TakeRecords();
    if (records == nullptr) {
        return 0;
    }
    printf("features %u\n", records->GetFeatures());
    Submit(records, 0, 0, "before the flush");
    printf("flush %d\n", records->Flush(60000));
    Snapshot("flushed");

    // The writer is kept out of the file by the lock file held here.
    const int lock = open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        printf("lock-file not taken\n");
        records->Release();
        return 0;
    }
    Submit(records, 0, 0, "while the lock is held");
    printf("flush-held %d\n", records->Flush(200));
    Snapshot("held");
    flock(lock, LOCK_UN);
    close(lock);
    printf("flush-released %d\n", records->Flush(60000));
    Snapshot("released");
    records->Release();
    return 0;
}

// An urgent record is written without the wait for more messages (the flush timer is 300 s).
int ScenarioUrgent() {
    ILogwell3* records = TakeRecords();
    if (records == nullptr) {
        return 0;
    }
    Submit(records, 0, 0, "queued first");
    Submit(records, 0, ox::logwell::kRecordUrgent, "urgent");
    const bool written = logwell_test::WaitUntil(
        [] { return ReadFile(LogPath()).find("urgent") != std::string::npos; },
        std::chrono::seconds(kWaitDeadlineSeconds));
    printf("urgent-written %s\n", YesNo(written));
    Snapshot("urgent");
    records->Release();
    return 0;
}

struct ContinuedThread {
    ILogwell3* records;
    uint32_t site;
    int thread;
    std::atomic<int>* turn;
};

// Two threads take turns record by record: thread 0 submits the pieces of a long message, thread 1
// a whole message after each piece, so that their submissions interleave in the queue.
void* ContinuedWorker(void* raw) {
    auto* argument = static_cast<ContinuedThread*>(raw);
    constexpr int kPieces = 4;
    for (int step = 0; step < kPieces; ++step) {
        while (argument->turn->load() != 2 * step + argument->thread) {
            sched_yield();
        }
        if (argument->thread == 0) {
            const bool last = step == kPieces - 1;
            Submit(argument->records, argument->site, last ? 0 : ox::logwell::kRecordContinued,
                   "piece " + std::to_string(step) + (step == 1 ? " two\nlines" : ""));
        } else {
            Submit(argument->records, 0, 0, "between " + std::to_string(step));
        }
        argument->turn->fetch_add(1);
    }
    return nullptr;
}

int ScenarioContinued() {
    ILogwell3* records = TakeRecords();
    if (records == nullptr) {
        return 0;
    }
    const LogSite site = MakeSite(2, "long", "long.cpp", 9);
    const uint32_t index = records->RegisterSite(&site);
    std::atomic<int> turn{0};
    ContinuedThread arguments[2] = {{records, index, 0, &turn}, {records, index, 1, &turn}};
    pthread_t threads[2];
    for (int t = 0; t < 2; ++t) {
        pthread_create(&threads[t], nullptr, ContinuedWorker, &arguments[t]);
    }
    for (pthread_t thread : threads) {
        pthread_join(thread, nullptr);
    }
    // A message longer than the cap: records beyond 64 KiB of text are not written.
    const std::string piece(500, 'x');
    for (int i = 0; i < 140; ++i) {
        Submit(records, index, ox::logwell::kRecordContinued, piece);
    }
    Submit(records, index, 0, "end of the long one");
    Submit(records, 0, 0, "after the long one");
    printf("flush %d\n", records->Flush(60000));
    Snapshot("flushed");
    records->Release();
    return 0;
}

// A message whose last record never came is held by the writer when the engine's last Release
// finds the log's lock held (here, through a descriptor of this process's own): the release gives
// it up after its bound instead of waiting, and a second engine's header counts its records.
int ScenarioUnfinishedWhileHeld() {
    ILogwell3* records = TakeRecords();
    if (records == nullptr) {
        return 0;
    }
    const LogSite site = MakeSite(2, nullptr, nullptr, 0);
    const uint32_t index = records->RegisterSite(&site);
    for (int i = 0; i < 3; ++i) {
        Submit(records, index, ox::logwell::kRecordContinued, "piece " + std::to_string(i));
    }
    // The writer has taken the pieces (and holds them for the rest of the message) once the
    // flush behind them is reached.
    printf("flush %d\n", records->Flush(60000));
    const int lock = open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        printf("lock-file not taken\n");
        records->Release();
        return 0;
    }
    records->Release();
    printf("released\n");
    close(lock);
    ILogwell3* again = TakeRecords();
    if (again == nullptr) {
        return 0;
    }
    Submit(again, 0, 0, "after");
    again->Release();
    Snapshot("final");
    return 0;
}

// Drops at the memory bound (two blocks exist), counted by GetCounters and in the log.
int ScenarioDrops() {
    ILogwell3* records = TakeRecords();
    if (records == nullptr) {
        return 0;
    }
    LoggingBlock* first = records->GetLoggingBlock();
    LoggingBlock* second = records->GetLoggingBlock();
    LoggingBlock* none = records->GetLoggingBlock();
    printf("blocks %s %s %s\n", first != nullptr ? "one" : "null",
           second != nullptr ? "two" : "null", none != nullptr ? "three" : "null");
    for (int i = 0; i < 3; ++i) {
        records->MarkLoggingOverflow();
    }
    LogwellCounters counters = {};
    counters.size = sizeof counters;
    records->GetCounters(&counters);
    printf("counters-before %llu %llu\n", static_cast<unsigned long long>(counters.droppedMessages),
           static_cast<unsigned long long>(counters.droppedSinceOverflowLine));
    // A block the engine did not make cannot carry a record: it goes back, and counts as a drop.
    struct Foreign : ox::logwell::ILoggingBlockFactory {
        LoggingBlock* GetLoggingBlock() override { return nullptr; }
        void ReleaseLoggingBlock(LoggingBlock*) override { ++returned; }
        int returned = 0;
    } foreign;
    LoggingBlock own;
    own.owner = &foreign;
    records->SubmitRecord(&own, 0, 0, 0);
    printf("foreign-returned %d\n", foreign.returned);
    memcpy(first->text, "after the drops", 15);
    records->SubmitRecord(first, 0, 0, 15);
    memcpy(second->text, "last", 4);
    records->SubmitRecord(second, 0, 0, 4);
    printf("flush %d\n", records->Flush(60000));
    counters = {};
    counters.size = sizeof counters;
    records->GetCounters(&counters);
    printf("counters-after %llu %llu %llu\n",
           static_cast<unsigned long long>(counters.droppedMessages),
           static_cast<unsigned long long>(counters.droppedSinceOverflowLine),
           static_cast<unsigned long long>(counters.lostLines));
    // A caller that knows only the first two fields gets nothing written beyond them.
    unsigned char small[16];
    memset(small, 0xAB, sizeof small);
    const uint32_t size = 8;
    memcpy(small, &size, sizeof size);
    records->GetCounters(reinterpret_cast<LogwellCounters*>(small));
    printf("small-untouched %s\n", YesNo(small[8] == 0xAB && small[15] == 0xAB));
    Snapshot("flushed");
    records->Release();
    return 0;
}

using VoidSlot = void (*)(void*);

void* SlotOf(void* object, int slot) {
    return (*static_cast<void***>(object))[slot];
}

// The record view by its slots alone: its own table, and AddRef and Release on the engine's count.
int ScenarioSlots() {
    int32_t code = 1;
    void* view = Request(ox::logwell::kRequestLogwell3, &code);
    void* engine = Request(ox::logwell::kRequestLogwell2, &code);
    if (view == nullptr || engine == nullptr) {
        printf("engine code %d null\n", code);
        return 0;
    }
    printf("own-object %s\n", YesNo(view != engine));
    printf("own-table %s\n", YesNo(*static_cast<void**>(view) != *static_cast<void**>(engine)));
    reinterpret_cast<VoidSlot>(SlotOf(view, 0))(view);      // AddRef: count 1
    reinterpret_cast<VoidSlot>(SlotOf(engine, 0))(engine);  // AddRef: count 2
    printf("slot-2-features %u\n", reinterpret_cast<uint32_t (*)(void*)>(SlotOf(view, 2))(view));
    auto* block = reinterpret_cast<LoggingBlock* (*)(void*)>(SlotOf(view, 3))(view);
    printf("slot-3-block %s\n", block != nullptr ? "non-null" : "null");
    reinterpret_cast<VoidSlot>(SlotOf(view, 4))(view);  // MarkLoggingOverflow
    const LogSite site = MakeSite(3, nullptr, nullptr, 0);
    const uint32_t index =
        reinterpret_cast<uint32_t (*)(void*, const LogSite*)>(SlotOf(view, 5))(view, &site);
    printf("slot-5-site %u\n", index);
    if (block != nullptr) {
        memcpy(block->text, "through slot 6", 14);
        reinterpret_cast<void (*)(void*, LoggingBlock*, uint32_t, uint32_t, uint32_t)>(
            SlotOf(view, 6))(view, block, index, 0, 14);
    }
    printf("slot-7-flush %d\n",
           reinterpret_cast<int32_t (*)(void*, uint32_t)>(SlotOf(view, 7))(view, 60000));
    LogwellCounters counters = {};
    counters.size = sizeof counters;
    reinterpret_cast<void (*)(void*, LogwellCounters*)>(SlotOf(view, 8))(view, &counters);
    printf("slot-8-dropped %llu\n", static_cast<unsigned long long>(counters.droppedMessages));
    reinterpret_cast<VoidSlot>(SlotOf(view, 1))(view);  // Release: count 1, the engine lives
    logwell_test_client::ReportLibraryThreads("after-view-release", 1, kWaitDeadlineSeconds);
    reinterpret_cast<VoidSlot>(SlotOf(engine, 1))(engine);  // Release: count 0
    logwell_test_client::ReportLibraryThreads("after-engine-release", 0, kWaitDeadlineSeconds);
    Snapshot("released");
    return 0;
}

const logwell_test_client::Scenario kScenarios[] = {
    {"same-as-helper", ScenarioSameAsHelper},
    {"flush", ScenarioFlush},
    {"urgent", ScenarioUrgent},
    {"continued", ScenarioContinued},
    {"drops", ScenarioDrops},
    {"slots", ScenarioSlots},
    {"unfinished-while-held", ScenarioUnfinishedWhileHeld},
};

}  // namespace

int main(int argc, char** argv) {
    void* library = nullptr;
    return logwell_test_client::RunScenario(argc, argv, kScenarios, &getInterface, &library);
}
