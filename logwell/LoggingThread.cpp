// The writer thread: batches queued blocks into the trace log under the file's cross-process lock.
#include "logwell/LoggingThread.h"

#include <exception>

#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/ThreadIdentity.h"
#include "logwell/FlushToken.h"
#include "logwell/MessageQueue.h"
#include "logwell/SiteTable.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;
using kem::osdep::Event;

namespace {

// How many blocks ahead of the one being written their memory is fetched.
constexpr uint32_t kPrefetchBlocks = 4;

// The parts of a block that writing it reads: the header with the time, the start of the text
// (a message of up to about a hundred characters) and the overflow flag at the end.
void PrefetchBlock(const LoggingBlock* block) noexcept {
    const char* bytes = reinterpret_cast<const char*>(block);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 128);
    __builtin_prefetch(&block->overflow);
}

}  // namespace

LoggingThreadSettings LoggingThreadSettings::FromOptions() {
    LoggingThreadSettings settings;
    settings.maxMessagesPerYield = OptionInt(kOptionMaxMessagesPerYield);
    settings.queuedMessagesThreshold = OptionInt(kOptionQueuedMessagesThreshold);
    settings.flushTimerMs = EffectiveFlushTimerMs();
    settings.logTagNames = EffectiveLogTagNames();
    settings.logDroppedCount = EffectiveLogDroppedCount();
    return settings;
}

LoggingThread::LoggingThread(TraceLogFile* logFile, MessageQueue* queue)
    : LoggingThread(logFile, queue, LoggingThreadSettings::FromOptions()) {}

LoggingThread::LoggingThread(TraceLogFile* logFile, MessageQueue* queue,
                             const LoggingThreadSettings& settings)
    : logFile_(logFile),
      queue_(queue),
      queuedMessagesThreshold_(EffectiveQueuedMessagesThreshold(settings.queuedMessagesThreshold)),
      wakeEvent_(true, false),
      // At least 1: a batch of no lines would never drain the queue.
      maxMessagesPerYield_(EffectiveMaxMessagesPerYield(settings.maxMessagesPerYield)),
      flushTimerMs_(settings.flushTimerMs),
      flushAfterEveryWrite_(logFile->FlushAfterEveryWrite()),
      logDroppedCount_(settings.logDroppedCount),
      records_(logFile, SiteTable::Process(), settings.logTagNames),
      // Drops that an earlier writer of the queue (the parent's, before a fork) has reported or
      // that came before this writer are not this writer's to count.
      dropsReported_(queue->Dropped()) {}

LoggingThread::~LoggingThread() {
    Join();
}

// No lock: the push's own place in the queue decides the wake-up. The writer resets its event
// before it looks at the queue for the last time (QueueEmptyElseKeepAwake, Run), so a push that
// finds itself first in the queue either is seen there or sets the event after the reset.
// An urgent block is flagged after it is queued: a writer that resets its event and then finds the
// flag clear is woken by the Set that follows the flag.
void LoggingThread::EnqueueBlock(LoggingBlock* block, StatusRecord* status, bool urgent) {
    const uint64_t queued = queue_->Push(block, status);
    if (Failed(status)) {
        return;
    }
    if (urgent) {
        urgent_.store(true);
    }
    if (urgent || queued == 1 || queued == queuedMessagesThreshold_ || flushAfterEveryWrite_) {
        wakeEvent_.Set();
    }
}

void LoggingThread::RequestStop() {
    // The queue is closed before the flag is set: once the writer sees the flag, no further block
    // can be queued behind its last look at the queue (Count includes pushes still filling).
    queue_->Close();
    stopRequestedNs_.store(kem::osdep::MonotonicNanoseconds());
    stopRequested_.store(true);
    wakeEvent_.Set();
}

int32_t LoggingThread::Run() {
    for (;;) {
        bool stopping = stopRequested_.load();
        if (!stopping) {
            WaitForWake(Event::kInfinite);
            stopping = stopRequested_.load();
        }
        if (stopping) {
            // The queue is closed: what it holds now is all that will ever come. Messages whose
            // last record never came are written as they stand.
            if (NothingToWrite()) {
                WriteHeldRecords();
                return 0;
            }
        } else if (!flushAfterEveryWrite_) {
            // Reset first, then look: a push that reaches the threshold after the look sets the
            // event after the reset, and RequestStop sets it after its flag; an urgent block sets
            // its flag and then the event.
            wakeEvent_.Reset();
            if (!urgent_.exchange(false) && !stopRequested_.load() &&
                queue_->Count() < queuedMessagesThreshold_) {
                // Ends early when the queue reaches the threshold or stop is requested.
                WaitForWake(flushTimerMs_);
            }
        }
        Drain();
    }
}

