// Checked unsigned 32-bit arithmetic: see SafeInteger.h.
#include "kem/SafeInteger.h"

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {

uint32_t SafeInteger::Add(uint32_t a, uint32_t b) {
    // UINT32_MAX - a cannot wrap, while a + b can: 0xFFFFFFFF + 1 would give 0.
    if (b > UINT32_MAX - a) {
        OX_RAISE(exception::OutOfRange());
    }
    return a + b;
}

uint32_t SafeInteger::MultiplyBy4(uint32_t value) {
    // The quotient rounds down to 0x3FFFFFFF, whose product 0xFFFFFFFC still fits.
    if (value > UINT32_MAX / 4u) {
        OX_RAISE(exception::OutOfRange());
    }
    return value * 4u;
}

int32_t SafeInteger::CheckSigned(uint32_t value) {
    if (!FitsSigned(value)) {
        OX_RAISE(exception::OutOfRange());
    }
    // Below 2^31 the cast keeps the value.
    return static_cast<int32_t>(value);
}

}  // namespace kem
}  // namespace ox
