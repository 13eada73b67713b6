// MonotonicMicroseconds: microseconds on the system's monotonic clock, which no change of the wall
// clock moves; for measuring intervals within one process. Any thread; never raises.
#ifndef OX_KEM_OSDEP_MONOTONICCLOCK_H
#define OX_KEM_OSDEP_MONOTONICCLOCK_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

int64_t MonotonicMicroseconds() noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
