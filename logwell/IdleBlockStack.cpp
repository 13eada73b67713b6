// The idle-block stack: two tagged stacks of nodes over one array. A push takes a free node, stores
// the block in it and puts it on the filled stack; a pop does the reverse. The block pointer is
// stored before the release of the compare-and-swap that publishes the node and read after the
// acquire that takes it.
#include "logwell/IdleBlockStack.h"

#include <new>
#include <vector>

namespace ox {
namespace logwell {

namespace {

constexpr uint64_t kIndexMask = 0xFFFFFFFFu;

uint64_t NextHead(uint64_t head, uint32_t top) {
    return ((head & ~kIndexMask) + (kIndexMask + 1)) | top;
}

}  // namespace

IdleBlockStack::IdleBlockStack(uint32_t capacity)
    : capacity_(capacity), nodes_(new Node[capacity == 0 ? 1 : capacity]) {
    for (uint32_t i = 0; i < capacity_; ++i) {
        nodes_[i].next.store(i, std::memory_order_relaxed);  // node i rests on node i - 1
    }
    free_.store(capacity_);
}

bool IdleBlockStack::PopNode(std::atomic<uint64_t>& head, uint32_t* index) noexcept {
    uint64_t current = head.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t top = static_cast<uint32_t>(current & kIndexMask);
        if (top == 0) {
            return false;
        }
        // Read before the exchange: if another thread took the node meanwhile, the counter in the
        // head has changed and the exchange fails.
        const uint32_t below = nodes_[top - 1].next.load(std::memory_order_relaxed);
        if (head.compare_exchange_weak(current, NextHead(current, below), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
            *index = top - 1;
            return true;
        }
    }
}

void IdleBlockStack::PushNode(std::atomic<uint64_t>& head, uint32_t index) noexcept {
    uint64_t current = head.load(std::memory_order_relaxed);
    for (;;) {
        nodes_[index].next.store(static_cast<uint32_t>(current & kIndexMask),
                                 std::memory_order_relaxed);
        if (head.compare_exchange_weak(current, NextHead(current, index + 1),
                                       std::memory_order_release, std::memory_order_relaxed)) {
            return;
        }
    }
}

bool IdleBlockStack::Push(LoggingBlock* block) noexcept {
    uint32_t index = 0;
    if (!PopNode(free_, &index)) {
        return false;
    }
    nodes_[index].block.store(block, std::memory_order_relaxed);
    PushNode(filled_, index);
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

LoggingBlock* IdleBlockStack::Pop() noexcept {
    uint32_t index = 0;
    if (!PopNode(filled_, &index)) {
        return nullptr;
    }
    LoggingBlock* block = nodes_[index].block.load(std::memory_order_relaxed);
    PushNode(free_, index);
    count_.fetch_sub(1, std::memory_order_relaxed);
    return block;
}

void IdleBlockStack::RebuildAfterFork() noexcept {
    std::vector<bool> onFilled;
    try {
        onFilled.assign(capacity_, false);
    } catch (const std::bad_alloc&) {
        return;  // the lost nodes stay lost: the stack only holds fewer blocks
    }
    uint64_t count = 0;
    for (uint32_t top = static_cast<uint32_t>(filled_.load() & kIndexMask); top != 0;
         top = nodes_[top - 1].next.load()) {
        onFilled[top - 1] = true;
        ++count;
    }
    uint32_t freeTop = 0;
    for (uint32_t i = 0; i < capacity_; ++i) {
        if (!onFilled[i]) {
            nodes_[i].next.store(freeTop);
            freeTop = i + 1;
        }
    }
    free_.store(NextHead(free_.load(), freeTop));
    count_.store(count);
}

}  // namespace logwell
}  // namespace ox
