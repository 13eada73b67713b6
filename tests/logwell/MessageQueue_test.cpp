// The message queue: order through the ring and its slow path and across threads, the closed
// state, the status chain, the overflow mark after the newest block or pending on an empty queue,
// no allocation once warm, and a stress of many producers, drops and a close while pushing.
#include "logwell/MessageQueue.h"

#include <stdlib.h>

#include <algorithm>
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

TEST(MessageQueueTest, KeepsOrderThroughRingAndSlowPathAgainstAModel) {
    for (uint64_t ringCells : {MessageQueue::kMinRingCells, MessageQueue::kDefaultRingCells}) {
        SCOPED_TRACE(ringCells);
        MessageQueue queue(ringCells);
        ASSERT_EQ(queue.RingCells(), ringCells);
        std::deque<LoggingBlock*> model;
        bool spilled = false;
        std::mt19937 random(12345);
        uintptr_t next = 0;
        // Long runs of pushes and pops, so the queue fills the ring, spills over into the slow
        // path, empties and refills.
        for (int round = 0; round < 200; ++round) {
            const int pushes = static_cast<int>(random() % 300);
            const int pops = static_cast<int>(random() % 300);
            for (int i = 0; i < pushes; ++i) {
                Status status;
                LoggingBlock* block = Fake(next++);
                model.push_back(block);
                const uint64_t place = queue.Push(block, &status);
                // Until the ring has spilled over, a push's place is the queue's length.
                spilled = spilled || model.size() > ringCells;
                if (!spilled) {
                    ASSERT_EQ(place, model.size());
                }
                ASSERT_EQ(queue.Count(), model.size());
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
                spilled = spilled && !model.empty();
            }
            ASSERT_EQ(queue.Count(), model.size());
        }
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
    // The mark waits for the block's pop: a block in the queue is not touched.
    EXPECT_FALSE(blocks[2]->overflow);
    EXPECT_FALSE(queue.HasPendingOverflow());

    // The block carries the mark once taken, and no Pop reports a pending mark.
    for (auto& block : blocks) {
        bool before = true;
        EXPECT_EQ(queue.Pop(&status, &before), block.get());
        EXPECT_FALSE(before);
    }
    EXPECT_FALSE(blocks[0]->overflow);
    EXPECT_FALSE(blocks[1]->overflow);
    EXPECT_TRUE(blocks[2]->overflow);
}

// In the slow path the newest block is flagged at once: no pop can take it meanwhile.
TEST(MessageQueueTest, OverflowMarksTheNewestBlockOfTheSlowPath) {
    MessageQueue queue(MessageQueue::kMinRingCells);
    std::vector<std::unique_ptr<LoggingBlock>> blocks;
    Status status;
    for (uint64_t i = 0; i < MessageQueue::kMinRingCells + 2; ++i) {
        blocks.emplace_back(NewLoggingBlock(nullptr));
        queue.Push(blocks.back().get(), &status);
    }
    queue.MarkNewestOverflow();
    EXPECT_TRUE(blocks.back()->overflow);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_FALSE(blocks[i]->overflow) << i;
    }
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
    queue.Push(b.get(), &status);
    queue.MarkNewestOverflow();  // a newer block: it takes the mark
    LoggingBlock* taken[2];
    EXPECT_EQ(queue.PopBatch(&status, taken, 2, &before), 2u);
    EXPECT_TRUE(a->overflow);
    EXPECT_TRUE(b->overflow);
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

// Many producers push through a small ring (so the slow path is used too) and mark drops right
// after some of their pushes, while the consumer takes batches and a closer shuts the queue half
// way. Each producer's blocks arrive once each and in order, nothing pushed after Close returned
// is accepted, every accepted block is taken, and each drop's overflow line lands after the
// producer's block before the drop and before its next block.
TEST(MessageQueueTest, StressOfProducersDropsAndCloseWhilePushing) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 20000;
    MessageQueue queue(MessageQueue::kMinRingCells);
    std::vector<std::unique_ptr<LoggingBlock>> blocks;
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        blocks.emplace_back(NewLoggingBlock(nullptr));
        blocks.back()->clientValue1 = i / kPerProducer;
        blocks.back()->clientValue2 = i % kPerProducer;
    }
    std::atomic<bool> closed{false};
    std::atomic<int> lateAccepted{0};
    std::atomic<int> producersDone{0};
    // Per producer: how many it pushed, and after which of its blocks it marked a drop.
    std::vector<int> accepted(kProducers, 0);
    std::vector<std::vector<int>> markedAfter(kProducers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            std::mt19937 random(static_cast<unsigned>(p));
            for (int i = 0; i < kPerProducer; ++i) {
                const bool wasClosed = closed.load();
                Status status;
                queue.Push(blocks[static_cast<size_t>(p * kPerProducer + i)].get(), &status);
                if (status.code != 0) {
                    break;
                }
                lateAccepted += wasClosed ? 1 : 0;
                accepted[static_cast<size_t>(p)] = i + 1;
                if (random() % 4 == 0) {
                    queue.MarkNewestOverflow();
                    markedAfter[static_cast<size_t>(p)].push_back(i);
                }
            }
            ++producersDone;
        });
    }
    // The consumer's view: each block's place in the output, and the places of overflow lines
    // (a line with place k comes right after the k-th block taken; -1 before the first).
    std::vector<int> placeOf(blocks.size(), -1);
    std::vector<int> overflowLines;
    int taken = 0;
    std::atomic<int> takenSoFar{0};
    std::thread closer([&] {
        while (takenSoFar.load() < kProducers * kPerProducer / 3 &&
               producersDone.load() < kProducers) {
            std::this_thread::yield();
        }
        queue.Close();
        closed = true;
    });
    // Joins the threads however the test ends.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& t : threads) {
                t.join();
            }
        }
    };
    threads.push_back(std::move(closer));
    Joiner joiner{threads};
    for (;;) {
        const bool finished = producersDone.load() == kProducers;
        LoggingBlock* batch[16];
        bool before = false;
        Status status;
        const uint32_t count = queue.PopBatch(&status, batch, 16, &before);
        if (before) {
            overflowLines.push_back(taken - 1);
        }
        for (uint32_t i = 0; i < count; ++i) {
            const size_t index =
                static_cast<size_t>(batch[i]->clientValue1 * kPerProducer + batch[i]->clientValue2);
            ASSERT_EQ(placeOf[index], -1) << "taken twice";
            placeOf[index] = taken;
            if (batch[i]->overflow) {
                overflowLines.push_back(taken);
            }
            ++taken;
        }
        takenSoFar.store(taken);
        if (count == 0 && finished && queue.Count() == 0) {
            break;
        }
    }
    EXPECT_EQ(lateAccepted.load(), 0);
    EXPECT_FALSE(queue.HasPendingOverflow());
    std::sort(overflowLines.begin(), overflowLines.end());
    for (int p = 0; p < kProducers; ++p) {
        const int n = accepted[static_cast<size_t>(p)];
        for (int i = 0; i < kPerProducer; ++i) {
            const int place = placeOf[static_cast<size_t>(p * kPerProducer + i)];
            ASSERT_EQ(place >= 0, i < n) << p << " " << i;
            if (i > 0 && i < n) {
                ASSERT_GT(place, placeOf[static_cast<size_t>(p * kPerProducer + i - 1)]);
            }
        }
        for (int i : markedAfter[static_cast<size_t>(p)]) {
            const int from = placeOf[static_cast<size_t>(p * kPerProducer + i)];
            const int to =
                i + 1 < n ? placeOf[static_cast<size_t>(p * kPerProducer + i + 1)] : taken;
            // A line k with from <= k < to lies between the two blocks.
            auto line = std::lower_bound(overflowLines.begin(), overflowLines.end(), from);
            ASSERT_TRUE(line != overflowLines.end() && *line < to)
                << "drop after block " << i << " of producer " << p << " not marked there: from "
                << from << " to " << to << " of " << taken << " accepted " << n << " next line "
                << (line != overflowLines.end() ? *line : -2) << " previous line "
                << (line != overflowLines.begin() ? *(line - 1) : -2);
        }
    }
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
