// The exit gate of the trace log writes: see WriteGate.h. A writer counts itself in and then looks
// at the flag; the exit sets the flag and then looks at the count. With both sequentially
// consistent, either the writer sees the flag or the exit sees the writer.
#include "logwell/WriteGate.h"

#include <atomic>

#include "kem/osdep/SleepMilliseconds.h"

namespace ox {
namespace logwell {

namespace {

std::atomic<bool> closed{false};
std::atomic<int32_t> inside{0};

}  // namespace

bool WriteGate::Enter() noexcept {
    inside.fetch_add(1);
    if (closed.load()) {
        inside.fetch_sub(1);
        return false;
    }
    return true;
}

void WriteGate::Leave() noexcept {
    inside.fetch_sub(1);
}

bool WriteGate::CloseForExit(uint32_t timeoutMs) noexcept {
    closed.store(true);
    for (uint32_t waited = 0; inside.load() != 0; ++waited) {
        if (waited >= timeoutMs) {
            return false;
        }
        kem::osdep::SleepMilliseconds(1);
    }
    return true;
}

bool WriteGate::IsClosed() noexcept {
    return closed.load();
}

}  // namespace logwell
}  // namespace ox
