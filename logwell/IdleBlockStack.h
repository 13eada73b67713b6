// IdleBlockStack: a bounded lock-free stack of idle logging blocks (the block pushed last is popped
// first), which the block factory keeps in front of its locked cache so that taking and returning
// a block touches no mutex while the stack has blocks or room.
//
// Any thread may push and pop at once. The stack does not own the blocks. It holds a fixed array of
// nodes on two linked stacks, the filled ones and the free ones; each head is one 64-bit word with
// the top node's index and a counter that every change increments, so that a head that was popped
// and pushed back in between never passes for unchanged. The constructor raises std::bad_alloc;
// nothing else raises.
#ifndef OX_LOGWELL_IDLEBLOCKSTACK_H
#define OX_LOGWELL_IDLEBLOCKSTACK_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

class IdleBlockStack {
  public:
    explicit IdleBlockStack(uint32_t capacity);
    IdleBlockStack(const IdleBlockStack&) = delete;
    IdleBlockStack& operator=(const IdleBlockStack&) = delete;

    // False when the stack is full: the block stays with the caller.
    bool Push(LoggingBlock* block) noexcept;
    // Push of blocks[0], then blocks[1], ... in two exchanges for the whole run; returns how many
    // were pushed (the first ones), fewer than count when the stack fills up.
    size_t PushMany(LoggingBlock* const* blocks, size_t count) noexcept;
    // The block pushed last, or null when the stack is empty.
    LoggingBlock* Pop() noexcept;
    // Blocks in the stack; exact when no push or pop is under way.
    uint64_t Count() const noexcept { return count_.load(std::memory_order_relaxed); }
    uint32_t Capacity() const noexcept { return capacity_; }

    // Only in the child of a fork, before any other thread of the child uses the stack (the
    // engine's adoption): gives the free stack back the nodes that a vanished thread had taken off
    // one stack and not put on the other (its block is that thread's), and counts the blocks
    // again.
    void RebuildAfterFork() noexcept;

  private:
    struct Node {
        std::atomic<LoggingBlock*> block{nullptr};
        std::atomic<uint32_t> next{0};  // index + 1 of the node below; 0 at the bottom
    };
    bool PopNode(std::atomic<uint64_t>& head, uint32_t* index) noexcept;
    void PushNode(std::atomic<uint64_t>& head, uint32_t index) noexcept;

    uint32_t capacity_;
    std::unique_ptr<Node[]> nodes_;
    // Low half: index + 1 of the top node (0: empty); high half: the change counter.
    alignas(64) std::atomic<uint64_t> filled_{0};
    alignas(64) std::atomic<uint64_t> free_{0};
    std::atomic<uint64_t> count_{0};
};

}  // namespace logwell
}  // namespace ox

#endif