// The wait does not block at first: a client whose message sets the event meanwhile finds nobody
// blocked and makes no system call. For kSpinUs the writer watches the event in a busy loop, so
// that a steady stream of messages is taken at once and costs no context switch; then, until
// kPollWindowMs, it looks between sleeps of about kPollStepUs. Messages that come at least every
// few tens of milliseconds therefore never pay a wake-up; an idle writer blocks without a limit
// once the window has passed and then costs nothing.
void LoggingThread::WaitForWake(uint32_t timeoutMs) {
    wakeEvent_.WaitPolling(timeoutMs, kSpinUs, kPollWindowMs, kPollStepUs);
}

void LoggingThread::Drain() {
    for (;;) {
        uint32_t remaining = static_cast<uint32_t>(maxMessagesPerYield_);
        bool empty = false;
        try {
            TraceLogFileLock fileLock(*logFile_, LockWaitMs());
            if (!fileLock.Held()) {
                if (GiveUpOnTheFileLock()) {
                    return;
                }
                continue;
            }
            lockWaitSinceNs_ = -1;
            fileLockHolds_.fetch_add(1, std::memory_order_relaxed);
            while (remaining > 0 && !empty) {
                // Blocks are taken from the queue and given back to their factory a group at a
                // time, so that the clients meet the writer on the queue's lock (only when they
                // mark a drop) and on the idle-block stack once per group rather than once per
                // message.
                LoggingBlock* taken[kTakenPerPop];
                // Blocks out of the queue stay under the file's own lock until they are back in
                // their factory: fork handling holds that lock across fork, so a child never
                // inherits blocks that only the parent's writer knew about.
                CriticalSectionLock group(logFile_->StateLock());
                const uint32_t wanted = remaining < kTakenPerPop ? remaining : kTakenPerPop;
                LocalStatusRecord status;
                bool overflowBefore = false;
                const uint32_t count = queue_->PopBatch(&status, taken, wanted, &overflowBefore);
                if (count == 0) {
                    // Nothing but perhaps a pending mark: either way one step of the batch.
                    if (!overflowBefore || WriteGroup(nullptr, 0, true) != 0) {
                        empty = QueueEmptyElseKeepAwake();
                    }
                    --remaining;
                    continue;
                }
                // A message that failed counts against the batch like a written one.
                WriteGroup(taken, count, overflowBefore);
                ReturnBlocks(taken, count);
                remaining -= count;
            }
        } catch (const std::exception&) {
            // The file lock could not be taken (its file cannot be opened or locked): as while
            // another process holds it, the lines stay queued and the writer tries again.
            if (GiveUpOnTheFileLock()) {
                return;
            }
            kem::osdep::SleepMicroseconds(kLockRetryPauseUs);
            continue;
        }
        // A full batch may have taken the last message: look before taking the file lock again.
        if (empty || QueueEmptyElseKeepAwake()) {
            return;
        }
        // A push that has claimed its place but not filled it yet: let it finish.
        kem::osdep::YieldProcessor();
    }
}

// While the engine runs the writer waits for the file lock without end, a slice at a time, so
// that the lines stay queued (within the memory bound) until another process lets the lock go.
// Once the engine stops it waits at most kStopLockWaitMs from the later of the stop request and
// the start of this wait.
uint32_t LoggingThread::LockWaitMs() {
    const int64_t now = kem::osdep::MonotonicNanoseconds();
    if (lockWaitSinceNs_ < 0) {
        lockWaitSinceNs_ = now;
    }
    if (!stopRequested_.load()) {
        return kLockWaitSliceMs;
    }
    const int64_t stop = stopRequestedNs_.load();
    const int64_t from = lockWaitSinceNs_ > stop ? lockWaitSinceNs_ : stop;
    const int64_t left = from + int64_t{kStopLockWaitMs} * 1000000 - now;
    return left <= 0 ? 0 : static_cast<uint32_t>(left / 1000000);
}

// After a wait for the file lock that did not get it. Once the stop's wait is over, what is still
// queued is given up and counted as lost: true then, and the queue is empty.
bool LoggingThread::GiveUpOnTheFileLock() noexcept {
    fileLockMisses_.fetch_add(1, std::memory_order_relaxed);
    if (!stopRequested_.load() || LockWaitMs() > 0) {
        return false;
    }
    DropBatch(UINT32_MAX);
    return true;
}

