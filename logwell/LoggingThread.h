// LoggingThread: the engine's single writer, a background thread named "TraceLogger" that takes
// filled blocks out of the message queue, writes one line per block to the trace log file and gives
// each block back to its factory. It sleeps until there is work, waits up to the flush timer for
// more unless the queue reaches the threshold, then writes while holding the file's cross-process
// lock for at most maxMessagesPerYield lines at a time, yielding between batches. After RequestStop
// it writes everything still queued and ends.
//
// While another process holds the file's lock the writer waits for it without end, a slice at a
// time, and the lines stay queued within the memory bound (messages beyond it are dropped and
// marked as always). Once stop is requested it waits at most kStopLockWaitMs more; then it gives
// up what is still queued and counts it as lost, so that the engine's last Release is bounded.
//
// EnqueueBlock may be called from any thread; RequestStop and the destructor by the owner (the
// destructor joins, so RequestStop must come first). EnqueueBlock takes no lock; the writer takes
// the log file's named mutex, then the file's lock, then the queue's slow-path lock (the engine's
// lock order is in logwell/LogwellImpl.h). The constructor raises std::bad_alloc;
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

    // Queues block and wakes the writer when the queue length becomes 1, reaches exactly the
    // threshold, or always when every write is flushed. A closed queue stores -1 in status and
    // leaves the block with the caller. An urgent block wakes the writer at once and spares it the
    // wait for more messages: it is written with what is queued before it.
    void EnqueueBlock(LoggingBlock* block, StatusRecord* status, bool urgent = false);

    // Sets the stop flag, closes the queue (later pushes fail) and wakes the writer.
    void RequestStop();

    // Wakes the writer so that it writes what is queued now without waiting for the flush timer
    // (used when the process exits).
    void WakeNow() { wakeEvent_.Set(); }

    // The factory whose blocks may carry records (the engine's); blocks of others are raw. Set
    // before Start.
    void SetEngineFactory(const ILoggingBlockFactory* factory) { engineFactory_ = factory; }

    int32_t Run() override;

    // How many times the writer has taken the file lock (a test seam: batches are observable
    // without timing).
    uint64_t FileLockHolds() const { return fileLockHolds_.load(std::memory_order_relaxed); }
    // How many waits for the file lock have ended without it (a test seam as well).
    uint64_t FileLockMisses() const { return fileLockMisses_.load(std::memory_order_relaxed); }

    // Messages dropped (MarkLoggingOverflow) that an overflow line written so far stands for.
    uint64_t DropsReported() const { return dropsReported_.load(std::memory_order_acquire); }

  private:
    // Blocks taken from the queue in one hold of its lock.
    static constexpr uint32_t kTakenPerPop = 64;
    // Looking at the wake event before blocking on it: in a busy loop for the first kSpinUs of a
    // wait, then every kPollStepUs until kPollWindowMs.
    static constexpr uint32_t kSpinUs = 50;
    static constexpr uint32_t kPollStepUs = 1000;
    static constexpr uint32_t kPollWindowMs = 200;

    // The longest wait for the file lock while the engine runs, before the writer looks again;
    // the longest once its stop has been requested; and the pause before another try when taking
    // the lock failed.
    static constexpr uint32_t kLockWaitSliceMs = 1000;
    static constexpr uint32_t kStopLockWaitMs = 2000;
    static constexpr int64_t kLockRetryPauseUs = 10000;

    void WaitForWake(uint32_t timeoutMs);
    void Drain();
    uint32_t LockWaitMs();
    bool GiveUpOnTheFileLock() noexcept;
    int32_t WriteTaken(LoggingBlock** slot, bool overflowBefore) noexcept;
    static void ReturnBlocks(LoggingBlock* const* blocks, uint32_t count) noexcept;
    bool NothingToWrite();
    bool QueueEmptyElseKeepAwake();
    int32_t WriteGroup(LoggingBlock** blocks, uint32_t count, bool overflowBefore) noexcept;
    void WriteHeldRecords() noexcept;
    void DropBatch(uint32_t maxBlocks) noexcept;
    void WriteOverflowLine(const kem::AbsTime& time);
    LineFields RawLine(const LoggingBlock& block) const noexcept;
    int32_t WriteRecord(EngineBlock* block, LoggingBlock** slot, bool overflowBefore) noexcept;
    void AddLost(uint32_t lines) noexcept;

    TraceLogFile* logFile_;
    MessageQueue* queue_;
    uint32_t queuedMessagesThreshold_;
    kem::osdep::Event wakeEvent_;  // manual reset
    std::atomic<bool> stopRequested_{false};
    std::atomic<int64_t> stopRequestedNs_{0};  // when RequestStop was called
    std::atomic<bool> urgent_{false};  // an urgent block was queued since the writer last looked
    int32_t maxMessagesPerYield_;
    uint32_t flushTimerMs_;
    bool flushAfterEveryWrite_;
    bool logDroppedCount_;
    const ILoggingBlockFactory* engineFactory_ = nullptr;  // whose blocks may be records

    // Writer-thread state.
    kem::AbsTime lastWrittenTime_ = kem::NoTime;  // time of the last message written
    std::atomic<uint64_t> fileLockHolds_{0};
    std::atomic<uint64_t> fileLockMisses_{0};
    int64_t lockWaitSinceNs_ = -1;  // when the writer began to wait for the file lock, or -1
    RecordWriter records_;
    std::atomic<uint64_t> dropsReported_{0};
};

}  // namespace logwell
}  // namespace ox

#endif
