// The block factory: its defaults, the memory bound, the stack order of the cache, what a block
// returned to the cache keeps, the settings that bound or refuse construction, and the pruner
// trimming a grown cache back down.
#include "logwell/TraceLogBufferFactory.h"

#include <string.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

TEST(TraceLogBufferFactoryTest, DefaultsAndTheMemoryBound) {
    TraceLogBufferFactory factory{TraceLogBufferFactorySettings{}};
    EXPECT_EQ(factory.CachedBlocks(), 5u);
    EXPECT_EQ(factory.AllocatedBlocks(), 5u);
    EXPECT_EQ(factory.MaxBlocks(), 901u);  // 512000 / 568

    std::vector<LoggingBlock*> taken;
    for (int i = 0; i < 901; ++i) {
        LoggingBlock* block = factory.GetLoggingBlock();
        ASSERT_NE(block, nullptr) << i;
        EXPECT_EQ(block->owner, &factory);
        taken.push_back(block);
    }
    EXPECT_EQ(factory.GetLoggingBlock(), nullptr);
    EXPECT_EQ(factory.AllocatedBlocks(), 901u);

    // The returned block is handed out next; the bound holds again after it.
    LoggingBlock* returned = taken[123];
    factory.ReleaseLoggingBlock(returned);
    EXPECT_EQ(factory.GetLoggingBlock(), returned);
    EXPECT_EQ(factory.GetLoggingBlock(), nullptr);

    factory.ReleaseLoggingBlock(nullptr);
    EXPECT_EQ(factory.CachedBlocks(), 0u);
    for (LoggingBlock* block : taken) {
        factory.ReleaseLoggingBlock(block);
    }
    EXPECT_EQ(factory.CachedBlocks(), 901u);
    EXPECT_EQ(factory.AllocatedBlocks(), 901u);
}

TEST(TraceLogBufferFactoryTest, CacheIsAStackOfResetBlocks) {
    TraceLogBufferFactory factory{TraceLogBufferFactorySettings{}};
    LoggingBlock* first = factory.GetLoggingBlock();
    LoggingBlock* second = factory.GetLoggingBlock();
    first->clientValue1 = 9;
    first->textOffset = 4;
    first->clientValue2 = 0;
    first->overflow = true;
    first->timestamp = kem::AbsTime{1, 2};
    strcpy(first->text, "previous");

    factory.ReleaseLoggingBlock(second);
    factory.ReleaseLoggingBlock(first);
    ASSERT_EQ(factory.GetLoggingBlock(), first);
    EXPECT_EQ(first->clientValue1, 0);
    EXPECT_EQ(first->textOffset, 0);
    EXPECT_EQ(first->clientValue2, 1);
    EXPECT_FALSE(first->overflow);
    EXPECT_EQ(first->timestamp, (kem::AbsTime{1, 2}));
    EXPECT_STREQ(first->text, "previous");
    EXPECT_EQ(factory.GetLoggingBlock(), second);
    factory.ReleaseLoggingBlock(first);
    factory.ReleaseLoggingBlock(second);
}

TEST(TraceLogBufferFactoryTest, SettingsThatBoundOrRefuseConstruction) {
    {
        // Below one block's size: only the blocks made at start ever exist.
        TraceLogBufferFactorySettings settings;
        settings.buffersToCache = 2;
        settings.maxAllocatedBytes = 567;
        TraceLogBufferFactory factory{settings};
        EXPECT_EQ(factory.MaxBlocks(), 0u);
        LoggingBlock* a = factory.GetLoggingBlock();
        LoggingBlock* b = factory.GetLoggingBlock();
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(factory.GetLoggingBlock(), nullptr);
        factory.ReleaseLoggingBlock(a);
        factory.ReleaseLoggingBlock(b);
    }
    {
        // Negative, taken as unsigned: effectively unlimited.
        TraceLogBufferFactorySettings settings;
        settings.buffersToCache = 0;
        settings.maxAllocatedBytes = -1;
        TraceLogBufferFactory factory{settings};
        EXPECT_EQ(factory.MaxBlocks(), UINT64_MAX / kLoggingBlockSize);
        EXPECT_EQ(factory.AllocatedBlocks(), 0u);
    }
    {
        TraceLogBufferFactorySettings settings;
        settings.initialReserveCount = -1;
        EXPECT_THROW(TraceLogBufferFactory{settings}, std::length_error);
    }
    {
        // Neither a pruning period of 0 nor a negative cache size stalls or exhausts anything.
        TraceLogBufferFactorySettings settings;
        settings.pruningTimerSecs = 0;
        settings.buffersToCache = -1;
        TraceLogBufferFactory factory{settings};
        EXPECT_EQ(factory.AllocatedBlocks(), 0u);
    }
}

TEST(TraceLogBufferFactoryTest, PrunerTrimsTheCacheBackToBuffersToCache) {
    TraceLogBufferFactorySettings settings;
    settings.pruningTimerSecs = 1;  // a prune every second, then every tick while above 5
    TraceLogBufferFactory factory{settings};
    std::vector<LoggingBlock*> taken;
    for (int i = 0; i < 100; ++i) {
        taken.push_back(factory.GetLoggingBlock());
    }
    for (LoggingBlock* block : taken) {
        factory.ReleaseLoggingBlock(block);
    }
    ASSERT_EQ(factory.AllocatedBlocks(), 100u);

    // The count only ever falls, and ends at 5.
    uint64_t last = 100;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (last > 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now = factory.AllocatedBlocks();
        ASSERT_LE(now, last);
        ASSERT_GE(now, 5u);
        last = now;
    }
    EXPECT_EQ(last, 5u);
    EXPECT_EQ(factory.CachedBlocks(), 5u);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