// Resets the event and then looks at the queue, so that a block pushed meanwhile either is seen
// here or sets the event after the reset. Once stop is requested the event stays set: the writer
// runs until the queue is empty.
bool LoggingThread::QueueEmptyElseKeepAwake() {
    if (!stopRequested_.load()) {
        wakeEvent_.Reset();
    }
    return NothingToWrite();
}

// No block queued and no pending overflow mark.
bool LoggingThread::NothingToWrite() {
    return queue_->Count() == 0 && !queue_->HasPendingOverflow();
}

// Writes the lines of count blocks (with none, only the pending mark that overflowBefore reports)
// under the file's own lock. Formatting a time enters locks of the C library (time zone, character
// conversion) that a fork would leave held in the child; fork handling holds the file's lock
// across fork, so the writer is never inside them then. The result of the last WriteTaken.
int32_t LoggingThread::WriteGroup(LoggingBlock** blocks, uint32_t count,
                                  bool overflowBefore) noexcept {
    CriticalSectionLock formatting(logFile_->StateLock());
    if (count == 0) {
        LoggingBlock* none = nullptr;
        return WriteTaken(&none, overflowBefore);
    }
    // The blocks were filled on the clients' processors: their lines are fetched a few blocks
    // ahead, so that each line's wait for them overlaps the formatting of the lines before it.
    const uint32_t ahead = count < kPrefetchBlocks ? count : kPrefetchBlocks;
    for (uint32_t i = 0; i < ahead; ++i) {
        PrefetchBlock(blocks[i]);
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i + kPrefetchBlocks < count) {
            PrefetchBlock(blocks[i + kPrefetchBlocks]);
        }
        result = WriteTaken(&blocks[i], overflowBefore && i == 0);
    }
    return result;
}

// Under the file's lock, for a writer that stops: within what is left of its bound for the lock
// (nothing, when it gave up on the lock already). Without the lock, or after a failure, the
// messages still held are given up and counted.
void LoggingThread::WriteHeldRecords() noexcept {
    if (!records_.HoldsRecords()) {
        return;
    }
    bool held = false;
    try {
        TraceLogFileLock fileLock(*logFile_, LockWaitMs());
        held = fileLock.Held();
        if (held) {
            lockWaitSinceNs_ = -1;
            CriticalSectionLock formatting(logFile_->StateLock());
            const RecordWriter::Outcome outcome = records_.WriteHeld();
            if (outcome.written) {
                lastWrittenTime_ = outcome.writtenTime;
            }
            if (outcome.overflow) {
                WriteOverflowLine(lastWrittenTime_);
            }
        }
    } catch (const std::exception&) {
        if (held) {
            AddLost(1);  // the message being written
        }
    }
    if (!held) {
        fileLockMisses_.fetch_add(1, std::memory_order_relaxed);
    }
    AddLost(records_.GiveUpHeld());
}

// A record of a site (with the overflow line of a pending mark first). A record held for the rest
// of its message leaves its slot empty: its block is not given back with the batch.
int32_t LoggingThread::WriteRecord(EngineBlock* block, LoggingBlock** slot,
                                   bool overflowBefore) noexcept {
    uint32_t unwritten = (overflowBefore ? 1 : 0) + 1;
    try {
        if (overflowBefore) {
            WriteOverflowLine(lastWrittenTime_);
            --unwritten;
        }
        const RecordWriter::Outcome outcome = records_.Take(block);
        unwritten = 0;
        if (outcome.kept) {
            *slot = nullptr;
        }
        if (outcome.written) {
            lastWrittenTime_ = outcome.writtenTime;
        }
        if (outcome.overflow) {
            WriteOverflowLine(lastWrittenTime_);
        }
    } catch (const std::exception&) {
        AddLost(unwritten > 0 ? unwritten : 1);
        return -1;
    }
    return 0;
}

