// The block factory and its pruning thread.
#include "logwell/TraceLogBufferFactory.h"

#include <memory>
#include <new>

#include "kem/osdep/AtFork.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

TraceLogBufferFactorySettings TraceLogBufferFactorySettings::FromOptions() {
    TraceLogBufferFactorySettings settings;
    settings.buffersToCache = OptionInt(kOptionBuffersToCache);
    settings.pruningTimerSecs = OptionInt(kOptionPruningTimerSecs);
    settings.initialReserveCount = OptionInt(kOptionInitialReserveCount);
    settings.maxAllocatedBytes = OptionInt(kOptionMaxAllocatedBytes);
    return settings;
}

TraceLogBufferFactoryPruningThread::TraceLogBufferFactoryPruningThread(
    TraceLogBufferFactory* factory)
    : factory_(factory), stopEvent_(false, false) {
    Start("TracePruner", 0);
}

TraceLogBufferFactoryPruningThread::~TraceLogBufferFactoryPruningThread() {
    Join();
}

int32_t TraceLogBufferFactoryPruningThread::Run() {
    factory_->PruneLoop(stopEvent_);
    return 0;
}

namespace {

uint32_t IdleStackCapacity(const TraceLogBufferFactorySettings& settings) {
    const uint64_t maxBlocks = EffectiveMaxBlocks(settings.maxAllocatedBytes);
    return static_cast<uint32_t>(maxBlocks < TraceLogBufferFactory::kMaxIdleStackBlocks
                                     ? maxBlocks
                                     : TraceLogBufferFactory::kMaxIdleStackBlocks);
}

}  // namespace

TraceLogBufferFactory::TraceLogBufferFactory()
    : TraceLogBufferFactory(TraceLogBufferFactorySettings::FromOptions()) {}

TraceLogBufferFactory::TraceLogBufferFactory(const TraceLogBufferFactorySettings& settings)
    : idle_(IdleStackCapacity(settings)) {
    Construct(settings);
}

// Before the pruning thread starts, nothing else uses the factory.
void TraceLogBufferFactory::Construct(const TraceLogBufferFactorySettings& settings)
    NO_THREAD_SAFETY_ANALYSIS {
    buffersToCache_ = EffectiveBuffersToCache(settings.buffersToCache);
    pruningTimerSecs_ = EffectivePruningTimerSecs(settings.pruningTimerSecs);
    allocatedBlocks_ = 0;
    owner_ = this;
    maxBlocks_ = EffectiveMaxBlocks(settings.maxAllocatedBytes);
    if (settings.slabMemory != nullptr) {
        slab_.reset(new BlockSlab(settings.slabMemory, settings.slabBlocks));
    }

    // A negative count becomes a size too large to reserve: a length error, as for any other count
    // that cannot be reserved.
    cache_.reserve(static_cast<size_t>(EffectiveInitialReserveCount(settings.initialReserveCount)));

    // Until the pruning thread runs, the destructor is not there to clean up.
    try {
        for (uint64_t i = 0; i < buffersToCache_; ++i) {
            LoggingBlock* block = MakeBlock();
            try {
                cache_.push_back(block);
            } catch (...) {
                FreeBlock(block);
                throw;
            }
            ++allocatedBlocks_;
        }
        NoteExhaustion();
        pruningThread_ = new TraceLogBufferFactoryPruningThread(this);
    } catch (...) {
        for (LoggingBlock* block : cache_) {
            FreeBlock(block);
        }
        cache_.clear();
        allocatedBlocks_ = 0;
        throw;
    }
}

TraceLogBufferFactory::~TraceLogBufferFactory() {
    if (pruningThread_ != nullptr) {
        pruningThread_->Stop();
        delete pruningThread_;
        pruningThread_ = nullptr;
    }
    CriticalSectionLock hold(lock_);
    while (LoggingBlock* block = idle_.Pop()) {
        FreeBlock(block);
        --allocatedBlocks_;
    }
    for (LoggingBlock* block : cache_) {
        FreeBlock(block);
        --allocatedBlocks_;
    }
    cache_.clear();
}

// A block of the slab while it has a free place (every block there while the slab is as large as
// the bound), else of the heap.
LoggingBlock* TraceLogBufferFactory::MakeBlock() {
    if (slab_ != nullptr) {
        if (LoggingBlock* block = slab_->Make(owner_)) {
            return block;
        }
    }
    return NewLoggingBlock(owner_);
}

void TraceLogBufferFactory::FreeBlock(LoggingBlock* block) noexcept {
    if (slab_ != nullptr && slab_->Holds(block)) {
        slab_->Free(block);
        return;
    }
    delete block;
}

