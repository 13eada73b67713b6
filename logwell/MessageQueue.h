// MessageQueue: the first-in first-out hand-over of filled logging blocks from client threads to
// the writer thread, with a closed flag (set once at shutdown; later pushes fail) and the overflow
// marks that tell the writer where messages were dropped. The queue does not own the blocks.
//
// Any thread may call any operation. Pushes go through a bounded ring of cells without a lock: a
// push claims the next position with one compare-and-swap on the enqueue position (whose top bit
// is the closed flag, so that no push succeeds once Close has set it) and then fills the cell.
// Blocks that find the ring full take a slow path: a list under the queue's lock, which every push
// uses while the list is not empty, so that each thread's blocks stay in order. Pops (the writer's)
// and the recording of a new overflow mark hold the queue's lock, so a mark is always placed
// against a queue that is not moving; a drop that a recorded mark covers already (no push since)
// costs one atomic load. The lock is a leaf of the engine's lock order (see
// logwell/LogwellImpl.h).
//
// Operations that take a status record do nothing when its code is already negative and store -1
// on failure. Push raises std::bad_alloc when the slow path cannot grow (the block is then not
// queued); nothing else raises.
#ifndef OX_LOGWELL_MESSAGEQUEUE_H
#define OX_LOGWELL_MESSAGEQUEUE_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>

#include "kem/osdep/CriticalSection.h"
#include "logwell/LoggingBlockOps.h"
#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

class MessageQueue {
  public:
    // Ring sizes: at least the smallest, a power of two; more than the largest takes the slow path.
    static constexpr uint64_t kMinRingCells = 64;
    static constexpr uint64_t kMaxRingCells = uint64_t{1} << 14;
    static constexpr uint64_t kDefaultRingCells = 1024;

    // A ring of at least minRingCells cells (rounded up to a power of two, within the sizes above).
    explicit MessageQueue(uint64_t minRingCells = kDefaultRingCells);
    // Frees the queue's own storage; blocks still queued are left alone.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends block at the back. Returns the block's place in the part of the queue it went to
    // (the ring or the slow path), counted from the oldest block there not yet taken: 1 when it is
    // that block, so that the caller that made a part non-empty knows it. With one thread and the
    // ring not full this is Count() after the call. Returns 0 when status arrived negative. Into a
    // closed queue: status -1, the block stays with the caller, Count() is returned.
    uint64_t Push(LoggingBlock* block, StatusRecord* status);

    // Removes and returns the oldest block, or null when the queue is empty; works after Close.
    // With overflowBefore, also takes the pending overflow mark (see MarkNewestOverflow): true when
    // messages were dropped while the queue was empty before this block (or, for a null result,
    // since the last block was taken).
    LoggingBlock* Pop(StatusRecord* status, bool* overflowBefore = nullptr);

    // Removes up to `max` of the oldest blocks into out[0..], oldest first, and returns how many.
    // overflowBefore as for Pop: true when messages were dropped while the queue was empty before
    // the first of them (or, when none is returned, since the last block was taken). Returns 0 when
    // status arrived negative.
    uint32_t PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max, bool* overflowBefore);
    // As PopBatch, but the oldest block that admits(block, context) refuses ends the batch: it and
    // the blocks behind it stay queued.
    using Admits = bool (*)(const LoggingBlock* block, void* context);
    uint32_t PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max, bool* overflowBefore,
                      Admits admits, void* context);

    // Blocks queued, counting those whose push has claimed a place and not finished yet.
    uint64_t Count();
    void Close();
    bool IsClosed();

    // Records that a message was dropped: after the newest block queued at this moment. In the
    // ring the mark is kept in that block's cell and reaches the block only when the writer takes
    // it (its overflow flag is set then), so no block the writer may be writing is touched; in the
    // slow path the newest block is flagged at once. With nothing queued the mark is pending, and
    // the writer takes it through Pop: the drop follows the last message taken. Repeated drops with
    // no push in between cost one atomic load each.
    // With count false the drop was counted already (CountDrop).
    void MarkNewestOverflow(bool count = true);
    // Counts a dropped message whose mark goes elsewhere (a thread's ring).
    void CountDrop() { dropped_.fetch_add(1, std::memory_order_acq_rel); }
    bool HasPendingOverflow();
    // Calls of MarkNewestOverflow so far (each stands for one dropped message); a child of fork
    // starts again from 0.
    uint64_t Dropped() const { return dropped_.load(std::memory_order_acquire); }

    // The queue's lock, for the engine's fork handling (it holds it across fork, so that no pop,
    // mark or slow push is half done in the child).
    kem::osdep::CriticalSection& StateLock() { return lock_; }
    // Only in the child of a fork, before any other thread of the child uses the queue (the
    // engine's adoption): forgets the cells whose push a vanished thread had claimed but not
    // finished (their blocks are that thread's) and the parent's overflow marks, keeping the
    // filled cells in order.
    void RebuildAfterFork() noexcept;

    uint64_t RingCells() const { return mask_ + 1; }

  private:
    struct Cell;
    static constexpr uint64_t kClosedBit = uint64_t{1} << 63;

    bool TryPushRing(LoggingBlock* block, uint64_t* count);
    uint64_t PushSlow(LoggingBlock* block, StatusRecord* status);
    bool PopRingLocked(LoggingBlock** block, Admits admits, void* context) REQUIRES(lock_);
    bool RingDrained();  // every claimed position taken
    uint32_t PopLocked(LoggingBlock** out, uint32_t max, Admits admits = nullptr,
                       void* context = nullptr) REQUIRES(lock_);
    bool TakePendingLocked() REQUIRES(lock_);
    void ResetRing() noexcept;

    std::unique_ptr<Cell[]> cells_;
    uint64_t mask_ = 0;
    alignas(64) std::atomic<uint64_t> enqueuePos_{0};  // next position to claim | kClosedBit
    alignas(64) std::atomic<uint64_t> dequeuePos_{0};  // next position to take; written under lock_
    // Enqueue position + 1 at the newest recorded mark not yet taken (0: none). Written under
    // lock_, read without it by the repeat check.
    alignas(64) std::atomic<uint64_t> lastMark_{0};
    std::atomic<uint64_t> slowCount_{0};  // slow_.size(); written under lock_
    alignas(64) std::atomic<uint64_t> dropped_{0};

    kem::osdep::CriticalSection lock_;
    std::deque<LoggingBlock*> slow_ GUARDED_BY(lock_);
    bool pendingOverflow_ GUARDED_BY(lock_) = false;
    std::atomic<bool> hasPending_{false};  // pendingOverflow_, for readers without the lock
};

}  // namespace logwell
}  // namespace ox

#endif
