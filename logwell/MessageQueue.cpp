// The message queue: a bounded multi-producer ring of cells, each with a sequence number that says
// whether it is free for the push of a position or filled for its pop, and a locked list behind it
// for blocks that find the ring full.
//
// Cell protocol for position p in cell p % size: free when seq == p, filled when seq == p + 1; the
// pop frees it for position p + size. The block pointer is written before the release store of
// seq and read after its acquire load. The positions are sequentially consistent, so that a writer
// that resets its event and then sees the queue empty cannot miss a push that saw itself first in
// the queue (see LoggingThread).
//
// Pops and new marks hold lock_. A mark after the newest position p sets p's cell's flag while p
// is not taken yet (its push may still be filling the cell: the flag is a field of its own); the
// pop of p carries it to the block. When p is taken already the mark is pending, for the next pop.
#include "logwell/MessageQueue.h"

#include <new>
#include <vector>

#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

struct MessageQueue::Cell {
    std::atomic<uint64_t> seq;
    LoggingBlock* block;
    bool markAfter;  // under lock_
};

namespace {

uint64_t RingSizeFor(uint64_t wanted) {
    uint64_t size = MessageQueue::kMinRingCells;
    while (size < wanted && size < MessageQueue::kMaxRingCells) {
        size *= 2;
    }
    return size;
}

}  // namespace

MessageQueue::MessageQueue(uint64_t minRingCells) {
    const uint64_t size = RingSizeFor(minRingCells);
    cells_.reset(new Cell[size]);
    mask_ = size - 1;
    ResetRing();
}

MessageQueue::~MessageQueue() = default;

// Without other threads: at construction, and in the child of a fork.
void MessageQueue::ResetRing() noexcept NO_THREAD_SAFETY_ANALYSIS {
    for (uint64_t i = 0; i <= mask_; ++i) {
        cells_[i].seq.store(i, std::memory_order_relaxed);
        cells_[i].block = nullptr;
        cells_[i].markAfter = false;
    }
    enqueuePos_.store(enqueuePos_.load() & kClosedBit);
    dequeuePos_.store(0);
    lastMark_.store(0);
    pendingOverflow_ = false;
    hasPending_.store(false);
}

bool MessageQueue::TryPushRing(LoggingBlock* block, uint64_t* count) {
    uint64_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        if ((pos & kClosedBit) != 0) {
            return false;
        }
        Cell& cell = cells_[pos & mask_];
        const uint64_t seq = cell.seq.load(std::memory_order_acquire);
        const int64_t diff = static_cast<int64_t>(seq - pos);
        if (diff == 0) {
            // The closed bit is part of the compared word: a Close in between fails this.
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1)) {
                cell.block = block;
                cell.seq.store(pos + 1, std::memory_order_release);
                const uint64_t taken = dequeuePos_.load();
                *count = pos + 1 > taken ? pos + 1 - taken : 0;
                return true;
            }
        } else if (diff < 0) {
            return false;  // full: the cell still holds the block of the previous round
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

uint64_t MessageQueue::Push(LoggingBlock* block, StatusRecord* status) {
    if (Failed(status)) {
        return 0;
    }
    uint64_t count = 0;
    // While blocks wait in the slow path every push goes there, behind them.
    if (slowCount_.load() == 0 && TryPushRing(block, &count)) {
        return count;
    }
    return PushSlow(block, status);
}

uint64_t MessageQueue::PushSlow(LoggingBlock* block, StatusRecord* status) {
    CriticalSectionLock hold(lock_);
    // Close sets the bit before it takes this lock: a push that holds the lock after Close sees it.
    if ((enqueuePos_.load() & kClosedBit) != 0) {
        SetCode(status, -1);
        return Count();
    }
    uint64_t count = 0;
    if (slow_.empty() && TryPushRing(block, &count)) {
        return count;  // the ring has room again and nothing waits here
    }
    slow_.push_back(block);
    slowCount_.store(slow_.size());
    return slow_.size();
}

// The oldest filled cell's block, carrying the cell's mark, unless admits refuses it.
bool MessageQueue::PopRingLocked(LoggingBlock** block, Admits admits, void* context) {
    const uint64_t pos = dequeuePos_.load(std::memory_order_relaxed);
    Cell& cell = cells_[pos & mask_];
    if (cell.seq.load(std::memory_order_acquire) != pos + 1) {
        return false;  // empty, or the oldest push has not filled its cell yet
    }
    if (admits != nullptr && !admits(cell.block, context)) {
        return false;
    }
    *block = cell.block;
    if (cell.markAfter) {
        cell.markAfter = false;
        if (*block != nullptr) {
            (*block)->overflow = true;
        }
        // The newest mark is with the writer now: the next drop at this position needs its own.
        uint64_t token = pos + 2;
        lastMark_.compare_exchange_strong(token, 0);
    }
    dequeuePos_.store(pos + 1);
    cell.seq.store(pos + mask_ + 1, std::memory_order_release);
    return true;
}

bool MessageQueue::RingDrained() {
    return dequeuePos_.load() == (enqueuePos_.load() & ~kClosedBit);
}

bool MessageQueue::TakePendingLocked() {
    if (!pendingOverflow_) {
        return false;
    }
    pendingOverflow_ = false;
    hasPending_.store(false);
    lastMark_.store(0);
    return true;
}

// Up to max blocks, ring first, then the slow path.
uint32_t MessageQueue::PopLocked(LoggingBlock** out, uint32_t max, Admits admits, void* context) {
    uint32_t taken = 0;
    while (taken < max) {
        if (PopRingLocked(&out[taken], admits, context)) {
            ++taken;
            continue;
        }
        // A thread's blocks in the ring are older than its blocks in the slow path, including
        // those whose push has claimed a position and not filled it yet (or that admits refused).
        if (slow_.empty() || !RingDrained() ||
            (admits != nullptr && !admits(slow_.front(), context))) {
            break;
        }
        out[taken++] = slow_.front();
        slow_.pop_front();
        slowCount_.store(slow_.size());
    }
    return taken;
}

LoggingBlock* MessageQueue::Pop(StatusRecord* status, bool* overflowBefore) {
    if (overflowBefore != nullptr) {
        *overflowBefore = false;
    }
    if (Failed(status)) {
        return nullptr;
    }
    CriticalSectionLock hold(lock_);
    if (overflowBefore != nullptr) {
        *overflowBefore = TakePendingLocked();
    }
    LoggingBlock* block = nullptr;
    return PopLocked(&block, 1) == 0 ? nullptr : block;
}

uint32_t MessageQueue::PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max,
                                bool* overflowBefore) {
    return PopBatch(status, out, max, overflowBefore, nullptr, nullptr);
}

