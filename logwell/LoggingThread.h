// LoggingThread: the engine's single writer, a background thread named "TraceLogger" that takes
// filled blocks out of the client threads' rings (logwell/ThreadRings.h) and the shared message
// queue, writes one line per block to the trace log file in the order of the moments the blocks
// were submitted, and gives each block back: to the ring of the thread that submitted it while that
// thread keeps few idle blocks of its own, else to its factory. It sleeps until there is work,
// waits up to the flush timer for more unless the threshold is reached, then writes while holding
// the file's cross-process lock for at most maxMessagesPerYield lines at a time, yielding between
// batches. After RequestStop it writes everything still queued and ends.
//
// Merging: each ring is in the order of its thread's stamps; the writer takes the oldest stamp of
// all rings each time, and writes a stamp only once it is older than the horizon (the writer's own
// reading of the stamp clock, and no newer than the lower bound a ring still publishing has
// announced; see ThreadRings.h), so a message submitted earlier never follows one submitted later,
// however long its thread was held up while handing it over. Blocks of the shared queue (threads
// without a ring) keep the queue's order, are taken once older than the horizon, and are merged by
// their stamps as far as that order allows.
//
// While another process holds the file's lock the writer waits for it without end, a slice at a
// time, and the lines stay queued within the memory bound (messages beyond it are dropped and
// marked as always). Once stop is requested it waits at most kStopLockWaitMs more; then it gives
// up what is still queued and counts it as lost, so that the engine's last Release is bounded.
//
// Waking: the writer looks for work itself while it polls; before it blocks it says so in
// sleeping_ and orders that with a process-wide barrier, and a client that finds sleeping_ set
// after its push counts itself, the one that completes what the writer waits for setting the
// event. So a client on the common path reads one line and writes none of the writer's.
//
// EnqueueBlock, HandOver and MarkDrop may be called from any thread; RequestStop and the destructor
// by the owner (the destructor joins, so RequestStop must come first). They take no lock; the
// writer takes the log file's named mutex, then the file's lock, then the queue's slow-path lock
// (the engine's lock order is in logwell/LogwellImpl.h). The constructor raises std::bad_alloc;
// nothing raises out of the thread body: a failure there drops (and counts as lost) only what it
// could not write.
#ifndef OX_LOGWELL_LOGGINGTHREAD_H
#define OX_LOGWELL_LOGGINGTHREAD_H

#include <stdint.h>

#include <atomic>
#include <memory>

#include "kem/osdep/Event.h"
#include "kem/osdep/Thread.h"
#include "logwell/AbsTime.h"
#include "logwell/LineFormat.h"
#include "logwell/LoggingBlockOps.h"
#include "logwell/RecordWriter.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/SubmitClock.h"
#include "logwell/ThreadRings.h"

namespace ox {
namespace logwell {

class MessageQueue;
class TraceLogFile;
class TraceLogFileLock;

// The writer's values (the defaults here are the options' defaults). The first two are option
// values as loaded, to which the writer applies the engine's adjustments of
// logwell/config/EffectiveOptions.h; the flush timer is already in milliseconds.
struct LoggingThreadSettings {
    int32_t maxMessagesPerYield = 50;      // lines per hold of the file lock
    int32_t queuedMessagesThreshold = 20;  // queue length at which writing starts at once
    uint32_t flushTimerMs = 10000;         // longest extra wait for more messages
    bool logTagNames = false;              // records' lines carry their site's tag
    bool logDroppedCount = false;          // each overflow line is followed by the drop count

    // The values of the loaded option table.
    static LoggingThreadSettings FromOptions();
};

class LoggingThread : public kem::osdep::Thread {
  public:
    // From the loaded options. The log file must be configured already: its flushAfterEveryWrite
    // is read here.
    LoggingThread(TraceLogFile* logFile, MessageQueue* queue);
    LoggingThread(TraceLogFile* logFile, MessageQueue* queue,
                  const LoggingThreadSettings& settings);
    // Joins the thread (call RequestStop first).
    ~LoggingThread() override;
    LoggingThread(const LoggingThread&) = delete;
    LoggingThread& operator=(const LoggingThread&) = delete;

