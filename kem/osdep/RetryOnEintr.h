// RetryOnEintr: calls a system-call wrapper again for as long as it fails with EINTR, so that a
// signal handler running in the calling thread never turns into an error. Not for close, which must
// be called once. Raises nothing; usable from any thread.
#ifndef OX_KEM_OSDEP_RETRYONEINTR_H
#define OX_KEM_OSDEP_RETRYONEINTR_H

#include <errno.h>

namespace ox {
namespace kem {
namespace osdep {

// call() returns -1 with errno set on failure; its last result is returned with errno intact.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
