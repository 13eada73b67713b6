// The block factory under the engine's load, in-process: sixteen client threads take blocks as fast
// as they can and hand them to a running writer, while the pruner trims the cache. The number of
// blocks that exist never passes the bound, no block is lost, and once the load is over the pruner
// brings the blocks back down to the cache size. Waits are for events with generous deadlines.
#include "logwell/TraceLogBufferFactory.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/TraceLogFile.h"
#include "support/EngineDirectories.h"
#include "support/WaitUntil.h"

namespace ox {
namespace logwell {
namespace {

TEST(TraceLogBufferFactoryLoadTest, BoundHoldsUnderLoadAndThePrunerReturnsToTheCacheSize) {
    logwell_test::EngineSandbox sandbox;

    TraceLogBufferFactorySettings settings;
    settings.buffersToCache = 5;
    settings.pruningTimerSecs = 1;
    settings.maxAllocatedBytes = 64 * static_cast<int32_t>(kLoggingBlockSize);
    constexpr int kThreads = 16;
    constexpr int kMessages = 200000;

    std::atomic<uint64_t> peak{0};
    std::atomic<long> pushed{0}, dropped{0};
    {
        TraceLogFile file;
        file.Configure(false, INT64_MAX, false);
        TraceLogBufferFactory factory(settings);
        ASSERT_EQ(factory.MaxBlocks(), 64u);
        MessageQueue queue;
        std::unique_ptr<LoggingThread> writer(
            new LoggingThread(&file, &queue, LoggingThreadSettings{50, 20, 1000}));
        writer->Start("TraceLogger", 0);

        std::vector<std::thread> clients;
        for (int t = 0; t < kThreads; ++t) {
            clients.emplace_back([&, t] {
                for (int n = t; n < kMessages; n += kThreads) {
                    LoggingBlock* block = factory.GetLoggingBlock();
                    if (block == nullptr) {
                        queue.MarkNewestOverflow();
                        dropped.fetch_add(1);
                        std::this_thread::yield();  // let the writer in before the next try
                        continue;
                    }
                    // Blocks are only made inside GetLoggingBlock: a count above the bound
                    // shows right after one of them.
                    const uint64_t existing = factory.AllocatedBlocks();
                    uint64_t seen = peak.load();
                    while (existing > seen && !peak.compare_exchange_weak(seen, existing)) {
                    }
                    snprintf(block->text, sizeof block->text, "client %d message %d", t, n);
                    block->textOffset = 0;
                    LocalStatusRecord status;
                    writer->EnqueueBlock(block, &status);
                    ASSERT_FALSE(Failed(&status));
                    pushed.fetch_add(1);
                }
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        writer->RequestStop();
        writer.reset();  // joins after writing everything queued

        EXPECT_LE(peak.load(), factory.MaxBlocks());
        EXPECT_GT(peak.load(), settings.buffersToCache);
        // Every block is back in the cache: none was lost on the way.
        EXPECT_EQ(factory.AllocatedBlocks(), factory.CachedBlocks());
        logwell_test::WaitUntil(
            [&] { return factory.AllocatedBlocks() == settings.buffersToCache; });
        EXPECT_EQ(factory.AllocatedBlocks(), settings.buffersToCache);
        EXPECT_EQ(factory.CachedBlocks(), settings.buffersToCache);
        EXPECT_EQ(file.LostWrites(), 0);
    }
    EXPECT_EQ(pushed.load() + dropped.load(), kMessages);
    RecordProperty("pushed", std::to_string(pushed.load()));
    RecordProperty("dropped", std::to_string(dropped.load()));
    RecordProperty("peak_blocks", std::to_string(peak.load()));
}

}  // namespace
}  // namespace logwell
}  // namespace ox