    // Queues block in the shared queue (stamping record, when given, with the moment) and wakes the
    // writer when it sleeps and this was the message it waits for, or always when every write is
    // flushed. A closed queue stores -1 in status and leaves the block with the caller. An urgent
    // block wakes the writer at once and spares it the wait for more messages: it is written with
    // what is queued before it.
    void EnqueueBlock(LoggingBlock* block, StatusRecord* status, bool urgent = false,
                      RecordInfo* record = nullptr);
    // Hands block over through the calling thread's ring, or through the shared queue when the
    // thread has none or its ring is full; as EnqueueBlock otherwise.
    void HandOver(LoggingBlock* block, StatusRecord* status, bool urgent, RecordInfo* record);
    // Notes a dropped message after everything the calling thread handed over so far: in its
    // ring, or in the shared queue. The drop is counted in the queue's Dropped().
    void MarkDrop();

    // Sets the stop flag, closes the queue and the rings (later pushes fail) and wakes the writer.
    void RequestStop();

    // Wakes the writer so that it writes what is queued now without waiting for the flush timer
    // (used when the process exits).
    void WakeNow() { wakeEvent_.Set(); }

    // The factory whose blocks may carry records (the engine's); blocks of others are raw. Set
    // before Start.
    void SetEngineFactory(const ILoggingBlockFactory* factory) { engineFactory_ = factory; }
    // The per-thread rings the writer drains besides the queue. Set before Start.
    void SetRings(ThreadRings* rings);

    int32_t Run() override;

    // How many times the writer has taken the file lock (a test seam: batches are observable
    // without timing).
    uint64_t FileLockHolds() const { return fileLockHolds_.load(std::memory_order_relaxed); }
    // How many waits for the file lock have ended without it (a test seam as well).
    uint64_t FileLockMisses() const { return fileLockMisses_.load(std::memory_order_relaxed); }

    // Messages dropped (MarkLoggingOverflow) that an overflow line written so far stands for.
    uint64_t DropsReported() const { return dropsReported_.load(std::memory_order_acquire); }

    // Messages queued in the rings and the queue, counting pushes that are still filling.
    uint64_t Queued();

  private:
    // Entries taken from the rings and the queue in one hold of the file's own lock.
    static constexpr uint32_t kTakenPerPop = 64;
    // Looking for work before blocking: in a busy loop for the first kSpinUs of a wait, then every
    // kPollStepUs until kPollWindowMs.
    static constexpr uint32_t kSpinUs = 50;
    static constexpr uint32_t kPollStepUs = 1000;
    static constexpr uint32_t kPollWindowMs = 200;

    // The longest wait for the file lock while the engine runs, before the writer looks again;
    // the longest once its stop has been requested; and the pause before another try when taking
    // the lock failed.
    static constexpr uint32_t kLockWaitSliceMs = 1000;
    static constexpr uint32_t kStopLockWaitMs = 2000;
    static constexpr int64_t kLockRetryPauseUs = 10000;
    // The pause after a batch that wrote nothing because a thread still publishing held it back.
    static constexpr int64_t kHeldBackPauseUs = 50;

    // A ring with entries, as one group of the writer sees it.
    struct Source {
        ThreadRing* ring;
        uint64_t position;   // next cell to take
        uint64_t end;        // the tail when the writer looked
        uint32_t allowance;  // blocks the ring may still be given back
        uint32_t chained;
        EngineBlock* chainFirst;
        EngineBlock* chainLast;
    };

