// The message queue: order across chunk boundaries and threads, the closed state, the status chain,
// the overflow mark on the newest block or pending on an empty queue, and no allocation once warm.
#include "logwell/MessageQueue.h"

#include <stdlib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logwell/LoggingBlockOps.h"

// Counts allocations made through operator new while enabled, to show that a warm queue does not
// allocate. The replacement pairs operator new with malloc and operator delete with free, which
// GCC cannot see across its inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(size_t size) {
    if (countAllocations.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}

namespace ox {
namespace logwell {
namespace {

struct Status : StatusRecord {
    explicit Status(int32_t initial = 0) : StatusRecord{initial, nullptr, nullptr} {}
};

// Distinct fake block pointers for cases that never touch the block.
LoggingBlock* Fake(uintptr_t n) {
    return reinterpret_cast<LoggingBlock*>((n + 1) * 16);
}

TEST(MessageQueueTest, KeepsOrderAcrossChunksAgainstAModel) {
    MessageQueue queue;
    std::deque<LoggingBlock*> model;
    std::mt19937 random(12345);
    uintptr_t next = 0;
    // Long runs of pushes and pops, so the queue grows over several chunks, empties and refills.
    for (int round = 0; round < 200; ++round) {
        const int pushes = static_cast<int>(random() % 300);
        const int pops = static_cast<int>(random() % 300);
        for (int i = 0; i < pushes; ++i) {
            Status status;
            LoggingBlock* block = Fake(next++);
            model.push_back(block);
            ASSERT_EQ(queue.Push(block, &status), model.size());
            ASSERT_EQ(status.code, 0);
        }
        for (int i = 0; i < pops; ++i) {
            Status status;
            LoggingBlock* expected = nullptr;
            if (!model.empty()) {
                expected = model.front();
                model.pop_front();
            }
            ASSERT_EQ(queue.Pop(&status), expected);
            ASSERT_EQ(status.code, 0);
        }
        ASSERT_EQ(queue.Count(), model.size());
    }
}

TEST(MessageQueueTest, ClosedQueueRefusesPushesAndStillDrains) {
    MessageQueue queue;
    Status status;
    EXPECT_EQ(queue.Pop(&status), nullptr);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(queue.Push(Fake(1), &status), 1u);
    EXPECT_EQ(queue.Push(Fake(2), &status), 2u);

    queue.Close();
    EXPECT_TRUE(queue.IsClosed());
    EXPECT_EQ(queue.Push(Fake(3), &status), 2u);
    EXPECT_EQ(status.code, -1);

    Status popStatus;
    EXPECT_EQ(queue.Pop(&popStatus), Fake(1));
    EXPECT_EQ(queue.Pop(&popStatus), Fake(2));
    EXPECT_EQ(queue.Pop(&popStatus), nullptr);
    EXPECT_EQ(popStatus.code, 0);
}

TEST(MessageQueueTest, FailedStatusMakesPushAndPopDoNothing) {
    MessageQueue queue;
    Status ok;
    queue.Push(Fake(1), &ok);

    Status failed(-5);
    EXPECT_EQ(queue.Push(Fake(2), &failed), 0u);
    EXPECT_EQ(queue.Pop(&failed), nullptr);
    EXPECT_EQ(failed.code, -5);
    EXPECT_EQ(queue.Count(), 1u);
}

TEST(MessageQueueTest, OverflowMarksOnlyTheNewestBlock) {
    std::unique_ptr<LoggingBlock> blocks[3];
    MessageQueue queue;
    Status status;
    for (auto& block : blocks) {
        block.reset(NewLoggingBlock(nullptr));
        queue.Push(block.get(), &status);
    }
    queue.MarkNewestOverflow();
    EXPECT_FALSE(blocks[0]->overflow);
    EXPECT_FALSE(blocks[1]->overflow);
    EXPECT_TRUE(blocks[2]->overflow);
    EXPECT_FALSE(queue.HasPendingOverflow());

    // The mark travels with the block, and the first Pop does not report a pending mark.
    bool before = true;
    EXPECT_EQ(queue.Pop(&status, &before), blocks[0].get());
    EXPECT_FALSE(before);
}

TEST(MessageQueueTest, OverflowOnEmptyQueueIsPendingUntilTheNextPop) {
    MessageQueue queue;
    Status status;
    queue.MarkNewestOverflow();
    EXPECT_TRUE(queue.HasPendingOverflow());

    // A Pop without the out-flag leaves the mark.
    EXPECT_EQ(queue.Pop(&status), nullptr);
    EXPECT_TRUE(queue.HasPendingOverflow());

    // The next block pushed came after the drop: the mark is reported with it, once.
    queue.Push(Fake(1), &status);
    bool before = false;
    EXPECT_EQ(queue.Pop(&status, &before), Fake(1));
    EXPECT_TRUE(before);
    EXPECT_FALSE(queue.HasPendingOverflow());
    EXPECT_EQ(queue.Pop(&status, &before), nullptr);
    EXPECT_FALSE(before);

    // With nothing queued the mark is reported with the empty result.
    queue.MarkNewestOverflow();
    EXPECT_EQ(queue.Pop(&status, &before), nullptr);
    EXPECT_TRUE(before);
}

// Repeated drops need one mark; once the marked block or the pending mark has gone to the writer,
// the next drop needs a mark of its own.
TEST(MessageQueueTest, DropsAfterTheMarkWasTakenAreMarkedAgain) {
    std::unique_ptr<LoggingBlock> a(NewLoggingBlock(nullptr));
    std::unique_ptr<LoggingBlock> b(NewLoggingBlock(nullptr));
    MessageQueue queue;
    Status status;
    bool before = false;

    queue.Push(a.get(), &status);
    queue.MarkNewestOverflow();
    queue.MarkNewestOverflow();
    EXPECT_TRUE(a->overflow);
    queue.Push(b.get(), &status);
    queue.MarkNewestOverflow();  // a newer block: it takes the mark
    EXPECT_TRUE(b->overflow);
    LoggingBlock* taken[2];
    EXPECT_EQ(queue.PopBatch(&status, taken, 2, &before), 2u);
    EXPECT_FALSE(before);
    EXPECT_FALSE(queue.HasPendingOverflow());

    // The flagged block is with the writer: this drop comes after it.
    queue.MarkNewestOverflow();
    EXPECT_TRUE(queue.HasPendingOverflow());
    EXPECT_EQ(queue.Pop(&status, &before), nullptr);
    EXPECT_TRUE(before);
    // The pending mark was taken too.
    queue.MarkNewestOverflow();
    EXPECT_TRUE(queue.HasPendingOverflow());
}

TEST(MessageQueueTest, EachProducersOrderSurvivesConcurrentPushes) {
    constexpr uintptr_t kProducers = 4;
    constexpr uintptr_t kPerProducer = 5000;
    MessageQueue queue;
    std::vector<std::thread> producers;
    for (uintptr_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (uintptr_t i = 0; i < kPerProducer; ++i) {
                Status status;
                queue.Push(Fake(p * kPerProducer + i), &status);
            }
        });
    }
    std::vector<uintptr_t> nextExpected(kProducers, 0);
    uintptr_t received = 0;
    while (received < kProducers * kPerProducer) {
        Status status;
        LoggingBlock* block = queue.Pop(&status);
        if (block == nullptr) {
            std::this_thread::yield();
            continue;
        }
        const uintptr_t n = reinterpret_cast<uintptr_t>(block) / 16 - 1;
        const uintptr_t producer = n / kPerProducer;
        ASSERT_LT(producer, kProducers);
        ASSERT_EQ(n % kPerProducer, nextExpected[producer]);
        ++nextExpected[producer];
        ++received;
    }
    for (std::thread& t : producers) {
        t.join();
    }
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(MessageQueueTest, WarmQueueDoesNotAllocate) {
    MessageQueue queue;
    Status status;
    // Warm up: a burst deeper than one chunk, then a steady stream that keeps a backlog across
    // chunk boundaries.
    uintptr_t next = 0;
    for (int i = 0; i < 500; ++i) {
        queue.Push(Fake(next++), &status);
    }
    while (queue.Pop(&status) != nullptr) {
    }
    for (int i = 0; i < 40; ++i) {
        queue.Push(Fake(next++), &status);
    }

    allocations = 0;
    countAllocations = true;
    for (int i = 0; i < 10000; ++i) {
        queue.Push(Fake(next++), &status);
        queue.Pop(&status);
    }
    // A burst no deeper than the warm-up's reuses the chunks kept from it.
    for (int i = 0; i < 300; ++i) {
        queue.Push(Fake(next++), &status);
    }
    while (queue.Pop(&status) != nullptr) {
    }
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0u);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
