// Checked 32-bit arithmetic: exact results up to each limit, OutOfRange one past it.
#include "kem/SafeInteger.h"

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace {

using exception::OutOfRange;

// The sums next to the limit are tried with the operands in both orders, so a check of one side
// alone would not pass. Two halves of 0x80000000 make exactly 2^32, which would wrap to 0.
TEST(SafeIntegerTest, AddUpToTheLimit) {
    EXPECT_EQ(SafeInteger::Add(0, 0), 0u);
    EXPECT_EQ(SafeInteger::Add(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
    EXPECT_EQ(SafeInteger::Add(1, 0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_THROW(SafeInteger::Add(0xFFFFFFFFu, 1), OutOfRange);
    EXPECT_THROW(SafeInteger::Add(1, 0xFFFFFFFFu), OutOfRange);
    EXPECT_THROW(SafeInteger::Add(0x80000000u, 0x80000000u), OutOfRange);
}

TEST(SafeIntegerTest, MultiplyBy4UpTo0x3FFFFFFF) {
    EXPECT_EQ(SafeInteger::MultiplyBy4(0), 0u);
    // 0x3FFFFFFF * 4 is 0xFFFFFFFC, the largest multiple of 4 in 32 bits; 0x40000000 * 4 is 2^32
    // and would wrap to 0.
    EXPECT_EQ(SafeInteger::MultiplyBy4(0x3FFFFFFFu), 0xFFFFFFFCu);
    EXPECT_THROW(SafeInteger::MultiplyBy4(0x40000000u), OutOfRange);
    EXPECT_THROW(SafeInteger::MultiplyBy4(0xFFFFFFFFu), OutOfRange);
}

TEST(SafeIntegerTest, SignedCheckBelow0x80000000) {
    EXPECT_EQ(SafeInteger::CheckSigned(0x7FFFFFFFu), 0x7FFFFFFF);
    EXPECT_THROW(SafeInteger::CheckSigned(0x80000000u), OutOfRange);
    // FitsSigned answers the same limit as a bool where CheckSigned throws.
    EXPECT_TRUE(SafeInteger::FitsSigned(0x7FFFFFFFu));
    EXPECT_FALSE(SafeInteger::FitsSigned(0x80000000u));
}

}  // namespace
}  // namespace kem
}  // namespace ox
