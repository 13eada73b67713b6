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

size_t IdleBlockStack::PushMany(LoggingBlock* const* blocks, size_t count) noexcept {
    if (count == 0) {
        return 0;
    }
    // Takes up to count free nodes as one chain. The walk may read nodes that another thread is
    // moving meanwhile; that thread's exchange on the head changed its counter, so this exchange
    // then fails and the walk starts again.
    uint64_t current = free_.load(std::memory_order_acquire);
    uint32_t first = 0;
    uint32_t last = 0;
    size_t taken = 0;
    for (;;) {
        first = static_cast<uint32_t>(current & kIndexMask);
        if (first == 0) {
            return 0;
        }
        last = first;
        taken = 1;
        while (taken < count) {
            const uint32_t below = nodes_[last - 1].next.load(std::memory_order_relaxed);
            if (below == 0) {
                break;
            }
            last = below;
            ++taken;
        }
        const uint32_t rest = nodes_[last - 1].next.load(std::memory_order_relaxed);
        if (free_.compare_exchange_weak(current, NextHead(current, rest), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
            break;
        }
    }
    // The chain's top gets the block pushed last, as one push after another would leave it.
    uint32_t node = first;
    for (size_t i = taken; i-- > 0;) {
        nodes_[node - 1].block.store(blocks[i], std::memory_order_relaxed);
        if (i > 0) {
            node = nodes_[node - 1].next.load(std::memory_order_relaxed);
        }
    }
    uint64_t head = filled_.load(std::memory_order_relaxed);
    for (;;) {
        nodes_[last - 1].next.store(static_cast<uint32_t>(head & kIndexMask),
                                    std::memory_order_relaxed);
        if (filled_.compare_exchange_weak(head, NextHead(head, first), std::memory_order_release,
                                          std::memory_order_relaxed)) {
            break;
        }
    }
    count_.fetch_add(taken, std::memory_order_relaxed);
    return taken;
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
