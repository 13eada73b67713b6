// The writer's merge of the rings and the queue into one order, and the return of written blocks:
// see LoggingThread.h.
#include <exception>

#include "logwell/FlushToken.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/TraceLogFile.h"

namespace ox {
namespace logwell {

namespace {

// How many blocks ahead of the one being written their memory is fetched.
constexpr uint32_t kPrefetchCells = 4;
// Looks again at the rings for an entry not yet older than the horizon at most this often per
// group, pausing for kRefreshSpins between looks after the first (a publication takes tens of
// nanoseconds; a thread held up longer is waited for by the next group).
constexpr uint32_t kRefreshes = 4;
constexpr uint32_t kRefreshSpins = 64;

// The parts of a block that writing it reads: the header with the time, the start of the text
// (a message of up to about a hundred characters) and the overflow flag at the end.
void PrefetchBlock(const LoggingBlock* block) noexcept {
    const char* bytes = reinterpret_cast<const char*>(block);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 128);
    __builtin_prefetch(&block->overflow);
}

}  // namespace

// The stamp by which a queue block is merged: its own (a block of the engine's factory), but never
// older than the block before it in the queue, whose order stays.
uint64_t LoggingThread::QueueLook::StampOf(const LoggingBlock* block,
                                           const ILoggingBlockFactory* factory,
                                           uint64_t floor) noexcept {
    const EngineBlock* own = AsEngineBlock(const_cast<LoggingBlock*>(block), factory);
    return own != nullptr && own->record.stamp > floor ? own->record.stamp : floor;
}

bool LoggingThread::QueueLook::Admits(const LoggingBlock* block, void* context) {
    QueueLook& look = *static_cast<QueueLook*>(context);
    const uint64_t stamp = StampOf(block, look.factory, look.floor);
    if (stamp >= look.horizon) {
        look.refused = true;
        return false;
    }
    look.floor = stamp;
    return true;
}

void LoggingThread::SetRings(ThreadRings* rings) {
    sources_.reset(rings != nullptr ? new Source[rings->Slots()] : nullptr);
    rings_ = rings;
}

// The oldest moment not yet safe to write: the stamp clock now, and no later than the lower bound
// that a ring still publishing has announced. The clock is read first and fenced, then the
// announcements, and the caller reads the rings' tails after that: a stamp older than the result
// is then in a cell that the caller sees (see ThreadRings.h). Without bound once stop is requested:
// no client may hand anything over then.
uint64_t LoggingThread::Horizon() noexcept {
    if (stopRequested_.load()) {
        return UINT64_MAX;
    }
    uint64_t horizon = SubmitStampNow();
    kem::osdep::FullMemoryFence();
    const uint32_t used = rings_ != nullptr ? rings_->SlotsInUse() : 0;
    for (uint32_t slot = 0; slot < used; ++slot) {
        const uint64_t floor =
            rings_->Ring(slot).inFlight.load(std::memory_order_acquire) & ~kInFlightDrop;
        if (floor != 0 && floor < horizon) {
            horizon = floor;
        }
    }
    return horizon;
}

// Brings the first `count` sources up to the rings' tails and adds the rings that have entries now;
// frees the slots of ended threads whose rings are empty. Returns the number of sources.
uint32_t LoggingThread::LookAtRings(uint32_t count) noexcept {
    const uint32_t used = rings_ != nullptr ? rings_->SlotsInUse() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        sources_[i].end = sources_[i].ring->tail.load(std::memory_order_acquire);
    }
    for (uint32_t slot = 0; slot < used; ++slot) {
        ThreadRing& ring = rings_->Ring(slot);
        bool known = false;
        for (uint32_t i = 0; i < count && !known; ++i) {
            known = sources_[i].ring == &ring;
        }
        if (known) {
            continue;
        }
        const uint64_t tail = ring.tail.load(std::memory_order_acquire);
        const uint64_t head = ring.head.load(std::memory_order_relaxed);
        if (head == tail) {
            rings_->FreeIfAbandoned(ring);
            continue;
        }
        const uint64_t kept = ring.givenBack - ring.takenBack.load(std::memory_order_relaxed);
        const uint32_t allowance =
            rings_->KeepsBlocks(ring) ? static_cast<uint32_t>(rings_->KeepPerThread() - kept) : 0;
        sources_[count++] = Source{&ring, head, tail, allowance, 0, nullptr, nullptr};
    }
    return count;
}

