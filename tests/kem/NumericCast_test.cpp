// Checked integer conversion: values at each end of the target range pass, one beyond raises.
#include "kem/NumericCast.h"

#include <stddef.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace {

using exception::OutOfRange;

TEST(NumericCastTest, ToUnsigned32) {
    EXPECT_EQ(NumericCast<uint32_t>(size_t{0xFFFFFFFFu}), 0xFFFFFFFFu);
    // The low 32 bits are all zero, so a plain cast would quietly give 0.
    EXPECT_THROW(NumericCast<uint32_t>(size_t{0x100000000u}), OutOfRange);
    EXPECT_EQ(NumericCast<uint32_t>(ptrdiff_t{7}), 7u);
    // A plain cast would wrap -1 to 0xFFFFFFFF, which looks in range.
    EXPECT_THROW(NumericCast<uint32_t>(ptrdiff_t{-1}), OutOfRange);
    EXPECT_THROW(NumericCast<uint32_t>(INT64_MIN), OutOfRange);
}

TEST(NumericCastTest, ToSigned32) {
    EXPECT_EQ(NumericCast<int32_t>(int64_t{INT32_MIN}), INT32_MIN);
    EXPECT_EQ(NumericCast<int32_t>(int64_t{INT32_MAX}), INT32_MAX);
    // Widened before subtracting, so -2147483649 is formed without int overflow.
    EXPECT_THROW(NumericCast<int32_t>(int64_t{INT32_MIN} - 1), OutOfRange);
    EXPECT_THROW(NumericCast<int32_t>(int64_t{INT32_MAX} + 1), OutOfRange);
    EXPECT_THROW(NumericCast<int32_t>(uint64_t{0x80000000u}), OutOfRange);
    // Reinterpreted as signed this would be -1, which fits, so the comparison must respect the
    // source's unsignedness.
    EXPECT_THROW(NumericCast<int32_t>(UINT64_MAX), OutOfRange);
}

}  // namespace
}  // namespace kem
}  // namespace ox
