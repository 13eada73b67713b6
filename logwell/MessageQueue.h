// MessageQueue: the first-in first-out hand-over of filled logging blocks from client threads to
// the writer thread, with a closed flag (set once at shutdown; later pushes fail) and the overflow
// mark that tells the writer where messages were dropped. The queue does not own the blocks.
//
// Any thread may call any operation; each holds the queue's lock for its whole duration, and that
// lock is the innermost of the engine (taken inside LoggingThread's lock, never around another).
// Operations that take a status record do nothing when its code is already negative and store -1
// on failure. Push raises std::bad_alloc when the queue cannot grow (the block is then not
// queued); nothing else raises.
//
// Storage is a chain of chunks of 64 pointers; emptied chunks are kept for reuse (up to
// kMaxSpareChunks), so a steady stream, or bursts up to that depth, allocate nothing once warm.
#ifndef OX_LOGWELL_MESSAGEQUEUE_H
#define OX_LOGWELL_MESSAGEQUEUE_H

#include <stdint.h>

#include <atomic>

#include "kem/osdep/CriticalSection.h"
#include "logwell/LoggingBlockOps.h"
#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

class MessageQueue {
  public:
    static constexpr uint32_t kChunkEntries = 64;
    static constexpr uint32_t kMaxSpareChunks = 16;

    MessageQueue();
    // Frees the queue's own storage; blocks still queued are left alone.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends block at the back. Returns the number of queued blocks after the call (0 when status
    // arrived negative). Into a closed queue: status -1, the block stays with the caller, the
    // unchanged count is returned.
    uint64_t Push(LoggingBlock* block, StatusRecord* status);

    // Removes and returns the oldest block, or null when the queue is empty; works after Close.
    // With overflowBefore, also takes the pending overflow mark (see MarkNewestOverflow): true when
    // messages were dropped while the queue was empty before this block (or, for a null result,
    // since the last block was taken).
    LoggingBlock* Pop(StatusRecord* status, bool* overflowBefore = nullptr);

    // Removes up to `max` of the oldest blocks into out[0..], oldest first, in one hold of the
    // lock, and returns how many. overflowBefore as for Pop: true when messages were dropped while
    // the queue was empty before the first of them (or, when none is returned, since the last block
    // was taken). Returns 0 when status arrived negative.
    uint32_t PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max, bool* overflowBefore);

    uint64_t Count();
    void Close();
    bool IsClosed();

    // Records that a message was dropped. With blocks queued, flags the newest one; with none, sets
    // the pending mark, which the writer takes through Pop: the blocks are with the writer (or the
    // clients) at that moment, so the drop follows the last message taken.
    void MarkNewestOverflow();
    bool HasPendingOverflow();

    // The queue's lock, for the engine's fork handling (it holds it across fork).
    kem::osdep::CriticalSection& StateLock() { return lock_; }

  private:
    struct Chunk;
    Chunk* NewChunk();
    LoggingBlock* PopLocked();
    bool TakePendingOverflow();
    void RecycleChunk(Chunk* chunk) noexcept;

    kem::osdep::CriticalSection lock_;  // guards everything below
    Chunk* head_ = nullptr;             // oldest entries; head_ == tail_ while one chunk is in use
    Chunk* tail_ = nullptr;
    uint32_t headIndex_ = 0;  // next entry to pop in head_
    uint32_t tailIndex_ = 0;  // next free entry in tail_
    uint64_t count_ = 0;
    Chunk* spare_ = nullptr;  // emptied chunks, linked
    uint32_t spareCount_ = 0;
    bool closed_ = false;
    bool pendingOverflow_ = false;
    // A mark now would change nothing: the newest block is flagged already, or, with none queued,
    // the pending mark is set. Written under lock_; MarkNewestOverflow reads it without the lock,
    // so that clients dropping messages under load do not queue up on the lock.
    std::atomic<bool> markRedundant_{false};
};

}  // namespace logwell
}  // namespace ox

#endif