// The overflow line of a drop marker taken since the last line, unless an overflow line is the
// last line already (drops with nothing written between them share one line).
void LoggingThread::WritePendingDrop() noexcept {
    if (!dropPending_) {
        return;
    }
    dropPending_ = false;
    if (lastLineOverflow_) {
        return;
    }
    try {
        WriteOverflowLine(lastWrittenTime_);
    } catch (const std::exception&) {
        AddLost(1);
    }
}

// Writes one block taken from a ring (source) or the queue (no source), and puts it where it goes
// back: the source's chain while the ring may keep blocks, else the list for the factory.
void LoggingThread::WriteOne(LoggingBlock* block, Source* source, bool overflowBefore,
                             LoggingBlock** toFactory, uint32_t* toFactoryCount) noexcept {
    WritePendingDrop();
    EngineBlock* own = AsEngineBlock(block, engineFactory_);
    if (own != nullptr && own->record.kind == BlockKind::kRecord) {
        // A record's time is the moment it was submitted.
        block->timestamp = stamps_.ToAbsTime(own->record.stamp);
    }
    LoggingBlock* slot = block;
    WriteTaken(&slot, overflowBefore);
    if (slot == nullptr) {
        return;  // held for the rest of its message
    }
    if (own != nullptr && source != nullptr && source->allowance > source->chained) {
        own->record.next = nullptr;
        if (source->chainLast == nullptr) {
            source->chainFirst = own;
        } else {
            source->chainLast->record.next = own;
        }
        source->chainLast = own;
        ++source->chained;
        return;
    }
    toFactory[(*toFactoryCount)++] = slot;
    if (*toFactoryCount == kTakenPerPop) {
        ReturnBlocks(toFactory, *toFactoryCount);
        *toFactoryCount = 0;
    }
}

// One group under the file's own lock: the oldest entry of the rings and the queue each time, up to
// max entries (more when the queue's blocks must wait for older ring entries), then everything
// taken goes back. *empty when nothing was there to take.
uint32_t LoggingThread::WriteMergedGroup(uint32_t max, bool* empty) noexcept {
    *empty = false;
    stamps_.Reanchor();
    uint64_t horizon = Horizon();
    uint32_t count = LookAtRings(0);

    // The queue's blocks are taken a group at a time, those older than the horizon, and all
    // written in this group.
    LoggingBlock* queued[kTakenPerPop];
    uint32_t queuedCount = 0;
    bool overflowBefore = false;
    QueueLook look{engineFactory_, horizon, queueStampFloor_, false};
    if (queue_->Count() != 0 || queue_->HasPendingOverflow()) {
        LocalStatusRecord status;
        queuedCount =
            queue_->PopBatch(&status, queued, max, &overflowBefore, &QueueLook::Admits, &look);
        if (queuedCount == 0 && overflowBefore) {
            dropPending_ = true;  // dropped while nothing was queued: after the last line
            overflowBefore = false;
        }
    }
    uint32_t nextQueued = 0;

    LoggingBlock* toFactory[kTakenPerPop];
    uint32_t toFactoryCount = 0;
    uint32_t taken = 0;
    uint32_t refreshes = 0;
    bool heldBack = look.refused;
    for (;;) {
        Source* best = nullptr;
        uint64_t bestStamp = UINT64_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            Source& source = sources_[i];
            if (source.position != source.end) {
                const uint64_t stamp = rings_->Cell(*source.ring, source.position)
                                           .stamp.load(std::memory_order_relaxed);
                if (stamp < bestStamp) {
                    bestStamp = stamp;
                    best = &source;
                }
            }
        }
        if (nextQueued < queuedCount) {
            LoggingBlock* block = queued[nextQueued];
            const uint64_t stamp = QueueLook::StampOf(block, engineFactory_, queueStampFloor_);
            if (best == nullptr || stamp <= bestStamp) {
                queueStampFloor_ = stamp;
                WriteOne(block, nullptr, overflowBefore && nextQueued == 0, toFactory,
                         &toFactoryCount);
                ++nextQueued;
                ++taken;
                continue;
            }
        } else {
            if (best == nullptr || taken >= max) {
                break;
            }
            if (bestStamp >= horizon) {
                // Stamped after the last look at the clock, or held back by a thread still
                // publishing: look again (what became visible meanwhile may be older still).
                if (refreshes == kRefreshes) {
                    heldBack = true;
                    break;
                }
                if (refreshes++ > 0) {
                    for (uint32_t spin = 0; spin < kRefreshSpins; ++spin) {
                        kem::osdep::CpuRelax();
                    }
                }
                horizon = Horizon();
                count = LookAtRings(count);
                continue;
            }
        }
        // The oldest is a ring's entry.
        RingCell& cell = rings_->Cell(*best->ring, best->position);
        const uint64_t ref = cell.ref.load(std::memory_order_relaxed);
        ++best->position;
        ++taken;
        // At once, not with the group: a thread that drops again looks here to see whether its
        // last marker still lies ahead of the writer.
        best->ring->head.store(best->position, std::memory_order_release);
        if (best->position + kPrefetchCells < best->end) {
            const uint64_t ahead = rings_->Cell(*best->ring, best->position + kPrefetchCells)
                                       .ref.load(std::memory_order_relaxed);
            if (ahead != kDropMarker) {
                PrefetchBlock(reinterpret_cast<const LoggingBlock*>(ahead));
            }
        }
        if (ref == kDropMarker) {
            dropPending_ = true;
            continue;
        }
        WriteOne(reinterpret_cast<LoggingBlock*>(ref), best, false, toFactory, &toFactoryCount);
    }
    // A drop after the newest entry taken: everything still queued is newer.
    WritePendingDrop();
    GiveBackTaken(count);
    ReturnBlocks(toFactory, toFactoryCount);
    *empty = taken == 0 && !heldBack;
    return taken;
}

