// TraceLogBufferFactory: the engine's source of logging blocks. It keeps idle blocks in a cache
// used as a stack (the block returned last is handed out first), makes a new block only when the
// cache is empty and fewer than maxBlocks exist, and otherwise hands out null: that refusal is the
// engine's memory bound. Its pruning thread "TracePruner" trims the cache back to buffersToCache
// blocks after bursts. The cache is a lock-free stack of idle blocks (IdleBlockStack) in front of
// a list under the factory's lock: taking and returning a block touches no mutex while the stack
// has blocks or room; the list holds the blocks made at start and those the stack has no room for.
//
// GetLoggingBlock and ReleaseLoggingBlock may be called from any thread; the factory's lock is a
// leaf (nothing else is taken while it is held; see logwell/LogwellImpl.h). Construction and
// GetLoggingBlock raise
// std::bad_alloc when memory runs out; construction also raises a standard exception (length error
// or bad_alloc) for a reserve count that cannot be reserved, and PosixError when the pruning thread
// cannot be started.
#ifndef OX_LOGWELL_TRACELOGBUFFERFACTORY_H
#define OX_LOGWELL_TRACELOGBUFFERFACTORY_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include <memory>
#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/Event.h"
#include "kem/osdep/Thread.h"

#include "logwell/BlockSlab.h"
#include "logwell/IdleBlockStack.h"
#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

class TraceLogBufferFactory;

// The pruning thread with the event that stops it. Its constructor starts it; its destructor joins
// it and does not stop it (the factory calls Stop first).
class TraceLogBufferFactoryPruningThread : public kem::osdep::Thread {
  public:
    explicit TraceLogBufferFactoryPruningThread(TraceLogBufferFactory* factory);
    ~TraceLogBufferFactoryPruningThread() override;

    void Stop() { stopEvent_.Set(); }
    int32_t Run() override;

  private:
    TraceLogBufferFactory* factory_;  // not owned
    kem::osdep::Event stopEvent_;     // automatic reset
};

// The factory's values, as the engine uses them.
struct TraceLogBufferFactorySettings {
    uint64_t buffersToCache = 5;         // made at start; the size the pruner trims down to
    int32_t pruningTimerSecs = 10;       // seconds between regular prunes; not 0, twice it fits
    int64_t initialReserveCount = 128;   // cache entries reserved up front
    int32_t maxAllocatedBytes = 512000;  // sign-extended, then divided (unsigned) by the block size
    // Where blocks are made while it has room (logwell/BlockSlab.h): slabBlocks places at
    // slabMemory; the heap when null.
    void* slabMemory = nullptr;
    uint64_t slabBlocks = 0;

    // The values of the loaded option table, after the engine's adjustments.
    static TraceLogBufferFactorySettings FromOptions();
};

class TraceLogBufferFactory : public ILoggingBlockFactory {
  public:
    // Ticks of the pruning thread, and the most blocks one prune deletes.
    static constexpr uint32_t kPruneTickMs = 500;
    static constexpr uint64_t kMaxPrunedPerPass = 20;

    // From the loaded options.
    TraceLogBufferFactory();
    explicit TraceLogBufferFactory(const TraceLogBufferFactorySettings& settings);
    // Stops and joins the pruning thread and frees the cached blocks. Blocks held elsewhere at this
    // moment are not freed.
    ~TraceLogBufferFactory() override;
    TraceLogBufferFactory(const TraceLogBufferFactory&) = delete;
    TraceLogBufferFactory& operator=(const TraceLogBufferFactory&) = delete;

    LoggingBlock* GetLoggingBlock() override;
    void ReleaseLoggingBlock(LoggingBlock* block) override;
    // ReleaseLoggingBlock of each of `count` blocks, in order (the writer returns a batch at a
    // time): onto the stack a run at a time, the rest into the list in one hold of the lock. Nulls
    // are skipped.
    void ReleaseLoggingBlocks(LoggingBlock* const* blocks, size_t count);

    // Deletes up to kMaxPrunedPerPass of the most recently returned cached blocks above
    // buffersToCache; `more` tells whether the cache is still above it afterwards.
    void Prune(bool& more);
    // The pruning thread's body: returns when stop is set.
    void PruneLoop(kem::osdep::Event& stop);

    // The lock that guards the cache's list, for the engine's fork handling (it holds it across
    // fork).
    kem::osdep::CriticalSection& StateLock() { return lock_; }
    // In the child of a fork, before anything else uses the factory: see
    // IdleBlockStack::RebuildAfterFork.
    void RebuildAfterFork() noexcept { idle_.RebuildAfterFork(); }
    // In the child of a fork: forgets the pruning thread, which only the parent has (its object is
    // kept, never destroyed: it holds the thread's state), and when startPruner starts one of this
    // process's own. Raises PosixError when that thread cannot be started; the factory then works
    // on without pruning.
    void ReplacePrunerAfterFork(bool startPruner);

    uint64_t MaxBlocks() const { return maxBlocks_; }
    uint64_t BuffersToCache() const { return buffersToCache_; }
    uint64_t AllocatedBlocks();  // blocks that exist: cached, handed out, queued or being written
    uint64_t CachedBlocks();

    // The most blocks the lock-free stack holds.
    static constexpr uint64_t kMaxIdleStackBlocks = 4096;

  private:
    void Construct(const TraceLogBufferFactorySettings& settings);
    void CacheLocked(LoggingBlock* block) noexcept REQUIRES(lock_);
    void NoteExhaustion() noexcept REQUIRES(lock_);
    LoggingBlock* MakeBlock();
    void FreeBlock(LoggingBlock* block) noexcept;

    uint64_t buffersToCache_ = 0;
    kem::osdep::CriticalSection lock_;
    std::vector<LoggingBlock*> cache_ GUARDED_BY(lock_);  // owned, idle blocks
    int32_t pruningTimerSecs_ = 10;
    TraceLogBufferFactoryPruningThread* pruningThread_ = nullptr;  // owned
    uint64_t maxBlocks_ = 0;
    uint64_t allocatedBlocks_ GUARDED_BY(lock_) = 0;
    ILoggingBlockFactory* owner_ = nullptr;  // stored into every block made here
    // Nothing in cache_ and allocatedBlocks_ at maxBlocks_; written under lock_, read without it.
    // GetLoggingBlock looks at the stack first, so blocks there are never missed because of it.
    std::atomic<bool> exhausted_{false};
    IdleBlockStack idle_;  // owned, idle blocks
    // The slab the blocks are made in, or null; its free places change under lock_ (and before the
    // pruning thread starts).
    std::unique_ptr<BlockSlab> slab_;
};

}  // namespace logwell
}  // namespace ox

#endif
