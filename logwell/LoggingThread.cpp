// The writer thread: batches queued blocks into the trace log under the file's cross-process lock.
#include "logwell/LoggingThread.h"

#include <exception>

#include "kem/osdep/FatalSignals.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/ThreadIdentity.h"
#include "logwell/FlushToken.h"
#include "logwell/MessageQueue.h"
#include "logwell/Recovery.h"
#include "logwell/SiteTable.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/ThreadRings.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;
using kem::osdep::Event;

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
      // At least 1: a batch of no lines would never drain the queue.
      maxMessagesPerYield_(EffectiveMaxMessagesPerYield(settings.maxMessagesPerYield)),
      flushTimerMs_(settings.flushTimerMs),
      flushAfterEveryWrite_(logFile->FlushAfterEveryWrite()),
      logDroppedCount_(settings.logDroppedCount),
      clientsFence_(!kem::osdep::RegisterProcessMemoryBarrier()),
      wakeEvent_(true, false),
      logTagNames_(settings.logTagNames),
      records_(logFile, SiteTable::Process(), settings.logTagNames),
      // Drops that an earlier writer of the queue (the parent's, before a fork) has reported or
      // that came before this writer are not this writer's to count.
      dropsReported_(queue->Dropped()) {}

LoggingThread::~LoggingThread() {
    Join();
}

