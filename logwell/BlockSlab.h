// BlockSlab: a fixed array of engine blocks in memory the caller provides (the process's mapping,
// logwell/ProcessMapping.h), so that a block's bytes are where a recoverer finds them. A block is
// made in a free place of the slab and given back to it; places are fixed kBlockBytes apart, so
// that a block's address tells its place.
//
// Not thread-safe: the factory calls it under its own lock. Nothing raises.
#ifndef OX_LOGWELL_BLOCKSLAB_H
#define OX_LOGWELL_BLOCKSLAB_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

class BlockSlab {
  public:
    static constexpr size_t kBlockBytes = (sizeof(EngineBlock) + 63) / 64 * 64;

    static size_t MemorySize(uint64_t blocks) noexcept { return kBlockBytes * blocks; }

    // Over memory (MemorySize(blocks) bytes, aligned to 64); every place free. Raises
    // std::bad_alloc when the list of free places cannot be made.
    BlockSlab(void* memory, uint64_t blocks);

    // A new block (as NewLoggingBlock makes one) in a free place, or null when none is free.
    LoggingBlock* Make(ILoggingBlockFactory* owner) noexcept;
    // Whether block lies in the slab.
    bool Holds(const LoggingBlock* block) const noexcept;
    // Ends a block of the slab; its place is free again.
    void Free(LoggingBlock* block) noexcept;

  private:
    char* memory_;
    uint64_t blocks_;
    std::vector<uint32_t> free_;  // free places, the next one taken last
};

}  // namespace logwell
}  // namespace ox

#endif
