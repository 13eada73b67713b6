// The per-thread rings: see ThreadRings.h.
#include "logwell/ThreadRings.h"

#include <new>

#include "kem/osdep/ThreadIdentity.h"
#include "logwell/FlushToken.h"
#include "logwell/SubmitClock.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

namespace {

// Serials of arenas; 0 is none and kThreadEnded marks a thread whose holder has run.
std::atomic<uint64_t> nextSerial{1};
constexpr uint64_t kThreadEnded = UINT64_MAX;

// The calling thread's ring, as one comparison on the logging path: initial-exec storage costs no
// call to find (the library is loaded with the program or early, and this is 16 bytes).
struct Remembered {
    uint64_t serial;
    ThreadRing* ring;
};
__thread Remembered mine __attribute__((tls_model("initial-exec"))) = {0, nullptr};

// Tells the arena when the thread ends. Touched only when a ring is claimed, which registers its
// destructor with the C library.
struct RingHolder {
    uint64_t serial = 0;
    uint32_t slot = 0;
    ~RingHolder() {
        if (serial != 0) {
            ThreadRings::ThreadEnded(serial, slot);
        }
        mine.serial = kThreadEnded;
        mine.ring = nullptr;
    }
};
thread_local RingHolder holder;

// The arenas alive in the process, under RegistryLock.
struct LiveArena {
    ThreadRings* rings;
    uint64_t serial;
    LiveArena* next;
};
LiveArena* liveArenas = nullptr;

size_t RoundCells(uint32_t cells) {
    size_t size = 2;
    while (size < cells && size < (size_t{1} << 20)) {
        size *= 2;
    }
    return size;
}

}  // namespace

kem::osdep::CriticalSection& ThreadRings::RegistryLock() {
    // Never destroyed: threads may end after the library's static objects are gone.
    static kem::osdep::CriticalSection* const lock = new kem::osdep::CriticalSection();
    return *lock;
}

uint32_t ThreadRings::KeepFor(uint64_t maxBlocks) noexcept {
    const uint64_t keep = maxBlocks / 8;
    return static_cast<uint32_t>(keep < 64 ? keep : 64);
}

// A ring holds its thread's messages not yet taken, at most every block, and its drop markers not
// yet taken: a marker is added only when a message stamped after the one before is waiting, and
// the writer takes no message before an older marker, so those are at most one more than the
// blocks that can be waiting.
uint32_t ThreadRings::CellsFor(uint64_t maxBlocks) noexcept {
    const uint64_t wanted = maxBlocks < kMaxRingCells ? 2 * maxBlocks + 64 : kMaxRingCells;
    return static_cast<uint32_t>(wanted < kMaxRingCells ? wanted : kMaxRingCells);
}

ThreadRings::ThreadRings(uint32_t slots, uint32_t cells, uint32_t keepPerThread)
    : slots_(slots == 0 ? 1 : slots),
      cells_(static_cast<uint32_t>(RoundCells(cells))),
      keepPerThread_(keepPerThread),
      serial_(nextSerial.fetch_add(1)) {
    // The rings' own fields together (a few pages, written here), then the cells, written the first
    // time a ring's thread fills them, so the pages of rings no thread claims are never touched.
    const size_t ringBytes = sizeof(ThreadRing) * slots_;
    storage_.reset(new char[ringBytes + sizeof(RingCell) * cells_ * slots_ + 64]);
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage_.get());
    arena_ = storage_.get() + ((64 - start % 64) % 64);
    cellsBase_ = arena_ + ringBytes;
    for (uint32_t slot = 0; slot < slots_; ++slot) {
        new (RingAt(slot)) ThreadRing();
    }
    LiveArena* entry = new LiveArena{this, serial_, nullptr};
    CriticalSectionLock hold(RegistryLock());
    entry->next = liveArenas;
    liveArenas = entry;
}

ThreadRings::~ThreadRings() {
    CriticalSectionLock hold(RegistryLock());
    for (LiveArena** link = &liveArenas; *link != nullptr; link = &(*link)->next) {
        if ((*link)->rings == this) {
            LiveArena* entry = *link;
            *link = entry->next;
            delete entry;
            break;
        }
    }
    const uint32_t used = SlotsInUse();
    for (uint32_t slot = 0; slot < used; ++slot) {
        ThreadRing& ring = Ring(slot);
        ReturnChain(ring.idle);
        ring.idle = nullptr;
        ReturnChain(ring.returned.exchange(nullptr, std::memory_order_acquire));
    }
    for (uint32_t slot = 0; slot < slots_; ++slot) {
        RingAt(slot)->~ThreadRing();
    }
}

ThreadRing* ThreadRings::Mine() noexcept {
    if (mine.serial == serial_) {
        return mine.ring;
    }
    if (mine.serial == kThreadEnded || closed_.load(std::memory_order_acquire)) {
        return nullptr;
    }
    return Claim();
}

