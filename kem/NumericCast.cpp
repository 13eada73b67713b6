// Checked integer conversion: see NumericCast.h. The raise lives here, out of the callers' way.
#include "kem/NumericCast.h"

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace detail {

void RaiseNumericCastOutOfRange() {
    OX_RAISE(exception::OutOfRange());
}

}  // namespace detail
}  // namespace kem
}  // namespace ox
