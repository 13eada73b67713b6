// SafeInteger: checked unsigned 32-bit arithmetic for string lengths and buffer sizes. Each
// operation returns the exact result or raises OutOfRange when it does not fit, so a size that
// would wrap around is refused before any memory is touched. Stateless; callable from any thread.
#ifndef OX_KEM_SAFEINTEGER_H
#define OX_KEM_SAFEINTEGER_H

#include <stdint.h>

namespace ox {
namespace kem {

class SafeInteger {
  public:
    SafeInteger() = delete;

    // a + b; raises OutOfRange when the sum exceeds 0xFFFFFFFF.
    static uint32_t Add(uint32_t a, uint32_t b);
    // value * 4 (the byte size of that many wide characters); raises OutOfRange for values above
    // 0x3FFFFFFF.
    static uint32_t MultiplyBy4(uint32_t value);
    // value as a signed 32-bit number; raises OutOfRange for 0x80000000 and above.
    static int32_t CheckSigned(uint32_t value);
    // Whether CheckSigned would accept value.
    static constexpr bool FitsSigned(uint32_t value) { return value < 0x80000000u; }
};

}  // namespace kem
}  // namespace ox

#endif
