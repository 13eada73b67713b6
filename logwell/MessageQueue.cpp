// The message queue: a chain of fixed chunks of block pointers under one lock, with spare chunks
// kept for reuse so that the client's push does not allocate once the queue is warm.
#include "logwell/MessageQueue.h"

#include <initializer_list>
#include <new>

#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

struct MessageQueue::Chunk {
    Chunk* next;
    LoggingBlock* entries[kChunkEntries];
};

MessageQueue::MessageQueue() = default;

MessageQueue::~MessageQueue() {
    for (Chunk* list : {head_, spare_}) {
        while (list != nullptr) {
            Chunk* next = list->next;
            delete list;
            list = next;
        }
    }
}

MessageQueue::Chunk* MessageQueue::NewChunk() {
    if (spare_ != nullptr) {
        Chunk* chunk = spare_;
        spare_ = chunk->next;
        --spareCount_;
        chunk->next = nullptr;
        return chunk;
    }
    Chunk* chunk = new Chunk;
    chunk->next = nullptr;
    return chunk;
}

void MessageQueue::RecycleChunk(Chunk* chunk) noexcept {
    if (spareCount_ >= kMaxSpareChunks) {
        delete chunk;
        return;
    }
    chunk->next = spare_;
    spare_ = chunk;
    ++spareCount_;
}

uint64_t MessageQueue::Push(LoggingBlock* block, StatusRecord* status) {
    if (Failed(status)) {
        return 0;
    }
    CriticalSectionLock hold(lock_);
    if (closed_) {
        SetCode(status, -1);
        return count_;
    }
    if (tail_ == nullptr) {
        head_ = tail_ = NewChunk();
        headIndex_ = tailIndex_ = 0;
    } else if (tailIndex_ == kChunkEntries) {
        Chunk* chunk = NewChunk();
        tail_->next = chunk;
        tail_ = chunk;
        tailIndex_ = 0;
    }
    tail_->entries[tailIndex_++] = block;
    markRedundant_.store(false, std::memory_order_release);
    return ++count_;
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
        *overflowBefore = TakePendingOverflow();
    }
    return count_ == 0 ? nullptr : PopLocked();
}

uint32_t MessageQueue::PopBatch(StatusRecord* status, LoggingBlock** out, uint32_t max,
                                bool* overflowBefore) {
    *overflowBefore = false;
    if (Failed(status)) {
        return 0;
    }
    CriticalSectionLock hold(lock_);
    *overflowBefore = TakePendingOverflow();
    uint32_t taken = 0;
    while (taken < max && count_ != 0) {
        out[taken++] = PopLocked();
    }
    return taken;
}

// Under lock_.
bool MessageQueue::TakePendingOverflow() {
    const bool pending = pendingOverflow_;
    if (pending) {
        pendingOverflow_ = false;
        if (count_ == 0) {
            // The writer has the mark now: the next drop needs one of its own.
            markRedundant_.store(false, std::memory_order_release);
        }
    }
    return pending;
}

// The front entry of a queue that is not empty; under lock_.
LoggingBlock* MessageQueue::PopLocked() {
    LoggingBlock* block = head_->entries[headIndex_++];
    if (--count_ == 0) {
        // Start the one remaining chunk afresh, so a queue that keeps emptying never moves on.
        headIndex_ = tailIndex_ = 0;
        // The flagged newest block, if any, is with the writer now: a drop needs a mark again.
        markRedundant_.store(false, std::memory_order_release);
    } else if (headIndex_ == kChunkEntries) {
        Chunk* used = head_;
        head_ = used->next;
        headIndex_ = 0;
        RecycleChunk(used);
    }
    return block;
}

uint64_t MessageQueue::Count() {
    CriticalSectionLock hold(lock_);
    return count_;
}

void MessageQueue::Close() {
    CriticalSectionLock hold(lock_);
    closed_ = true;
}

bool MessageQueue::IsClosed() {
    CriticalSectionLock hold(lock_);
    return closed_;
}

void MessageQueue::MarkNewestOverflow() {
    // A stale "redundant" only moves this call before the push or pop that ended it.
    if (markRedundant_.load(std::memory_order_acquire)) {
        return;
    }
    CriticalSectionLock hold(lock_);
    if (count_ == 0) {
        pendingOverflow_ = true;
        markRedundant_.store(true, std::memory_order_release);
        return;
    }
    LoggingBlock* newest = tail_->entries[tailIndex_ - 1];
    if (newest != nullptr) {
        newest->overflow = true;
        markRedundant_.store(true, std::memory_order_release);
    }
}

bool MessageQueue::HasPendingOverflow() {
    CriticalSectionLock hold(lock_);
    return pendingOverflow_;
}

}  // namespace logwell
}  // namespace ox
