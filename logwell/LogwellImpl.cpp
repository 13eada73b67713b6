// The engine: starting and stopping the logging pipeline, adopting it in the child of a fork, and
// the operations clients call. See LogwellImpl.h for the threading contract.
#include "logwell/LogwellImpl.h"

#include <cxxabi.h>
#include <string.h>

#include "kem/osdep/CancellationSwitch.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/SleepMilliseconds.h"
#include "kem/osdep/ThreadIdentity.h"
#include "logwell/CrashHandler.h"
#include "logwell/FlushToken.h"
#include "logwell/GetEngine.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/ProcessMapping.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/SubmitClock.h"
#include "logwell/ThreadRings.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/Options.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

LogwellImpl::LogwellImpl()
    : RefCountedImplementationEx(EngineLock()), generation_(kem::osdep::ForkGeneration()) {
    try {
        Initialize();
    } catch (...) {
        // Undo what the start had done; logFile_ is closed as a member when the exception leaves.
        Shutdown();
        throw;
    }
}

LogwellImpl::~LogwellImpl() {
    ForgetEngine(this);
    if (generation_.load(std::memory_order_relaxed) != kem::osdep::ForkGeneration()) {
        // The last Release of an engine inherited through fork: nothing of the parent's is
        // written or joined, and nothing is started for a child that only lets it go.
        AdoptAfterFork(false);
    }
    Shutdown();
}

void LogwellImpl::AdoptAfterFork(bool startPipeline) noexcept {
    // Adoption opens files (cancellation points) and must not stop half-way.
    kem::osdep::CancellationDisabled notCancelled;
    CriticalSectionLock hold(EngineLock());
    const uint64_t now = kem::osdep::ForkGeneration();
    if (generation_.load(std::memory_order_relaxed) == now) {
        return;
    }
    // The parent's writer and pruner do not exist here. Their objects are kept, never destroyed:
    // destruction would join threads that do not exist, and their events may count waiters that
    // vanished with them.
    const bool hadWriter = writerThread_ != nullptr;
    // The handler knows the parent's writer, which does not exist here.
    CrashHandler::Uninstall();
    kem::osdep::KeepInheritedObject(writerThread_.release());
    blockFactory_->RebuildAfterFork();
    try {
        blockFactory_->ReplacePrunerAfterFork(startPipeline);
    } catch (...) {
        // No pruner: the cache is not trimmed after bursts, logging goes on.
    }
    // The queued blocks and the file's buffered lines are the parent's, which writes them. Cells
    // that a vanished thread had claimed but not filled are skipped first.
    queue_->RebuildAfterFork();
    rings_->ResetAfterFork();
    bool overflowBefore = false;
    for (;;) {
        LocalStatusRecord status;
        LoggingBlock* block = queue_->Pop(&status, &overflowBefore);
        if (block == nullptr) {
            break;
        }
        ReturnToOwner(block);
    }
    logFile_.ForgetInheritedBuffer();
    if (startPipeline) {
        try {
            // This process's own start: the log through descriptors of its own, the header when
            // enabled. A logging call adopts, so it only looks at the log's lock: when another
            // process holds it, the writer opens the log at its first hold.
            logFile_.OpenWhenLocked(0);
        } catch (...) {
            // The lock file could not be opened again or locked: the writer's first write tries
            // to open the log.
        }
        if (hadWriter) {
            try {
                std::unique_ptr<LoggingThread> writer(new LoggingThread(&logFile_, queue_.get()));
                writer->SetEngineFactory(blockFactory_.get());
                writer->SetRings(rings_.get());
                CrashHandler::PrepareLog(&logFile_);
                writer->Start("TraceLogger", 0);
                writerThread_ = std::move(writer);
                CrashHandler::Install(writerThread_.get(), &logFile_, queue_.get());
            } catch (...) {
                // Without a writer, submitted blocks go straight back to the factory.
            }
        }
    }
    generation_.store(now, std::memory_order_release);
}

bool LogwellImpl::WriteQueuedAtExit(uint32_t timeoutMs) noexcept {
    if (generation_.load(std::memory_order_acquire) != kem::osdep::ForkGeneration() ||
        writerThread_ == nullptr || queue_ == nullptr) {
        return false;
    }
    for (uint32_t waited = 0; waited < timeoutMs; ++waited) {
        writerThread_->WakeNow();
        // The writer takes blocks from the queue and puts their lines into the file's buffer
        // under the file's lock, and empties the buffer under it: with that lock held, an empty
        // queue and an empty buffer mean that every queued line has been written. The lock is
        // only tried: a writer stuck (on another process's file lock) holds it for as long.
        // The queue's lock likewise: a client thread stopped inside a push holds it.
        kem::osdep::CriticalSection& fileLock = logFile_.StateLock();
        kem::osdep::CriticalSection& queueLock = queue_->StateLock();
        if (fileLock.TryLock()) {
            bool written = false;
            if (queueLock.TryLock()) {
                written = queue_->Count() == 0 && !queue_->HasPendingOverflow() &&
                          rings_->Queued() == 0 && !logFile_.HasBufferedLines();
                queueLock.Unlock();
            }
            fileLock.Unlock();
            if (written) {
                return true;
            }
        }
        kem::osdep::SleepMilliseconds(1);
    }
    return false;
}