ThreadRing* ThreadRings::Claim() noexcept {
    CriticalSectionLock hold(RegistryLock());
    for (uint32_t slot = 0; slot < slots_; ++slot) {
        ThreadRing& ring = Ring(slot);
        uint32_t expected = ThreadRing::kFree;
        if (ring.state.load(std::memory_order_relaxed) != ThreadRing::kFree ||
            !ring.state.compare_exchange_strong(expected, ThreadRing::kOwned,
                                                std::memory_order_acq_rel)) {
            continue;
        }
        ring.ownerThreadId = kem::osdep::CurrentThreadId();
        if (slot >= inUse_.load(std::memory_order_relaxed)) {
            inUse_.store(slot + 1, std::memory_order_release);
        }
        // The holder's destructor gives the ring up when the thread ends.
        holder.serial = serial_;
        holder.slot = slot;
        mine.serial = serial_;
        mine.ring = &ring;
        return &ring;
    }
    return nullptr;
}

void ThreadRings::ThreadEnded(uint64_t serial, uint32_t slot) noexcept {
    CriticalSectionLock hold(RegistryLock());
    for (LiveArena* entry = liveArenas; entry != nullptr; entry = entry->next) {
        if (entry->serial == serial && entry->rings->serial_ == serial) {
            entry->rings->Abandon(slot);
            return;
        }
    }
}

void ThreadRings::Abandon(uint32_t slot) noexcept {
    ThreadRing& ring = Ring(slot);
    if (ring.state.load(std::memory_order_relaxed) != ThreadRing::kOwned) {
        return;
    }
    ReturnChain(ring.idle);
    ring.idle = nullptr;
    ReturnChain(ring.returned.exchange(nullptr, std::memory_order_acquire));
    // The writer frees the slot once it has written what the ring still holds.
    ring.state.store(ThreadRing::kAbandoned, std::memory_order_release);
}

void ThreadRings::ReturnChain(EngineBlock* first) noexcept {
    while (first != nullptr) {
        EngineBlock* next = first->record.next;
        first->record.next = nullptr;
        ReturnToOwner(first);
        first = next;
    }
}

