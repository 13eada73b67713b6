// SpinLock of OnceCell: acquire by compare-and-exchange from 0 to 1, backing off between attempts;
// release by storing 0.
#include "kem/osdep/OnceCell.h"

#include "kem/osdep/SleepMilliseconds.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {
constexpr uint32_t kLongestBackOffMs = 100;
}

void SpinLock::Acquire() {
    uint32_t backOffMs = 0;
    for (;;) {
        uint64_t expected = 0;
        if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
        SleepMilliseconds(backOffMs);
        if (backOffMs < kLongestBackOffMs) {
            ++backOffMs;
        }
    }
}

void SpinLock::Release() {
    word.exchange(0, std::memory_order_release);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