uint32_t MessageQueue::PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max,
                                bool* overflowBefore, Admits admits, void* context) {
    *overflowBefore = false;
    if (Failed(status)) {
        return 0;
    }
    CriticalSectionLock hold(lock_);
    *overflowBefore = TakePendingLocked();
    return PopLocked(out, max, admits, context);
}

uint64_t MessageQueue::Count() {
    // The dequeue position first: it never passes the enqueue position read after it.
    const uint64_t taken = dequeuePos_.load();
    const uint64_t claimed = enqueuePos_.load() & ~kClosedBit;
    return claimed - taken + slowCount_.load();
}

void MessageQueue::Close() {
    enqueuePos_.fetch_or(kClosedBit);
    // A slow push holding the lock now finishes before Close returns; later ones see the bit.
    CriticalSectionLock hold(lock_);
}

bool MessageQueue::IsClosed() {
    return (enqueuePos_.load() & kClosedBit) != 0;
}

void MessageQueue::MarkNewestOverflow(bool count) {
    // Counted before it is marked: the writer that writes the mark's line counts this drop in it.
    if (count) {
        CountDrop();
    }
    // A mark recorded at this enqueue position lies after the newest block and before any block
    // pushed since, which is where this drop goes; a stale answer only moves this call before the
    // push or pop that ended it.
    if (slowCount_.load() == 0 && lastMark_.load() == (enqueuePos_.load() & ~kClosedBit) + 1) {
        return;
    }
    CriticalSectionLock hold(lock_);
    if (!slow_.empty()) {
        // No pop can take it while the lock is held.
        if (slow_.back() != nullptr) {
            slow_.back()->overflow = true;
        }
        return;
    }
    const uint64_t claimed = enqueuePos_.load() & ~kClosedBit;
    if (claimed == dequeuePos_.load()) {
        pendingOverflow_ = true;
        hasPending_.store(true);
    } else {
        cells_[(claimed - 1) & mask_].markAfter = true;
    }
    lastMark_.store(claimed + 1);
}

bool MessageQueue::HasPendingOverflow() {
    return hasPending_.load();
}

// In the child of a fork before any other thread uses the queue; the lock was reset after the fork.
void MessageQueue::RebuildAfterFork() noexcept NO_THREAD_SAFETY_ANALYSIS {
    std::vector<LoggingBlock*> filled;
    const uint64_t taken = dequeuePos_.load();
    const uint64_t claimed = enqueuePos_.load() & ~kClosedBit;
    try {
        filled.reserve(static_cast<size_t>(claimed - taken));
        for (uint64_t pos = taken; pos != claimed; ++pos) {
            const Cell& cell = cells_[pos & mask_];
            if (cell.seq.load() == pos + 1) {
                filled.push_back(cell.block);
            }
        }
    } catch (const std::bad_alloc&) {
        // Without room to keep them the filled cells are forgotten too: those blocks stay
        // allocated and unused in this process.
        filled.clear();
    }
    ResetRing();
    dropped_.store(0);
    for (size_t i = 0; i < filled.size(); ++i) {
        cells_[i].block = filled[i];
        cells_[i].seq.store(i + 1);
    }
    enqueuePos_.fetch_add(filled.size());
}

}  // namespace logwell
}  // namespace ox