EngineBlock* ThreadRings::TakeIdle(ThreadRing* ring) noexcept {
    EngineBlock* block = ring->idle;
    if (block == nullptr) {
        // Read first: an empty hand-back is not written to.
        if (ring->returned.load(std::memory_order_relaxed) == nullptr) {
            return nullptr;
        }
        block = ring->returned.exchange(nullptr, std::memory_order_acquire);
        if (block == nullptr) {
            return nullptr;
        }
    }
    ring->idle = block->record.next;
    block->record.next = nullptr;
    ring->takenBack.store(ring->takenBack.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
    ResetBlock(block);
    return block;
}

bool ThreadRings::Push(ThreadRing* ring, uint64_t ref, RecordInfo* record) noexcept {
    const uint64_t tail = ring->tail.load(std::memory_order_relaxed);
    if (tail - ring->knownHead >= cells_) {
        ring->knownHead = ring->head.load(std::memory_order_acquire);
        if (tail - ring->knownHead >= cells_) {
            return false;
        }
    }
    // Announced before the moment is read, and visible to every thread before it is read (the
    // sequentially consistent store is a full fence): a reader that looked at the clock, fenced,
    // and then found neither this announcement nor the cell knows that the moment is later than its
    // look (see ThreadRings.h).
    ring->inFlight.store((ring->lastStamp + 1) | (ref == kDropMarker ? kInFlightDrop : 0),
                         std::memory_order_seq_cst);
    uint64_t stamp = SubmitStampNow();
    if (stamp <= ring->lastStamp) {
        // A thread moved to a processor whose counter reads a little behind: its own messages still
        // keep their order.
        stamp = ring->lastStamp + 1;
    }
    if (record != nullptr) {
        record->stamp = stamp;
    }
    RingCell& cell = Cell(*ring, tail);
    cell.stamp.store(stamp, std::memory_order_relaxed);
    cell.ref.store(ref, std::memory_order_relaxed);
    ring->tail.store(tail + 1, std::memory_order_release);
    ring->inFlight.store(0, std::memory_order_release);
    ring->lastStamp = stamp;
    ring->lastWasDrop = ref == kDropMarker;
    return true;
}

bool ThreadRings::NothingNewerThan(uint64_t stamp) noexcept {
    // A message still being handed over is not looked for: its call has not returned, so it was
    // not submitted before the drop that asks, and either order of the two is true to the calls.
    const uint32_t used = SlotsInUse();
    for (uint32_t slot = 0; slot < used; ++slot) {
        ThreadRing& ring = Ring(slot);
        // The newest cells back to the first message or the first older than `stamp`; a cell its
        // thread has filled anew since reads as newer still. Markers of other drops do not count.
        // A message with the very stamp of the marker counts as newer: two processors can read the
        // counter at the same tick, and the writer may place either first.
        const uint64_t tail = ring.tail.load(std::memory_order_acquire);
        const uint64_t head = ring.head.load(std::memory_order_acquire);
        for (uint64_t position = tail; position != head && tail - position < cells_; --position) {
            const RingCell& cell = Cell(ring, position - 1);
            if (cell.stamp.load(std::memory_order_relaxed) < stamp) {
                break;
            }
            if (cell.ref.load(std::memory_order_relaxed) != kDropMarker) {
                return false;
            }
        }
    }
    return true;
}

bool ThreadRings::PushDrop(ThreadRing* ring) noexcept {
    // The own marker is looked at after the other rings: a message the writer took after the
    // marker (and so skipped by the scan) is then seen as the marker taken.
    const uint64_t tail = ring->tail.load(std::memory_order_relaxed);
    if (ring->lastWasDrop && tail != 0 && NothingNewerThan(ring->lastStamp) &&
        ring->head.load(std::memory_order_acquire) < tail) {
        return true;
    }
    return Push(ring, kDropMarker, nullptr);
}

uint64_t ThreadRings::Queued() noexcept {
    uint64_t queued = 0;
    const uint32_t used = SlotsInUse();
    for (uint32_t slot = 0; slot < used; ++slot) {
        ThreadRing& ring = Ring(slot);
        queued +=
            ring.tail.load(std::memory_order_acquire) - ring.head.load(std::memory_order_relaxed);
    }
    return queued;
}

bool ThreadRings::KeepsBlocks(ThreadRing& ring) noexcept {
    return ring.state.load(std::memory_order_acquire) == ThreadRing::kOwned &&
           ring.givenBack - ring.takenBack.load(std::memory_order_relaxed) < keepPerThread_;
}

void ThreadRings::GiveBack(ThreadRing& ring, EngineBlock* first, EngineBlock* last,
                           uint32_t count) noexcept {
    EngineBlock* top = ring.returned.load(std::memory_order_relaxed);
    do {
        last->record.next = top;
    } while (!ring.returned.compare_exchange_weak(top, first, std::memory_order_release,
                                                  std::memory_order_relaxed));
    ring.givenBack += count;
}

void ThreadRings::ResetSlot(ThreadRing& ring) noexcept {
    const uint64_t head = ring.head.load(std::memory_order_relaxed);
    ring.tail.store(head, std::memory_order_relaxed);
    ring.inFlight.store(0, std::memory_order_relaxed);
    ring.takenBack.store(0, std::memory_order_relaxed);
    ring.givenBack = 0;
    ring.knownHead = head;
    ring.lastStamp = 0;
    ring.lastWasDrop = false;
    ring.idle = nullptr;
    ring.ownerThreadId = 0;
}

void ThreadRings::FreeIfAbandoned(ThreadRing& ring) noexcept {
    if (ring.state.load(std::memory_order_acquire) != ThreadRing::kAbandoned ||
        ring.head.load(std::memory_order_relaxed) != ring.tail.load(std::memory_order_acquire)) {
        return;
    }
    ReturnChain(ring.returned.exchange(nullptr, std::memory_order_acquire));
    ResetSlot(ring);
    ring.state.store(ThreadRing::kFree, std::memory_order_release);
}

// Alone in the child: every other thread of the parent is gone.
void ThreadRings::ResetAfterFork() noexcept {
    const uint32_t used = SlotsInUse();
    for (uint32_t slot = 0; slot < used; ++slot) {
        ThreadRing& ring = Ring(slot);
        const uint64_t tail = ring.tail.load(std::memory_order_relaxed);
        for (uint64_t position = ring.head.load(std::memory_order_relaxed); position != tail;
             ++position) {
            LoggingBlock* block = reinterpret_cast<LoggingBlock*>(
                Cell(ring, position).ref.load(std::memory_order_relaxed));
            // A token's waiter is gone with its thread: the token is left as it is.
            if (block != nullptr && !FlushToken::Is(block)) {
                ReturnToOwner(block);
            }
        }
        ring.head.store(tail, std::memory_order_relaxed);
        ReturnChain(ring.idle);
        ReturnChain(ring.returned.exchange(nullptr, std::memory_order_relaxed));
        ResetSlot(ring);
        ring.state.store(ThreadRing::kFree, std::memory_order_relaxed);
    }
    // Remembered slots of the parent's threads (the forking thread's included) no longer match.
    const uint64_t serial = nextSerial.fetch_add(1);
    for (LiveArena* entry = liveArenas; entry != nullptr; entry = entry->next) {
        if (entry->rings == this) {
            entry->serial = serial;
        }
    }
    serial_ = serial;
    closed_.store(false, std::memory_order_relaxed);
}

}  // namespace logwell
}  // namespace ox