LoggingBlock* TraceLogBufferFactory::GetLoggingBlock() {
    if (LoggingBlock* block = idle_.Pop()) {
        return block;
    }
    // At the bound with nothing cached the answer is null without the lock, so that clients
    // dropping messages under load do not queue up on it behind those that still get blocks. A
    // block given back meanwhile is not seen: the call then simply came first.
    if (exhausted_.load(std::memory_order_acquire)) {
        return nullptr;
    }
    CriticalSectionLock hold(lock_);
    LoggingBlock* block = nullptr;
    while (block == nullptr && !cache_.empty()) {
        block = cache_.back();
        cache_.pop_back();
    }
    if (block == nullptr) {
        block = idle_.Pop();  // given back since the first look
    }
    if (block == nullptr && allocatedBlocks_ < maxBlocks_) {
        block = MakeBlock();
        ++allocatedBlocks_;
    }
    NoteExhaustion();
    return block;
}

// After every change of the list or of the count.
void TraceLogBufferFactory::NoteExhaustion() noexcept {
    exhausted_.store(cache_.empty() && allocatedBlocks_ >= maxBlocks_, std::memory_order_release);
}

void TraceLogBufferFactory::ReleaseLoggingBlock(LoggingBlock* block) {
    if (block == nullptr) {
        return;
    }
    ResetBlock(block);
    if (idle_.Push(block)) {
        return;
    }
    CriticalSectionLock hold(lock_);
    CacheLocked(block);
}

void TraceLogBufferFactory::ReleaseLoggingBlocks(LoggingBlock* const* blocks, size_t count) {
    // Runs of up to kRun blocks go onto the stack in one step each; those it has no room for go to
    // the list, in order, in one hold of the lock.
    constexpr size_t kRun = 64;
    LoggingBlock* run[kRun];
    size_t start = 0;
    while (start < count) {
        size_t length = 0;
        size_t end = start;
        while (end < count && length < kRun) {
            if (blocks[end] != nullptr) {
                ResetBlock(blocks[end]);
                run[length++] = blocks[end];
            }
            ++end;
        }
        const size_t pushed = idle_.PushMany(run, length);
        if (pushed < length) {
            CriticalSectionLock hold(lock_);
            for (size_t i = pushed; i < length; ++i) {
                CacheLocked(run[i]);
            }
        }
        start = end;
    }
}

void TraceLogBufferFactory::CacheLocked(LoggingBlock* block) noexcept {
    try {
        cache_.push_back(block);
    } catch (const std::bad_alloc&) {
        // The cache cannot grow: free the block rather than lose it.
        FreeBlock(block);
        --allocatedBlocks_;
    }
    NoteExhaustion();
}

void TraceLogBufferFactory::Prune(bool& more) {
    CriticalSectionLock hold(lock_);
    more = false;
    const uint64_t cached = idle_.Count() + cache_.size();
    if (cached <= buffersToCache_) {
        return;
    }
    uint64_t excess = cached - buffersToCache_;
    if (excess > kMaxPrunedPerPass) {
        excess = kMaxPrunedPerPass;
    }
    // The stack first: it holds the blocks returned last.
    for (uint64_t i = 0; i < excess; ++i) {
        LoggingBlock* block = idle_.Pop();
        if (block == nullptr) {
            if (cache_.empty()) {
                break;
            }
            block = cache_.back();
            cache_.pop_back();
        }
        FreeBlock(block);
        --allocatedBlocks_;
    }
    more = idle_.Count() + cache_.size() > buffersToCache_;
    NoteExhaustion();
}

void TraceLogBufferFactory::PruneLoop(kem::osdep::Event& stop) {
    bool more = false;
    uint64_t ticks = 0;
    // pruningTimerSecs_ is at least 1 (see EffectivePruningTimerSecs); in 64 bits any value fits.
    const uint64_t ticksPerPrune = static_cast<uint64_t>(pruningTimerSecs_) * 2;
    for (;;) {
        if (stop.Wait(kPruneTickMs)) {
            return;
        }
        if (!more) {
            ++ticks;
            if (ticks % ticksPerPrune != 0) {
                continue;
            }
        }
        Prune(more);
    }
}

void TraceLogBufferFactory::ReplacePrunerAfterFork(bool startPruner) {
    // Destroying the inherited thread object would join a thread that does not exist here, and its
    // event may count waiters that do not exist either.
    kem::osdep::KeepInheritedObject(pruningThread_);
    pruningThread_ = nullptr;
    if (startPruner) {
        pruningThread_ = new TraceLogBufferFactoryPruningThread(this);
    }
}

uint64_t TraceLogBufferFactory::AllocatedBlocks() {
    CriticalSectionLock hold(lock_);
    return allocatedBlocks_;
}

uint64_t TraceLogBufferFactory::CachedBlocks() {
    CriticalSectionLock hold(lock_);
    return idle_.Count() + cache_.size();
}

}  // namespace logwell
}  // namespace ox