    // The writer's look at the shared queue in one group: blocks are taken while their stamps are
    // older than the horizon.
    struct QueueLook {
        const ILoggingBlockFactory* factory;
        uint64_t horizon;
        uint64_t floor;  // the stamp of the block before
        bool refused;
        static uint64_t StampOf(const LoggingBlock* block, const ILoggingBlockFactory* factory,
                                uint64_t floor) noexcept;
        static bool Admits(const LoggingBlock* block, void* context);
    };

    void AfterPush(bool urgent);
    void NoteArrival();
    void WaitForWork(uint32_t timeoutMs, uint64_t want);
    void Drain();
    uint32_t LockWaitMs();
    bool GiveUpOnTheFileLock() noexcept;
    uint32_t WriteMergedGroup(uint32_t max, bool* empty) noexcept;
    uint64_t Horizon() noexcept;
    uint32_t LookAtRings(uint32_t count) noexcept;
    void WriteOne(LoggingBlock* block, Source* source, bool overflowBefore,
                  LoggingBlock** toFactory, uint32_t* toFactoryCount) noexcept;
    void GiveBackTaken(uint32_t count) noexcept;
    int32_t WriteTaken(LoggingBlock** slot, bool overflowBefore) noexcept;
    static void ReturnBlocks(LoggingBlock* const* blocks, uint32_t count) noexcept;
    bool NothingToWrite();
    bool QueueEmptyElseKeepAwake();
    void WriteHeldRecords() noexcept;
    void DropBatch(uint32_t maxBlocks) noexcept;
    void WriteOverflowLine(const kem::AbsTime& time);
    void WritePendingDrop() noexcept;
    LineFields RawLine(const LoggingBlock& block) const noexcept;
    int32_t WriteRecord(EngineBlock* block, LoggingBlock** slot, bool overflowBefore) noexcept;
    void AddLost(uint32_t lines) noexcept;

    // Read by client threads on every call, written only before Start and at stop.
    TraceLogFile* logFile_;
    MessageQueue* queue_;
    ThreadRings* rings_ = nullptr;
    uint32_t queuedMessagesThreshold_;
    int32_t maxMessagesPerYield_;
    uint32_t flushTimerMs_;
    bool flushAfterEveryWrite_;
    bool logDroppedCount_;
    // The writer orders its going to sleep with a process-wide barrier, so that clients need no
    // fence of their own; where the kernel has none, clients fence after each push.
    bool clientsFence_;
    const ILoggingBlockFactory* engineFactory_ = nullptr;  // whose blocks may be records
    std::atomic<bool> stopRequested_{false};
    std::atomic<int64_t> stopRequestedNs_{0};  // when RequestStop was called
    kem::osdep::Event wakeEvent_;              // manual reset

    // The writer's sleep: written by the writer when it blocks and when it wakes, read by clients
    // after every push.
    alignas(64) std::atomic<uint32_t> sleeping_{0};
    std::atomic<uint64_t> arrivalsNeeded_{1};
    // Written by clients, only while the writer sleeps or for urgent blocks.
    alignas(64) std::atomic<uint64_t> arrivals_{0};
    std::atomic<bool> urgent_{false};  // an urgent block was queued since the writer last looked

    // Writer-thread state, on lines of its own.
    alignas(64) kem::AbsTime lastWrittenTime_ = kem::NoTime;  // time of the last message written
    bool dropPending_ = false;       // a drop marker was taken; its overflow line is still due
    bool lastLineOverflow_ = false;  // the last line written was an overflow line
    uint64_t queueStampFloor_ = 0;   // newest stamp taken from the queue: its order stays
    StampConverter stamps_;
    std::unique_ptr<Source[]> sources_;  // one per ring slot
    std::atomic<uint64_t> fileLockHolds_{0};
    std::atomic<uint64_t> fileLockMisses_{0};
    int64_t lockWaitSinceNs_ = -1;  // when the writer began to wait for the file lock, or -1
    RecordWriter records_;
    std::atomic<uint64_t> dropsReported_{0};
};

}  // namespace logwell
}  // namespace ox

#endif
