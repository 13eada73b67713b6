// The scoped cancellation switch: see CancellationSwitch.h.
#include "kem/osdep/CancellationSwitch.h"

#include <pthread.h>

namespace ox {
namespace kem {
namespace osdep {

CancellationDisabled::CancellationDisabled() noexcept : previous_(PTHREAD_CANCEL_ENABLE) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
}

CancellationDisabled::~CancellationDisabled() {
    pthread_setcancelstate(previous_, nullptr);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
