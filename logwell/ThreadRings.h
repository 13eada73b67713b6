// ThreadRings: the per-thread hand-over from client threads to the writer. Each client thread that
// logs claims a ring of its own: a single-producer, single-consumer ring of cells (the moment of
// submission and what was submitted), a private list of idle blocks that only the thread takes
// from, and a chain of blocks that the writer gives back to it. A call on the common path touches
// only lines that its own thread writes (the ring's producer fields, its cells, its blocks) and
// lines the writer reads; the writer's fields sit on lines of their own.
//
// The memory is one allocation, the arena: the rings' own fields, ring after ring, then each
// ring's cells. Everything in it is plain integers and atomics, rings are addressed by index and
// the cells hold a stamp and a reference, so that a later change can place the arena in a mapping
// that outlives the process: what was submitted and not yet written is the cells from each ring's
// head to its tail, in the order of their stamps.
//
// A cell's reference is a block (its address; a block of the arena's own slab would be an index),
// a flush token, or kDropMarker: messages were dropped at that moment.
//
// Lifetime of a ring: free, claimed by a thread on its first logging call (one compare-and-swap;
// the thread's slot is remembered in thread-local storage), abandoned when the thread ends (its
// idle blocks go back to the factory then), freed by the writer once everything in it is written.
// Threads beyond the slots, and any thread while the arena is closed or after its own ring entry
// has gone at thread exit, get no ring: the engine queues their blocks in its shared queue.
//
// Publication: the producer announces a lower bound of its coming stamp (its previous stamp + 1)
// in its ring's inFlight with a sequentially consistent store (a full fence), then reads the stamp,
// writes the cell, stores the tail with release and clears inFlight. A reader that reads the stamp
// clock, fences, and then reads every ring's inFlight and tail (acquire) either sees a cell, or its
// announcement (a bound no later than its stamp), or knows that its stamp was read after the
// reader's clock reading: the fenced store was not visible yet, so the producer's later reading of
// the clock came later too. So the writer, which writes only what is older than both its clock
// reading and every announcement, never writes a stamp before an older one that is still on its
// way, however long a producer is held up between reading its stamp and publishing it.
//
// Thread safety: the producer operations only on the ring's own thread; the writer operations only
// on the writer thread, under the log file's own lock (so that fork never finds one half done).
// Claim and Abandon under RegistryLock, a leaf-side lock between EngineLock and the log's named
// mutex (logwell/LogwellImpl.h). Nothing raises except the constructor (std::bad_alloc).
#ifndef OX_LOGWELL_THREADRINGS_H
#define OX_LOGWELL_THREADRINGS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "kem/osdep/CriticalSection.h"
#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

// What a cell holds.
struct RingCell {
    std::atomic<uint64_t> stamp;  // the moment of submission (SubmitClock ticks)
    std::atomic<uint64_t> ref;    // a LoggingBlock's address, or kDropMarker
};
static_assert(sizeof(RingCell) == 16, "cells are packed four to a cache line");

constexpr uint64_t kDropMarker = 0;
// In a ring's inFlight, beside the stamp's lower bound: what is being published is a drop marker.
constexpr uint64_t kInFlightDrop = uint64_t{1} << 63;

class alignas(64) ThreadRing {
  public:
    // State of a slot.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kOwned = 1;
    static constexpr uint32_t kAbandoned = 2;

    // Producer line: written by the owning thread only.
    std::atomic<uint64_t> tail{0};       // next position to fill
    std::atomic<uint64_t> inFlight{0};   // 0, or a lower bound of the stamp being published
    std::atomic<uint64_t> takenBack{0};  // blocks taken from the writer's chain so far
    uint64_t knownHead = 0;              // the owner's last look at head
    uint64_t lastStamp = 0;              // the owner's newest stamp
    bool lastWasDrop = false;            // the owner's newest cell is a drop marker
    EngineBlock* idle = nullptr;         // the owner's private idle blocks, linked by record.next

    // Consumer line: written by the writer only.
    alignas(64) std::atomic<uint64_t> head{0};  // next position to take
    uint64_t givenBack = 0;                     // blocks the writer has chained back so far

    // Hand-back line: the writer pushes chains, the owner takes them all at once.
    alignas(64) std::atomic<EngineBlock*> returned{nullptr};

    // Slot line: claimed, abandoned and freed rarely.
    alignas(64) std::atomic<uint32_t> state{kFree};
    int32_t ownerThreadId = 0;
};

class ThreadRings {
  public:
    static constexpr uint32_t kDefaultRingSlots = 128;
    static constexpr uint32_t kDefaultRingCells = 1024;  // a power of two

    // slots rings of cells cells each (cells rounded up to a power of two, at least 2); idle
    // blocks that the writer hands back to a thread stay with it up to keepPerThread, the rest goes
    // to their factory.
    explicit ThreadRings(uint32_t slots = kDefaultRingSlots, uint32_t cells = kDefaultRingCells,
                         uint32_t keepPerThread = 64);
    // Unregisters; the rings' idle blocks go back to their factory. Everything queued must have
    // been written (the writer has stopped).
    ~ThreadRings();
    ThreadRings(const ThreadRings&) = delete;
    ThreadRings& operator=(const ThreadRings&) = delete;

