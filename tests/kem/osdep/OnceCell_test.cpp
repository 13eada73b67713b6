// Tests of OnceCell and its SpinLock: one computation among many racing callers, a compute that
// throws leaves the cell to be computed by the next caller, and the lock excludes.
#include "kem/osdep/OnceCell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ox {
namespace kem {
namespace osdep {
namespace {

std::atomic<int> computations{0};
std::atomic<int> failuresLeft{0};

void ComputeSlowly(int* value) {
    ++computations;
    if (failuresLeft > 0) {
        --failuresLeft;
        throw std::runtime_error("compute failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the others pile up
    *value = 1234;
}

// Constant-initialised as the library's cells are.
int racedValue;
OnceCell<int> racedCell = {{0}, {false}, &racedValue, &ComputeSlowly};
int retriedValue;
OnceCell<int> retriedCell = {{0}, {false}, &retriedValue, &ComputeSlowly};

TEST(OnceCell, ComputesOnceForManyRacingCallers) {
    computations = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            if (racedCell.Get() == 1234) {
                ++right;
            }
        });
    }
    go = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(right, 8);
    EXPECT_EQ(racedCell.Get(), 1234);
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(racedCell.lock.word.load(), 0u);
}

TEST(OnceCell, AFailedComputeIsRetriedByTheNextCaller) {
    computations = 0;
    failuresLeft = 2;
    EXPECT_THROW(retriedCell.Get(), std::runtime_error);
    EXPECT_FALSE(retriedCell.done);
    EXPECT_EQ(retriedCell.lock.word.load(), 0u);  // released on the way out
    EXPECT_THROW(retriedCell.Get(), std::runtime_error);
    EXPECT_EQ(retriedCell.Get(), 1234);
    EXPECT_EQ(retriedCell.Get(), 1234);
    EXPECT_EQ(computations, 3);
}

TEST(SpinLock, ExcludesConcurrentIncrements) {
    SpinLock lock = {{0}};
    int64_t counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            SpinLockGuard guard(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 6000);
    EXPECT_EQ(lock.word.load(), 0u);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
