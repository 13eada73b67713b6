// Blocks in a slab of the process's mapping: see BlockSlab.h.
#include "logwell/BlockSlab.h"

#include <string.h>

#include <new>

namespace ox {
namespace logwell {

BlockSlab::BlockSlab(void* memory, uint64_t blocks)
    : memory_(static_cast<char*>(memory)), blocks_(blocks > UINT32_MAX ? UINT32_MAX : blocks) {
    free_.reserve(static_cast<size_t>(blocks_));
    // The lowest places first, so that a small load touches few pages.
    for (uint64_t place = blocks_; place > 0; --place) {
        free_.push_back(static_cast<uint32_t>(place - 1));
    }
}

LoggingBlock* BlockSlab::Make(ILoggingBlockFactory* owner) noexcept {
    if (free_.empty()) {
        return nullptr;
    }
    char* place = memory_ + kBlockBytes * free_.back();
    free_.pop_back();
    // Zeroed as NewLoggingBlock's value-initialised block is: no bytes of an earlier message.
    memset(place, 0, kBlockBytes);
    LoggingBlock* block = new (place) EngineBlock();
    block->timestamp = kem::NoTime;
    block->owner = owner;
    ResetBlock(block);
    return block;
}

bool BlockSlab::Holds(const LoggingBlock* block) const noexcept {
    const char* bytes = reinterpret_cast<const char*>(block);
    return bytes >= memory_ && bytes < memory_ + kBlockBytes * blocks_;
}

void BlockSlab::Free(LoggingBlock* block) noexcept {
    const size_t place =
        static_cast<size_t>(reinterpret_cast<char*>(block) - memory_) / kBlockBytes;
    static_cast<EngineBlock*>(block)->~EngineBlock();
    free_.push_back(static_cast<uint32_t>(place));
}

}  // namespace logwell
}  // namespace ox
