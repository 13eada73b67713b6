// The idle-block stack: last in, first out, refusal when full, and threads that push and pop at
// once never losing or doubling a block; the rebuild after fork keeps the blocks and the whole
// capacity.
#include "logwell/IdleBlockStack.h"

#include <stdint.h>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

// Checks the stack's order, its capacity and its safety under threads, using made-up pointers that
// the tests compare but never dereference. Fake multiplies by 16 after adding 1, so Fake(0) is 16
// and not null, which Pop keeps for an empty stack, and different numbers give different blocks.
// One test runs the order by hand, one lets threads trade blocks and counts them after joining,
// and one rebuilds a half-full stack.
LoggingBlock* Fake(uintptr_t n) {
    return reinterpret_cast<LoggingBlock*>((n + 1) * 16);
}

TEST(IdleBlockStackTest, LastInFirstOutWithinItsCapacity) {
    IdleBlockStack stack(3);
    EXPECT_EQ(stack.Pop(), nullptr);
    for (uintptr_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(stack.Push(Fake(i)));
    }
    EXPECT_FALSE(stack.Push(Fake(9)));
    EXPECT_EQ(stack.Count(), 3u);
    EXPECT_EQ(stack.Pop(), Fake(2));
    EXPECT_TRUE(stack.Push(Fake(7)));
    EXPECT_EQ(stack.Pop(), Fake(7));
    EXPECT_EQ(stack.Pop(), Fake(1));
    EXPECT_EQ(stack.Pop(), Fake(0));
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Count(), 0u);

    // A run pushed at once leaves the same order as one push after another, up to the capacity.
    LoggingBlock* run[] = {Fake(10), Fake(11), Fake(12), Fake(13)};
    // Room for three of four: the run is taken from its front, so Fake(13) stays with the caller
    // and Fake(12) is on top.
    EXPECT_EQ(stack.PushMany(run, 4), 3u);
    EXPECT_EQ(stack.PushMany(run, 4), 0u);
    EXPECT_EQ(stack.Pop(), Fake(12));
    EXPECT_EQ(stack.Pop(), Fake(11));
    EXPECT_TRUE(stack.Push(Fake(20)));
    EXPECT_EQ(stack.Pop(), Fake(20));
    EXPECT_EQ(stack.Pop(), Fake(10));
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Count(), 0u);

    IdleBlockStack none(0);
    EXPECT_FALSE(none.Push(Fake(1)));
    EXPECT_EQ(none.Pop(), nullptr);
}

TEST(IdleBlockStackTest, ConcurrentPushesAndPopsKeepEveryBlockOnce) {
    constexpr int kThreads = 8;
    constexpr uintptr_t kPerThread = 64;
    // Room for all 8 * 64 = 512 blocks, so no push may be refused, even with each block in the
    // stack.
    IdleBlockStack stack(kThreads * kPerThread);
    std::vector<std::thread> threads;
    std::vector<std::vector<LoggingBlock*>> held(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<LoggingBlock*>& mine = held[static_cast<size_t>(t)];
            for (uintptr_t i = 0; i < kPerThread; ++i) {
                mine.push_back(Fake(static_cast<uintptr_t>(t) * kPerThread + i));
            }
            // Blocks change hands between threads all the time.
            for (int round = 0; round < 20000; ++round) {
                // Round 0 pushes four blocks, rounds 1 and 2 push one each, and round 3 pops.
                if (mine.size() >= 4 && round % 7 == 0) {
                    ASSERT_EQ(stack.PushMany(&mine[mine.size() - 4], 4), 4u);
                    // Pushed blocks leave the vector at once, so that each block has one holder
                    // when they are counted.
                    mine.resize(mine.size() - 4);
                } else if (!mine.empty() && (round % 3 != 0)) {
                    ASSERT_TRUE(stack.Push(mine.back()));
                    mine.pop_back();
                } else if (LoggingBlock* block = stack.Pop()) {
                    mine.push_back(block);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<LoggingBlock*> seen;
    for (const auto& mine : held) {
        for (LoggingBlock* block : mine) {
            // An insert that fails means the block was held twice.
            EXPECT_TRUE(seen.insert(block).second);
        }
    }
    while (LoggingBlock* block = stack.Pop()) {
        EXPECT_TRUE(seen.insert(block).second);
    }
    // With no duplicates above, 512 distinct blocks mean that none was lost.
    EXPECT_EQ(seen.size(), kThreads * kPerThread);
}

TEST(IdleBlockStackTest, RebuildKeepsTheBlocksAndRecountsThem) {
    IdleBlockStack stack(4);
    ASSERT_TRUE(stack.Push(Fake(1)));
    ASSERT_TRUE(stack.Push(Fake(2)));
    stack.RebuildAfterFork();
    EXPECT_EQ(stack.Count(), 2u);
    for (uintptr_t i = 3; i <= 4; ++i) {
        // Two blocks were kept, so exactly two more fit before the next push is refused.
        EXPECT_TRUE(stack.Push(Fake(i)));
    }
    EXPECT_FALSE(stack.Push(Fake(5)));
    EXPECT_EQ(stack.Pop(), Fake(4));
    EXPECT_EQ(stack.Pop(), Fake(3));
    EXPECT_EQ(stack.Pop(), Fake(2));
    EXPECT_EQ(stack.Pop(), Fake(1));
}

}  // namespace
}  // namespace logwell
}  // namespace ox