    // The idle-block count to keep per thread for a bound of maxBlocks: an eighth, at most 64.
    static uint32_t KeepFor(uint64_t maxBlocks) noexcept;
    // Cells per ring for a bound of maxBlocks: room for every block that can exist and a drop
    // marker between each two of them, and 64 more for flush tokens (so that only blocks of other
    // factories, or a bound of more than kMaxRingCells / 2 - 32 blocks, can find a ring full).
    static constexpr uint32_t kMaxRingCells = 16384;
    static uint32_t CellsFor(uint64_t maxBlocks) noexcept;

    // --- Producer side (the calling thread's ring) ---

    // The calling thread's ring, claimed on its first call; null when it has none (no free slot,
    // the arena closed, or the thread is ending).
    ThreadRing* Mine() noexcept;
    // A block from the ring's private idle blocks (reset as the factory resets blocks), or null.
    EngineBlock* TakeIdle(ThreadRing* ring) noexcept;
    // Appends ref with the moment of this call, which also goes into record->stamp when record is
    // not null; false when the ring is full. inFlight covers the reading of the moment and the
    // cell's publication. A thread's stamps always increase.
    bool Push(ThreadRing* ring, uint64_t ref, RecordInfo* record) noexcept;

    // A drop of the calling thread: a marker in its ring, unless its newest cell is a marker the
    // writer has not taken yet and nothing was submitted anywhere since (that marker stands for
    // this drop too; a message still being handed over then was not submitted before this drop).
    // False when the ring is full.
    bool PushDrop(ThreadRing* ring) noexcept;
    // No ring holds a message (a cell other than a drop marker) that the writer has not taken and
    // that is stamped `stamp` or later.
    bool NothingNewerThan(uint64_t stamp) noexcept;

    // --- Writer side ---

    uint32_t Slots() const noexcept { return slots_; }
    // One more than the highest slot ever claimed: the writer looks at slots below it.
    uint32_t SlotsInUse() const noexcept { return inUse_.load(std::memory_order_acquire); }
    ThreadRing& Ring(uint32_t slot) noexcept { return *RingAt(slot); }
    RingCell& Cell(ThreadRing& ring, uint64_t position) noexcept {
        return CellsOf(&ring)[position & (cells_ - 1)];
    }
    uint32_t CellsPerRing() const noexcept { return cells_; }
    uint32_t KeepPerThread() const noexcept { return keepPerThread_; }
    // Cells published and not yet taken, over every ring.
    uint64_t Queued() noexcept;
    // Whether the writer keeps handing this ring's blocks back to it.
    bool KeepsBlocks(ThreadRing& ring) noexcept;
    // Puts a chain first..last (linked by record.next) of count blocks onto the ring's hand-back.
    void GiveBack(ThreadRing& ring, EngineBlock* first, EngineBlock* last, uint32_t count) noexcept;
    // For an abandoned ring whose cells are all taken: its handed-back blocks go to the factory and
    // the slot is free again.
    void FreeIfAbandoned(ThreadRing& ring) noexcept;

    // Later Mine() calls answer null (the engine is stopping).
    void Close() noexcept { closed_.store(true, std::memory_order_release); }

    // --- Fork ---

    // The lock of claims and abandonment, held across fork by the engine.
    static kem::osdep::CriticalSection& RegistryLock();
    // In the child of a fork, before any other thread uses the arena: every ring's queued blocks
    // and idle blocks go back to the factory (the queued ones are the parent's to write), every
    // slot is free again, and threads' remembered slots no longer count (the forking thread claims
    // a new one on its next call). Flush tokens of threads that do not exist here are kept, never
    // touched.
    void ResetAfterFork() noexcept;

    // Called when a thread that claimed a ring ends (from its thread-local holder).
    static void ThreadEnded(uint64_t serial, uint32_t slot) noexcept;

  private:
    ThreadRing* RingAt(uint32_t slot) noexcept {
        return reinterpret_cast<ThreadRing*>(arena_) + slot;
    }
    RingCell* CellsOf(ThreadRing* ring) noexcept {
        const size_t slot = static_cast<size_t>(ring - reinterpret_cast<ThreadRing*>(arena_));
        return reinterpret_cast<RingCell*>(cellsBase_) + slot * cells_;
    }
    ThreadRing* Claim() noexcept;
    void Abandon(uint32_t slot) noexcept;
    void ReturnChain(EngineBlock* first) noexcept;
    void ResetSlot(ThreadRing& ring) noexcept;

    uint32_t slots_;
    uint32_t cells_;
    uint32_t keepPerThread_;
    uint64_t serial_;  // tells this arena from every other one of the process (and after fork)
    std::unique_ptr<char[]> storage_;  // the one allocation
    char* arena_ = nullptr;            // its first cache line: the rings' own fields
    char* cellsBase_ = nullptr;        // after them, the cells of every ring, ring by ring
    alignas(64) std::atomic<uint32_t> inUse_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace logwell
}  // namespace ox

#endif