// No lock: after its push a client looks whether the writer sleeps, and only then counts itself
// (see WaitForWork). An urgent block is flagged after it is queued: a writer that resets its event
// and then finds the flag clear is woken by the Set that follows the flag.
void LoggingThread::AfterPush(bool urgent) {
    if (urgent || flushAfterEveryWrite_) {
        if (urgent) {
            urgent_.store(true);
        }
        wakeEvent_.Set();
        return;
    }
    // The push's store before the look at sleeping_: the writer's barrier orders it, or this fence.
    if (clientsFence_) {
        kem::osdep::FullMemoryFence();
    } else {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if (sleeping_.load(std::memory_order_relaxed) != 0) {
        NoteArrival();
    }
}

void LoggingThread::NoteArrival() {
    if (arrivals_.fetch_add(1) + 1 >= arrivalsNeeded_.load()) {
        wakeEvent_.Set();
    }
}

void LoggingThread::EnqueueBlock(LoggingBlock* block, StatusRecord* status, bool urgent,
                                 RecordInfo* record) {
    if (record != nullptr) {
        record->stamp = SubmitStampNow();
    }
    queue_->Push(block, status);
    if (Failed(status)) {
        return;
    }
    AfterPush(urgent);
}

void LoggingThread::HandOver(LoggingBlock* block, StatusRecord* status, bool urgent,
                             RecordInfo* record) {
    if (rings_ != nullptr && !stopRequested_.load(std::memory_order_relaxed)) {
        ThreadRing* ring = rings_->Mine();
        if (ring != nullptr && rings_->Push(ring, reinterpret_cast<uintptr_t>(block), record)) {
            AfterPush(urgent);
            return;
        }
    }
    EnqueueBlock(block, status, urgent, record);
}

void LoggingThread::MarkDrop() {
    queue_->CountDrop();
    if (rings_ != nullptr && !stopRequested_.load(std::memory_order_relaxed)) {
        ThreadRing* ring = rings_->Mine();
        // A marker that the shared queue's blocks could pass is not one to stand for this drop.
        if (ring != nullptr && (queue_->Count() == 0 ? rings_->PushDrop(ring)
                                                     : rings_->Push(ring, kDropMarker, nullptr))) {
            AfterPush(false);
            return;
        }
    }
    queue_->MarkNewestOverflow(false);
}

void LoggingThread::RequestStop() {
    // The queue and the rings are closed before the flag is set: once the writer sees the flag, no
    // further block can be queued behind its last look (Count includes pushes still filling).
    queue_->Close();
    if (rings_ != nullptr) {
        rings_->Close();
    }
    stopRequestedNs_.store(kem::osdep::MonotonicNanoseconds());
    stopRequested_.store(true);
    wakeEvent_.Set();
}

uint64_t LoggingThread::Queued() {
    return queue_->Count() + (rings_ != nullptr ? rings_->Queued() : 0);
}

// The writer is in the log from before it takes the log's lock until it has let it go, so that a
// fatal signal's handler never writes beside it (KeepOutForCrash).
struct LoggingThread::InLog {
    explicit InLog(LoggingThread* writer) : writer_(writer) { writer_->EnterLog(); }
    ~InLog() { writer_->LeaveLog(); }
    InLog(const InLog&) = delete;
    InLog& operator=(const InLog&) = delete;
    LoggingThread* writer_;
};

int32_t LoggingThread::Run() {
    writerThreadId_.store(kem::osdep::CurrentThreadId());
    stamps_.Calibrate();
    // Out of the log, with the calibration published to a fatal signal's handler, which reads
    // the writer's state once it sees the writer out.
    LeaveLog();
    if (recoverAtStart_) {
        // In the log while it writes what dead processes left: a crash meanwhile finds the writer
        // in it and leaves the lines in the process's file for the next start.
        InLog inLog(this);
        RecoverDeadProcesses();
    }
    for (;;) {
        bool stopping = stopRequested_.load();
        if (!stopping) {
            WaitForWork(Event::kInfinite, 1);
            stopping = stopRequested_.load();
        }
        if (stopping) {
            // Everything is closed: what is queued now is all that will ever come. Messages whose
            // last record never came are written as they stand.
            if (NothingToWrite()) {
                WriteHeldRecords();
                return 0;
            }
        } else if (!flushAfterEveryWrite_) {
            // Reset first, then look: RequestStop sets the event after its flag, and an urgent
            // block sets its flag and then the event.
            wakeEvent_.Reset();
            if (!urgent_.exchange(false) && !stopRequested_.load() &&
                Queued() < queuedMessagesThreshold_) {
                // Ends early when the threshold is reached or stop is requested.
                WaitForWork(flushTimerMs_, queuedMessagesThreshold_);
            }
        }
        Drain();
    }
}

// What a dead process of this log left unwritten goes before this process's own lines. A failure
// leaves the files for the next start; the wait for the log's lock is the start's own bound.
void LoggingThread::RecoverDeadProcesses() noexcept {
    try {
        RecoveryOptions options;
        options.logPath = kem::osdep::PathWideToNarrow(logFile_->LogPath()).CStr();
        options.tagNames = logTagNames_;
        options.lockWaitMs = TraceLogFile::kStartLockWaitMs;
        options.nsPerTick = stamps_.NanosecondsPerTick();
        RecoverUnwritten(logFile_, options);
    } catch (const std::exception&) {
    }
}

// The wait does not block at first: for kSpinUs the writer looks for work in a busy loop, so that
// a steady stream of messages is taken at once and costs no context switch; then, until
// kPollWindowMs, it looks between sleeps of about kPollStepUs. Messages that come at least every
// few tens of milliseconds therefore never pay a wake-up. Then it blocks: it sets sleeping_, orders
// that against every client's latest push (the process-wide barrier), counts what is queued once
// more, and waits on the event, which the client whose push brings the count to `want` sets. An
// idle writer costs nothing once the window has passed.
void LoggingThread::WaitForWork(uint32_t timeoutMs, uint64_t want) {
    const int64_t start = kem::osdep::MonotonicNanoseconds();
    const int64_t limit =
        timeoutMs == Event::kInfinite ? INT64_MAX : static_cast<int64_t>(timeoutMs) * 1000000;
    uint32_t spins = 0;
    for (;;) {
        if (wakeEvent_.Wait(0) || stopRequested_.load()) {
            return;
        }
        // Each look reads the lines the clients write: in the busy loop, one look in 16.
        if ((spins++ & 15) == 0 && Queued() >= want) {
            return;
        }
        const int64_t elapsed = kem::osdep::MonotonicNanoseconds() - start;
        if (elapsed >= limit) {
            return;
        }
        if (elapsed < static_cast<int64_t>(kSpinUs) * 1000) {
            kem::osdep::CpuRelax();
            continue;
        }
        if (elapsed < static_cast<int64_t>(kPollWindowMs) * 1000000) {
            spins = 0;
            kem::osdep::SleepMicroseconds(kPollStepUs);
            continue;
        }
        const uint64_t before = Queued();
        if (before >= want) {
            return;
        }
        arrivals_.store(0);
        arrivalsNeeded_.store(want - before);
        sleeping_.store(1);
        if (!kem::osdep::ProcessMemoryBarrier()) {
            kem::osdep::FullMemoryFence();
        }
        if (Queued() < want && !stopRequested_.load()) {
            const int64_t rest = limit - elapsed;
            const uint32_t restMs = limit == INT64_MAX
                                        ? Event::kInfinite
                                        : static_cast<uint32_t>((rest + 999999) / 1000000);
            wakeEvent_.Wait(restMs);
        }
        sleeping_.store(0);
        spins = 0;
    }
}

void LoggingThread::EnterLog() noexcept {
    for (;;) {
        inLog_.store(1);
        if (!crashStop_.load()) {
            return;
        }
        // A handler writes the log now and the process is about to end: wait, out of the log.
        inLog_.store(0);
        while (crashStop_.load()) {
            kem::osdep::SleepMicroseconds(1000);
        }
    }
}

void LoggingThread::LeaveLog() noexcept {
    inLog_.store(0);
}

bool LoggingThread::KeepOutForCrash(uint32_t waitMs) noexcept {
    crashStop_.store(true);
    const int64_t deadline =
        kem::osdep::SignalSafeMonotonicNanoseconds() + static_cast<int64_t>(waitMs) * 1000000;
    while (inLog_.load() != 0) {
        if (kem::osdep::SignalSafeMonotonicNanoseconds() >= deadline) {
            return false;
        }
        kem::osdep::SignalSafeSleepMicroseconds(100);
    }
    return true;
}

kem::AbsTime LoggingThread::WriteQueuedOnCrash(uint64_t horizon, int32_t crashedThread,
                                               bool withQueue) noexcept {
    crashMode_ = true;
    crashHorizon_ = horizon;
    crashedThread_ = crashedThread;
    crashWithQueue_ = withQueue;
    crashIgnoresInFlight_ = false;
    records_.KeepBlocks(true);
    const int64_t start = kem::osdep::SignalSafeMonotonicNanoseconds();
    for (;;) {
        bool empty = false;
        const uint32_t taken = WriteMergedGroup(kTakenPerPop, &empty);
        if (empty) {
            break;
        }
        if (taken == 0) {
            // Everything left is newer than the crash, or waits for a thread still publishing:
            // that one is given a few milliseconds, then what it holds back is written anyway.
            if (crashIgnoresInFlight_) {
                break;
            }
            if (kem::osdep::SignalSafeMonotonicNanoseconds() - start >= kCrashInFlightWaitNs) {
                crashIgnoresInFlight_ = true;
            } else {
                kem::osdep::SignalSafeSleepMicroseconds(50);
            }
        }
    }
    try {
        WriteHeldAsTheyStand();
    } catch (const std::exception&) {
        // Nothing is raised while lines are diverted; the held messages would be lost.
    }
    return stamps_.ToAbsTime(horizon);
}

void LoggingThread::Drain() {
    for (;;) {
        uint32_t remaining = static_cast<uint32_t>(maxMessagesPerYield_);
        bool empty = false;
        uint32_t written = 0;
        InLog inLog(this);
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
            while (remaining > 0 && !empty && !crashStop_.load(std::memory_order_relaxed)) {
                // Entries are taken and blocks given back a group at a time, so that the clients
                // meet the writer on the queue's lock (only when they mark a drop) and on the
                // factory's stack once per group rather than once per message. Blocks out of the
                // rings and the queue stay under the file's own lock until they are given back:
                // fork handling holds that lock across fork, so a child never inherits blocks
                // that only the parent's writer knew about.
                CriticalSectionLock group(logFile_->StateLock());
                const uint32_t wanted = remaining < kTakenPerPop ? remaining : kTakenPerPop;
                const uint32_t taken = WriteMergedGroup(wanted, &empty);
                written += taken;
                // An empty look counts as one step of the batch, as a written line does.
                remaining -= taken > 0 ? (taken < remaining ? taken : remaining) : 1;
                if (empty) {
                    empty = QueueEmptyElseKeepAwake();
                }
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
        // A push that has claimed its place but not filled it yet, or a thread held up while it
        // publishes (whose stamp holds back every newer one): let it finish, and if a whole batch
        // waited for it, give it the time of a pause rather than a busy loop.
        if (written == 0) {
            kem::osdep::SleepMicroseconds(kHeldBackPauseUs);
        } else {
            kem::osdep::YieldProcessor();
        }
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

// Resets the event and then looks at the queue and the rings, so that a block pushed meanwhile
// either is seen here or finds the writer asleep later. Once stop is requested the event stays
// set: the writer runs until everything is written.
bool LoggingThread::QueueEmptyElseKeepAwake() {
    if (!stopRequested_.load()) {
        wakeEvent_.Reset();
    }
    return NothingToWrite();
}

// No block queued and no pending overflow mark.
bool LoggingThread::NothingToWrite() {
    return Queued() == 0 && !queue_->HasPendingOverflow() && !dropPending_;
}

// Under the file's lock, for a writer that stops: within what is left of its bound for the lock
// (nothing, when it gave up on the lock already). Without the lock, or after a failure, the
// messages still held are given up and counted.
void LoggingThread::WriteHeldRecords() noexcept {
    if (!records_.HoldsRecords()) {
        return;
    }
    bool held = false;
    InLog inLog(this);
    try {
        TraceLogFileLock fileLock(*logFile_, LockWaitMs());
        held = fileLock.Held();
        if (held) {
            lockWaitSinceNs_ = -1;
            CriticalSectionLock formatting(logFile_->StateLock());
            WriteHeldAsTheyStand();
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

// The messages held for their last record, written as they stand, with the overflow line of a
// mark one of them carried.
void LoggingThread::WriteHeldAsTheyStand() {
    const RecordWriter::Outcome outcome = records_.WriteHeld();
    if (outcome.written) {
        lastWrittenTime_ = outcome.writtenTime;
    }
    if (outcome.overflow) {
        WriteOverflowLine(lastWrittenTime_);
    }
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
            lastLineOverflow_ = false;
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
            lastLineOverflow_ = false;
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
    const bool engines = block.owner == engineFactory_ && engineFactory_ != nullptr;
    return RawBlockLine(block, kem::osdep::CurrentProcessId(),
                        engines ? static_cast<const EngineBlock&>(block).record.threadId : 0);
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
    lastLineOverflow_ = true;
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