void LogwellImpl::PrepareFork() noexcept {
    ThreadRings::RegistryLock().Lock();
    logFile_.StateLock().Lock();
    queue_->StateLock().Lock();
    blockFactory_->StateLock().Lock();
}

void LogwellImpl::ParentAfterFork() noexcept {
    blockFactory_->StateLock().Unlock();
    queue_->StateLock().Unlock();
    logFile_.StateLock().Unlock();
    ThreadRings::RegistryLock().Unlock();
}

void LogwellImpl::ChildAfterFork() noexcept {
    blockFactory_->StateLock().ResetInForkChild();
    queue_->StateLock().ResetInForkChild();
    logFile_.StateLock().ResetInForkChild();
    ThreadRings::RegistryLock().ResetInForkChild();
}

int32_t LogwellImpl::Initialize() {
    LocalStatusRecord status;
    options_ = LoadOptionsOnce(&status);
    options_->AddRef();
    FreezeLogHeaderFooter();
    InitSubmitClock();
    logFile_.Configure();
    // The blocks, the rings and the site table in the process's file of unwritten lines, so that
    // what is queued when the process dies is recovered by the next start; without the file the
    // engine works the same, in memory of its own.
    TraceLogBufferFactorySettings settings = TraceLogBufferFactorySettings::FromOptions();
    const uint64_t maxBlocks = EffectiveMaxBlocks(settings.maxAllocatedBytes);
    const uint32_t cells = ThreadRings::CellsFor(maxBlocks);
    ProcessMapping* mapping = nullptr;
    try {
        mapping = ProcessMapping::ForEngine(kem::osdep::PathWideToNarrow(logFile_.LogPath()).CStr(),
                                            maxBlocks, ThreadRings::kDefaultRingSlots, cells);
    } catch (const std::exception&) {
        // The log's path cannot be converted: no file, nothing recovered.
    }
    if (mapping != nullptr) {
        settings.slabMemory = mapping->SlabMemory();
        settings.slabBlocks = mapping->SlabBlocks();
    }
    blockFactory_.reset(new TraceLogBufferFactory(settings));
    if (mapping != nullptr) {
        rings_.reset(new ThreadRings(mapping->RingsMemory(), ThreadRings::kDefaultRingSlots, cells,
                                     ThreadRings::KeepFor(blockFactory_->MaxBlocks())));
        mapping->Header()->ringsPlaced.store(1, std::memory_order_release);
    } else {
        rings_.reset(new ThreadRings(ThreadRings::kDefaultRingSlots, cells,
                                     ThreadRings::KeepFor(blockFactory_->MaxBlocks())));
    }
    // Room in the ring for every block the factory may hand out, so that only blocks a client made
    // itself can find it full.
    queue_.reset(new MessageQueue(blockFactory_->MaxBlocks()));
    if (Failed(&status)) {
        // The options could not be loaded: the engine works without a writer, and submitted
        // blocks go straight back to the factory.
        return -1;
    }
    writerThread_.reset(new LoggingThread(&logFile_, queue_.get()));
    writerThread_->SetEngineFactory(blockFactory_.get());
    writerThread_->SetRings(rings_.get());
    writerThread_->SetRecoverAtStart(true);
    CrashHandler::PrepareLog(&logFile_);
    writerThread_->Start("TraceLogger", 0);
    CrashHandler::Install(writerThread_.get(), &logFile_, queue_.get());
    return 0;
}

void LogwellImpl::Shutdown() noexcept {
    // Before the writer stops: the handler writes through it.
    CrashHandler::Uninstall();
    if (writerThread_ != nullptr) {
        // Closes the queue; the thread writes everything queued before it ends, and the
        // destructor joins it. A writer that never started is not waited for.
        writerThread_->RequestStop();
        writerThread_.reset();
    }
    // The rings' idle blocks go back to the factory.
    rings_.reset();
    queue_.reset();
    // Stops and joins the pruner and frees the cached blocks; every queued block is back by now.
    blockFactory_.reset();
    if (options_ != nullptr) {
        options_->Release();
        options_ = nullptr;
    }
}