// Writes the lines of one block taken from the queue (or of none), the overflow line of a pending
// mark taken with it first. The caller returns the block. 0 when something was written, -1 when
// there was nothing or a failure stopped it (those lines count as lost).
int32_t LoggingThread::WriteTaken(LoggingBlock** slot, bool overflowBefore) noexcept {
    LoggingBlock* block = *slot;
    if (EngineBlock* record = AsEngineBlock(block, engineFactory_)) {
        if (record->record.kind == BlockKind::kRecord) {
            return WriteRecord(record, slot, overflowBefore);
        }
    } else if (FlushToken::Is(block)) {
        // Everything queued before the token goes to the file now; the token is given back with
        // the batch, which wakes its waiter.
        try {
            if (overflowBefore) {
                WriteOverflowLine(lastWrittenTime_);
            }
            logFile_->Flush();
        } catch (const std::exception&) {
            AddLost(overflowBefore ? 1 : 0);
        }
        return 0;
    }
    // Lines still to be written, counted as lost if a failure stops them.
    uint32_t unwritten = (overflowBefore ? 1 : 0) + (block == nullptr  ? 0
                                                     : block->overflow ? 2
                                                                       : 1);
    if (unwritten == 0) {
        return -1;
    }
    try {
        if (overflowBefore) {
            // Messages were dropped while the queue was empty: after the last line written.
            WriteOverflowLine(lastWrittenTime_);
            --unwritten;
        }
        if (block != nullptr) {
            logFile_->Write(RawLine(*block));
            --unwritten;
            lastWrittenTime_ = block->timestamp;
            if (block->overflow) {
                WriteOverflowLine(block->timestamp);
                --unwritten;
            }
        }
    } catch (const std::exception&) {
        // Memory or a support-layer failure while writing: these lines are lost, logging goes on.
        AddLost(unwritten);
        return -1;
    }
    return 0;
}

// The line of a block of the raw interface: its time and text, the thread that submitted it where
// the block is the engine's own (0 for another factory's).
LineFields LoggingThread::RawLine(const LoggingBlock& block) const noexcept {
    LineFields line;
    const MessageView message = GetMessageView(block);
    line.text = message.text;
    line.length = message.length;
    line.form = TextForm::kRawInterface;
    line.facts.time = block.timestamp;
    line.facts.processId = kem::osdep::CurrentProcessId();
    if (block.owner == engineFactory_ && engineFactory_ != nullptr) {
        line.facts.threadId = static_cast<const EngineBlock&>(block).record.threadId;
    }
    return line;
}

// The overflow line stands for every drop not reported yet, with the time of the line it follows;
// with "TraceLog_LogDroppedCount" it carries their number (in Classic, a line of its own after it).
void LoggingThread::WriteOverflowLine(const kem::AbsTime& time) {
    LineFields line;
    line.event = LineEvent::kOverflow;
    line.facts.time = time;
    line.facts.processId = kem::osdep::CurrentProcessId();
    line.facts.threadId = kem::osdep::CurrentThreadId();
    const uint64_t dropped = queue_->Dropped();
    const uint64_t reported = dropsReported_.load(std::memory_order_relaxed);
    if (dropped > reported) {
        dropsReported_.store(dropped, std::memory_order_release);
        if (logDroppedCount_) {
            const uint64_t count = dropped - reported;
            line.count = count > INT64_MAX ? INT64_MAX : static_cast<int64_t>(count);
        }
    }
    logFile_->Write(line);
}

void LoggingThread::DropBatch(uint32_t maxBlocks) noexcept {
    uint32_t lost = 0;
    for (uint32_t taken = 0; taken < maxBlocks; ++taken) {
        LocalStatusRecord status;
        bool overflowBefore = false;
        LoggingBlock* block = queue_->Pop(&status, &overflowBefore);
        lost += overflowBefore ? 1 : 0;
        if (block == nullptr) {
            break;
        }
        // A flush token is no line: given back, it ends its waiter's wait.
        lost += FlushToken::Is(block) ? 0 : block->overflow ? 2 : 1;
        ReturnToOwner(block);
    }
    AddLost(lost);
}

void LoggingThread::AddLost(uint32_t lines) noexcept {
    if (lines == 0) {
        return;
    }
    try {
        logFile_->AddLostWrites(lines);
    } catch (const std::exception&) {
        // Counting is best effort; the lines are gone either way.
    }
}

// Runs of blocks made by the engine's own factory go back a run at a time; others one by one
// through their owner.
void LoggingThread::ReturnBlocks(LoggingBlock* const* blocks, uint32_t count) noexcept {
    uint32_t start = 0;
    while (start < count) {
        if (blocks[start] == nullptr) {
            ++start;  // kept by the writer
            continue;
        }
        ILoggingBlockFactory* owner = blocks[start]->owner;
        uint32_t end = start + 1;
        while (end < count && blocks[end] != nullptr && blocks[end]->owner == owner) {
            ++end;
        }
        TraceLogBufferFactory* factory = dynamic_cast<TraceLogBufferFactory*>(owner);
        if (factory != nullptr) {
            try {
                factory->ReleaseLoggingBlocks(blocks + start, end - start);
            } catch (const std::exception&) {
                // As for one block: the factory keeps its own count straight.
            }
        } else {
            for (uint32_t i = start; i < end; ++i) {
                ReturnToOwner(blocks[i]);
            }
        }
        start = end;
    }
}

}  // namespace logwell
}  // namespace ox
