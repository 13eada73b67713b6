// MonotonicClock: the process's one monotonic clock (never set back, unaffected by changes of the
// wall clock), a short sleep measured on it, and giving the processor up without sleeping. Any
// thread may call them; nothing raises.
#ifndef OX_KEM_OSDEP_MONOTONICCLOCK_H
#define OX_KEM_OSDEP_MONOTONICCLOCK_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

// Nanoseconds of the monotonic clock since an arbitrary start.
int64_t MonotonicNanoseconds() noexcept;

// Sleeps about `us` microseconds on the monotonic clock. A signal may end the sleep early: callers
// look at the clock again. 0 or less returns at once.
void SleepMicroseconds(int64_t us) noexcept;

// Lets another ready thread run before the caller goes on (for a wait of a few instructions in
// another thread).
void YieldProcessor() noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
