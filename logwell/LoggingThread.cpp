// The writer thread: batches queued blocks into the trace log under the file's cross-process lock.
#include "logwell/LoggingThread.h"

#include <time.h>

#include <exception>

#include "kem/osdep/SleepMilliseconds.h"
#include "kem/osdep/TimestampText.h"
#include "logwell/MessageQueue.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;
using kem::osdep::Event;

namespace {

constexpr char kOverflowText[] = "{ LOGGING OVERFLOW DETECTED }";
constexpr size_t kOverflowTextLength = sizeof(kOverflowText) - 1;

int64_t MonotonicMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

LoggingThreadSettings LoggingThreadSettings::FromOptions() {
    LoggingThreadSettings settings;
    settings.maxMessagesPerYield = OptionInt(kOptionMaxMessagesPerYield);
    settings.queuedMessagesThreshold = OptionInt(kOptionQueuedMessagesThreshold);
    settings.flushTimerMs = EffectiveFlushTimerMs();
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
      timeText_(new kem::osdep::TimestampText()) {}

LoggingThread::~LoggingThread() {
    Join();
}

void LoggingThread::EnqueueBlock(LoggingBlock* block, StatusRecord* status) {
    CriticalSectionLock hold(lock_);
    const uint64_t queued = queue_->Push(block, status);
    if (queued == 1 || queued == queuedMessagesThreshold_ || flushAfterEveryWrite_) {
        wakeEvent_.Set();
    }
}

void LoggingThread::RequestStop() {
    // The queue is closed in the same hold as the flag is set: once the writer sees the flag, no
    // further block can be queued behind its last look at the queue.
    CriticalSectionLock hold(lock_);
    stopRequested_.store(true, std::memory_order_release);
    queue_->Close();
    wakeEvent_.Set();
}

int32_t LoggingThread::Run() {
    for (;;) {
        bool stopping = stopRequested_.load(std::memory_order_acquire);
        if (!stopping) {
            WaitForWake(Event::kInfinite);
            stopping = stopRequested_.load(std::memory_order_acquire);
        }
        if (stopping) {
            // The queue is closed: what it holds now is all that will ever come.
            if (NothingToWrite()) {
                return 0;
            }
        } else if (!flushAfterEveryWrite_) {
            bool collect = false;
            {
                CriticalSectionLock hold(lock_);
                if (!stopRequested_.load(std::memory_order_relaxed) &&
                    queue_->Count() < queuedMessagesThreshold_) {
                    wakeEvent_.Reset();
                    collect = true;
                }
            }
            if (collect) {
                // Ends early when the queue reaches the threshold or stop is requested.
                WaitForWake(flushTimerMs_);
            }
        }
        Drain();
    }
}

// wakeEvent_.Wait(timeoutMs), except that for its first few milliseconds the writer looks at the
// event between short sleeps instead of blocking on it. A client whose message sets the event
// meanwhile then finds nobody waiting and makes no system call; the writer notices within a sleep
// (at most kPollStepMaxUs). Bursts of messages a few milliseconds apart thus cost the clients no
// wake-ups, and an idle writer soon blocks without a limit as before.
void LoggingThread::WaitForWake(uint32_t timeoutMs) {
    const int64_t start = MonotonicMicroseconds();
    const int64_t limit =
        timeoutMs == Event::kInfinite ? INT64_MAX : static_cast<int64_t>(timeoutMs) * 1000;
    int64_t step = kPollStepMinUs;
    for (;;) {
        if (wakeEvent_.Wait(0)) {
            return;
        }
        const int64_t elapsed = MonotonicMicroseconds() - start;
        if (elapsed >= limit) {
            return;
        }
        if (elapsed >= kPollWindowUs) {
            if (limit == INT64_MAX) {
                wakeEvent_.Wait(Event::kInfinite);
            } else {
                // Whole milliseconds left, rounded up so that the wait is never cut short.
                wakeEvent_.Wait(static_cast<uint32_t>((limit - elapsed + 999) / 1000));
            }
            return;
        }
        const int64_t sleep = step < limit - elapsed ? step : limit - elapsed;
        const timespec interval = {0, static_cast<long>(sleep * 1000)};
        // Interrupted or not, the loop looks at the event and the clock again.
        clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, nullptr);
        step = step * 2 < kPollStepMaxUs ? step * 2 : kPollStepMaxUs;
    }
}

void LoggingThread::Drain() {
    for (;;) {
        uint32_t remaining = static_cast<uint32_t>(maxMessagesPerYield_);
        bool empty = false;
        try {
            TraceLogFileLock fileLock(*logFile_);
            fileLockHolds_.fetch_add(1, std::memory_order_relaxed);
            while (remaining > 0 && !empty) {
                // Blocks are taken from the queue and given back to their factory a group at a
                // time, so that the clients meet the writer on those locks once per group rather
                // than once per message.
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
            // The file lock could not be taken: the lines of this batch cannot be written now.
            // Give their blocks back and count them as lost, so that the queue keeps moving and
            // shutdown still ends.
            DropBatch(remaining);
        }
        // A full batch may have taken the last message: look before taking the file lock again.
        if (empty || QueueEmptyElseKeepAwake()) {
            return;
        }
        kem::osdep::SleepMilliseconds(0);
    }
}

// Under lock_, so that a block pushed meanwhile either is seen here or sets the event after the
// reset. Once stop is requested the event stays set: the writer runs until the queue is empty.
bool LoggingThread::QueueEmptyElseKeepAwake() {
    CriticalSectionLock hold(lock_);
    if (!NothingToWrite()) {
        return false;
    }
    if (!stopRequested_.load(std::memory_order_relaxed)) {
        wakeEvent_.Reset();
    }
    return true;
}

// No block queued and no pending overflow mark.
bool LoggingThread::NothingToWrite() {
    return queue_->Count() == 0 && !queue_->HasPendingOverflow();
}

// Writes the lines of count blocks (with none, only the pending mark that overflowBefore reports)
// under the file's own lock. Formatting a time enters locks of the C library (time zone, character
// conversion) that a fork would leave held in the child; fork handling holds the file's lock
// across fork, so the writer is never inside them then. The result of the last WriteTaken.
int32_t LoggingThread::WriteGroup(LoggingBlock* const* blocks, uint32_t count,
                                  bool overflowBefore) noexcept {
    CriticalSectionLock formatting(logFile_->StateLock());
    if (count == 0) {
        return WriteTaken(nullptr, overflowBefore);
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        result = WriteTaken(blocks[i], overflowBefore && i == 0);
    }
    return result;
}

// Writes the lines of one block taken from the queue (or of none), the overflow line of a pending
// mark taken with it first. The caller returns the block. 0 when something was written, -1 when
// there was nothing or a failure stopped it (those lines count as lost).
int32_t LoggingThread::WriteTaken(LoggingBlock* block, bool overflowBefore) noexcept {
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
            WriteOverflowLine(FormatTime(lastWrittenTime_));
            --unwritten;
        }
        if (block != nullptr) {
            const char* timeText = FormatTime(block->timestamp);
            const MessageView message = GetMessageView(*block);
            logFile_->WriteMessageLine(timeText, message.text, message.length);
            --unwritten;
            lastWrittenTime_ = block->timestamp;
            if (block->overflow) {
                WriteOverflowLine(timeText);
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

void LoggingThread::WriteOverflowLine(const char* timeText) {
    logFile_->WriteMessageLine(timeText, kOverflowText, kOverflowTextLength);
}

// A time that cannot be formatted is written as the empty text of "no time", so that the message
// itself is not lost.
const char* LoggingThread::FormatTime(const kem::AbsTime& time) noexcept {
    try {
        return timeText_->Format(time);
    } catch (const std::exception&) {
        return "";
    }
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
        lost += block->overflow ? 2 : 1;
        ReturnBlock(block);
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

// Runs of blocks made by the engine's own factory go back in one hold of its lock; others one by
// one through their owner.
void LoggingThread::ReturnBlocks(LoggingBlock* const* blocks, uint32_t count) noexcept {
    uint32_t start = 0;
    while (start < count) {
        ILoggingBlockFactory* owner = blocks[start]->owner;
        uint32_t end = start + 1;
        while (end < count && blocks[end]->owner == owner) {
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
                ReturnBlock(blocks[i]);
            }
        }
        start = end;
    }
}

void LoggingThread::ReturnBlock(LoggingBlock* block) noexcept {
    ReturnToOwner(block);
}

}  // namespace logwell
}  // namespace ox
