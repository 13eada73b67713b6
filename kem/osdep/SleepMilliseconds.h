// SleepMilliseconds: sleeps on the monotonic clock; a signal does not shorten the sleep. 0 returns
// at once.
#ifndef OX_KEM_OSDEP_SLEEPMILLISECONDS_H
#define OX_KEM_OSDEP_SLEEPMILLISECONDS_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

void SleepMilliseconds(uint32_t ms);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