void LogwellImpl::SubmitLoggingBlock(LoggingBlock* block) {
    if (block == nullptr) {
        return;
    }
    AdoptIfInherited();
    EngineBlock* own = AsEngineBlock(block, blockFactory_.get());
    if (own != nullptr) {
        own->record.kind = BlockKind::kRaw;
        own->record.threadId = kem::osdep::CurrentThreadId();
    }
    Enqueue(block, false, own != nullptr ? &own->record : nullptr);
}

void LogwellImpl::Enqueue(LoggingBlock* block, bool urgent, RecordInfo* record) {
    try {
        if (writerThread_ != nullptr) {
            LocalStatusRecord status;
            writerThread_->HandOver(block, &status, urgent, record);
            if (!Failed(&status)) {
                return;
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Not queued (the queue could not grow): the block goes back like a refused one.
    }
    ReturnToOwner(block);
}

void LogwellImpl::SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags,
                               uint32_t length) {
    if (block == nullptr) {
        return;
    }
    AdoptIfInherited();
    EngineBlock* own = AsEngineBlock(block, blockFactory_.get());
    if (own == nullptr) {
        // Nothing to keep the record's facts in: the message is lost, and marked as such.
        ReturnToOwner(block);
        MarkLoggingOverflow();
        return;
    }
    // Stamped with the moment it is handed over; the writer turns that into its line's time.
    own->record.kind = BlockKind::kRecord;
    own->record.site = site & kSiteIndexMask;
    own->record.flags = flags;
    own->record.length = length < kLoggingBlockTextSize ? length : kLoggingBlockTextSize;
    own->record.threadId = kem::osdep::CurrentThreadId();
    own->record.next = nullptr;
    Enqueue(block, (flags & kRecordUrgent) != 0, &own->record);
}

int32_t LogwellImpl::Flush(uint32_t timeoutMs) {
    AdoptIfInherited();
    if (writerThread_ == nullptr) {
        return kFlushNoWriter;
    }
    FlushToken* token = nullptr;
    try {
        token = FlushToken::Make();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // No memory for the token: the writer is at least woken, and the wait is the caller's.
        writerThread_->WakeNow();
        return kFlushTimedOut;
    }
    LocalStatusRecord status;
    try {
        writerThread_->HandOver(token, &status, true, nullptr);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        SetCode(&status, -1);
    }
    if (Failed(&status)) {
        // The engine is stopping and writes everything queued before it goes.
        token->Reach();
        token->Leave();
        return kFlushNoWriter;
    }
    const bool reached = token->Wait(timeoutMs);
    token->Leave();
    return reached ? kFlushWritten : kFlushTimedOut;
}

void LogwellImpl::GetCounters(LogwellCounters* counters) {
    if (counters == nullptr || counters->size < 2 * sizeof(uint32_t)) {
        return;
    }
    AdoptIfInherited();
    LogwellCounters values = {};
    values.size = counters->size;
    if (queue_ != nullptr) {
        values.droppedMessages = queue_->Dropped();
        const uint64_t reported = writerThread_ != nullptr ? writerThread_->DropsReported() : 0;
        values.droppedSinceOverflowLine =
            values.droppedMessages > reported ? values.droppedMessages - reported : 0;
    }
    values.lostLines = static_cast<uint64_t>(logFile_.LostWritesSinceStart());
    const size_t known = counters->size < sizeof values ? counters->size : sizeof values;
    memcpy(counters, &values, known);
}

LoggingBlock* LogwellImpl::GetLoggingBlock() {
    AdoptIfInherited();
    if (rings_ != nullptr) {
        // The thread's own idle blocks first: given back to it by the writer, touched by no other
        // client.
        if (ThreadRing* ring = rings_->Mine()) {
            if (EngineBlock* block = rings_->TakeIdle(ring)) {
                return block;
            }
        }
    }
    try {
        return blockFactory_ != nullptr ? blockFactory_->GetLoggingBlock() : nullptr;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Out of memory for a new block: to the client this is the memory bound.
        return nullptr;
    }
}

bool LogwellImpl::GetLogTagNames() {
    return EffectiveLogTagNames();
}

void LogwellImpl::GetLogDirectory(kem::WideStringData* out) {
    if (out == nullptr) {
        return;
    }
    try {
        kem::WideString directory;
        TraceLogFile::GetLogDirectory(directory);
        kem::WideString::FromData(*out).Assign(directory);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The caller's string keeps its contents.
    }
}

void LogwellImpl::MarkLoggingOverflow() {
    AdoptIfInherited();
    try {
        if (writerThread_ != nullptr) {
            writerThread_->MarkDrop();
        } else if (queue_ != nullptr) {
            queue_->MarkNewestOverflow();
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void LogwellImpl::Reserved() {}

}  // namespace logwell
}  // namespace ox
