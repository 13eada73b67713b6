// The thread and process identifiers, kept until the fork generation changes.
#include "kem/osdep/ThreadIdentity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "kem/osdep/AtFork.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

struct KnownId {
    int32_t id = 0;
    uint64_t generation = 0;
};

thread_local KnownId thisThread;

// The id and the generation it belongs to in one word, so that a reader never pairs one with the
// other's neighbour: generation in the high half, id in the low.
std::atomic<uint64_t> thisProcess{0};

}  // namespace

int32_t CurrentThreadId() noexcept {
    KnownId& known = thisThread;
    const uint64_t generation = ForkGeneration();
    if (known.id == 0 || known.generation != generation) {
        known.id = static_cast<int32_t>(::syscall(SYS_gettid));
        known.generation = generation;
    }
    return known.id;
}

int32_t CurrentProcessId() noexcept {
    const uint64_t generation = ForkGeneration() & 0xFFFFFFFFu;
    const uint64_t word = thisProcess.load(std::memory_order_relaxed);
    if (word != 0 && (word >> 32) == generation) {
        return static_cast<int32_t>(word & 0xFFFFFFFFu);
    }
    const int32_t id = static_cast<int32_t>(::getpid());
    thisProcess.store((generation << 32) | static_cast<uint32_t>(id), std::memory_order_relaxed);
    return id;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
