// AtFork: what the library does around fork(). The process's fork generation tells an object that
// owns threads or descriptors whether it was inherited from a parent (its threads do not exist
// here, its descriptors share open file descriptions with the parent). Fork participants take the
// locks whose state a child needs before the fork, release them in the parent after it, and make
// them usable again in the child, so that no lock is inherited held by a thread that does not
// exist there. Objects that were inherited and cannot be destroyed (destroying them would wait for
// a thread that does not exist) are kept by KeepInheritedObject.
//
// Any thread may read the generation and keep objects. Participants are registered and
// unregistered by their constructors and destructors, on any thread, but never from a fork handler
// and never while holding a lock that some participant takes. Nothing here raises.
#ifndef OX_KEM_OSDEP_ATFORK_H
#define OX_KEM_OSDEP_ATFORK_H

#include <stdint.h>

#include <atomic>

#include "kem/osdep/CriticalSection.h"

namespace ox {
namespace kem {
namespace osdep {

namespace detail {
extern std::atomic<uint64_t> forkGeneration;
}

// 0 in the process that loaded the library, one more in every child of a fork (counted only once
// a participant exists, which the engine and every NamedMutex ensure). An object remembers the
// value when it starts a thread or opens a descriptor; a different value later means that the
// object was inherited. One load, no lock: cheap enough for every call of the logging path.
inline uint64_t ForkGeneration() noexcept {
    return detail::forkGeneration.load(std::memory_order_acquire);
}

// A module's part in fork handling. PrepareFork runs in the forking thread before the fork;
// ParentAfterFork in the parent and ChildAfterFork in the child after it (in the child, the
// calling thread is the only thread, and ForkGeneration() already gives the child's value).
// Participants prepare in ascending rank, so outer locks are taken before inner ones, and finish
// in descending rank. Handlers must not raise.
class ForkParticipant {
  public:
    // The engine's locks, outermost of the library.
    static constexpr int kRankEngine = 0;
    // Leaf locks: nothing else is taken while one of them is held.
    static constexpr int kRankLeaf = 100;

    // Registers this participant; the first one installs the process's fork handlers.
    explicit ForkParticipant(int rank) noexcept;
    virtual ~ForkParticipant();
    ForkParticipant(const ForkParticipant&) = delete;
    ForkParticipant& operator=(const ForkParticipant&) = delete;

    virtual void PrepareFork() noexcept = 0;
    virtual void ParentAfterFork() noexcept = 0;
    virtual void ChildAfterFork() noexcept = 0;

  private:
    friend struct ForkParticipantList;
    int rank_;
    ForkParticipant* next_ = nullptr;
    bool registered_ = false;
};

// A leaf lock held across fork: taken before it, released in the parent, reset in the child. For
// a lock that lives at least as long as this participant.
class ForkHeldLock : public ForkParticipant {
  public:
    explicit ForkHeldLock(CriticalSection& lock) noexcept
        : ForkParticipant(kRankLeaf), lock_(lock) {}

    void PrepareFork() noexcept override { lock_.Lock(); }
    void ParentAfterFork() noexcept override { lock_.Unlock(); }
    void ChildAfterFork() noexcept override { lock_.ResetInForkChild(); }

  private:
    CriticalSection& lock_;
};

// Keeps object reachable for the rest of the process without ever destroying it. For inherited
// objects whose threads do not exist in this process. Lock-free, so it may be called under any
// lock.
void KeepInheritedObject(const void* object) noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