// The rings' taken cells are free for their threads again, and the blocks chained for them are
// theirs.
void LoggingThread::GiveBackTaken(uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        Source& source = sources_[i];
        ThreadRing& ring = *source.ring;
        if (source.chained > 0) {
            rings_->GiveBack(ring, source.chainFirst, source.chainLast, source.chained);
        }
        ring.head.store(source.position, std::memory_order_release);
        rings_->FreeIfAbandoned(ring);
    }
}

void LoggingThread::DropBatch(uint32_t maxBlocks) noexcept {
    // A drop marker already taken: its overflow line is lost with the rest.
    uint32_t lost = dropPending_ ? 1 : 0;
    dropPending_ = false;
    uint32_t taken = 0;
    for (; taken < maxBlocks; ++taken) {
        LocalStatusRecord status;
        bool overflowBefore = false;
        LoggingBlock* block = queue_->Pop(&status, &overflowBefore);
        lost += overflowBefore ? 1 : 0;
        if (block == nullptr) {
            break;
        }
        // A flush token is no line: given back, it ends its waiter's wait.
        lost += FlushToken::Is(block) ? 0 : block->overflow ? 2 : 1;
        ReturnToOwner(block);
    }
    const uint32_t used = rings_ != nullptr ? rings_->SlotsInUse() : 0;
    kem::osdep::CriticalSectionLock group(logFile_->StateLock());
    for (uint32_t slot = 0; slot < used && taken < maxBlocks; ++slot) {
        ThreadRing& ring = rings_->Ring(slot);
        const uint64_t tail = ring.tail.load(std::memory_order_acquire);
        uint64_t head = ring.head.load(std::memory_order_relaxed);
        for (; head != tail && taken < maxBlocks; ++head, ++taken) {
            const uint64_t ref = rings_->Cell(ring, head).ref.load(std::memory_order_relaxed);
            if (ref == kDropMarker) {
                ++lost;  // its overflow line
                continue;
            }
            LoggingBlock* block = reinterpret_cast<LoggingBlock*>(ref);
            lost += FlushToken::Is(block) ? 0 : block->overflow ? 2 : 1;
            ReturnToOwner(block);
        }
        ring.head.store(head, std::memory_order_release);
        rings_->FreeIfAbandoned(ring);
    }
    AddLost(lost);
}

}  // namespace logwell
}  // namespace ox
