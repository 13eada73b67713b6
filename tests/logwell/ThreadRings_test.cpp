// The per-thread hand-over: a ring alone (its order, its bound, drop markers that stand for later
// drops only while nothing was submitted since), and the writer draining the rings of many threads
// (one order across threads by the moment of submission, also past a thread held up while it
// publishes; threads that come and go, more of them than there are rings, ending with records
// queued, while others log and drop at the bound).
#include "logwell/ThreadRings.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/IConv.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/SubmitClock.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "support/EngineDirectories.h"
#include "support/FileLines.h"
#include "support/WaitUntil.h"

namespace ox {
namespace logwell {
namespace {

constexpr uint32_t kLongTimerMs = 600000;  // never reached
const std::string kOverflow = " | { LOGGING OVERFLOW DETECTED }";

TEST(ThreadRingsTest, RingKeepsOrderRefusesWhenFullAndAMarkerStandsOnlyForDropsWithNothingBetween) {
    TraceLogBufferFactory factory{TraceLogBufferFactorySettings{}};
    ThreadRings rings(4, 8, 2);
    ThreadRing* mine = rings.Mine();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(rings.Mine(), mine);

    // Two drops with nothing between: one marker.
    ASSERT_TRUE(rings.PushDrop(mine));
    ASSERT_TRUE(rings.PushDrop(mine));
    EXPECT_EQ(mine->tail.load(), 1u);
    // Another thread submits in its own ring: the next drop needs a marker of its own.
    std::vector<LoggingBlock*> blocks;
    std::thread other([&] {
        ThreadRing* theirs = rings.Mine();
        ASSERT_NE(theirs, nullptr);
        EXPECT_NE(theirs, mine);
        blocks.push_back(factory.GetLoggingBlock());
        EXPECT_TRUE(rings.Push(theirs, reinterpret_cast<uintptr_t>(blocks.back()), nullptr));
    });
    other.join();
    ASSERT_TRUE(rings.PushDrop(mine));
    EXPECT_EQ(mine->tail.load(), 2u);
    // A marker the writer has taken stands for nothing later.
    mine->head.store(2);
    ASSERT_TRUE(rings.PushDrop(mine));
    EXPECT_EQ(mine->tail.load(), 3u);
    // Nor does one whose very stamp another thread's message carries (two processors can read the
    // counter at the same tick, and the writer may write either first).
    std::thread tie([&] {
        ThreadRing* theirs = rings.Mine();
        RingCell& cell = rings.Cell(*theirs, theirs->tail.load());
        cell.stamp.store(rings.Cell(*mine, 2).stamp.load());
        cell.ref.store(reinterpret_cast<uintptr_t>(blocks.back()));
        theirs->tail.fetch_add(1);
    });
    tie.join();
    ASSERT_TRUE(rings.PushDrop(mine));
    EXPECT_EQ(mine->tail.load(), 4u);
    mine->head.store(4);

    // Blocks until the ring is full; the stamps only grow.
    while (blocks.size() < 1 + 8) {
        blocks.push_back(factory.GetLoggingBlock());
        ASSERT_TRUE(rings.Push(mine, reinterpret_cast<uintptr_t>(blocks.back()), nullptr));
    }
    LoggingBlock* spare = factory.GetLoggingBlock();
    EXPECT_FALSE(rings.Push(mine, reinterpret_cast<uintptr_t>(spare), nullptr));
    for (uint64_t position = mine->head.load() + 1; position < mine->tail.load(); ++position) {
        EXPECT_GT(rings.Cell(*mine, position).stamp.load(),
                  rings.Cell(*mine, position - 1).stamp.load());
    }
    EXPECT_EQ(rings.Queued(), 8u + 2u);  // this ring full, and the other threads' cells
    factory.ReleaseLoggingBlock(spare);
    for (LoggingBlock* block : blocks) {
        factory.ReleaseLoggingBlock(block);
    }
}

// The writer over rings and the shared queue, as the engine builds them.
class RingsWriterTest : public ::testing::Test {
  protected:
    void TearDown() override { Stop(); }

    void Make(int32_t maxAllocatedBytes, const LoggingThreadSettings& settings, uint32_t slots) {
        TraceLogBufferFactorySettings factorySettings;
        factorySettings.maxAllocatedBytes = maxAllocatedBytes;
        factory_.reset(new TraceLogBufferFactory(factorySettings));
        rings_.reset(new ThreadRings(slots, 256, ThreadRings::KeepFor(factory_->MaxBlocks())));
        queue_.reset(new MessageQueue());
        file_.reset(new TraceLogFile());
        file_->Configure(false, INT64_MAX, false);
        ASSERT_TRUE(file_->IsOpen());
        writer_.reset(new LoggingThread(file_.get(), queue_.get(), settings));
        writer_->SetEngineFactory(factory_.get());
        writer_->SetRings(rings_.get());
        writer_->Start("TraceLogger", 0);
    }

    // Stops the writer (it writes everything first); the rings' blocks go back to the factory.
    void Stop() {
        if (writer_ != nullptr) {
            writer_->RequestStop();
            writer_.reset();
        }
        rings_.reset();
    }

    // Logs text as the engine does; false when no block was had (the drop is marked).
    bool Log(const std::string& text) {
        ThreadRing* ring = rings_->Mine();
        LoggingBlock* block = ring != nullptr ? rings_->TakeIdle(ring) : nullptr;
        if (block == nullptr) {
            block = factory_->GetLoggingBlock();
        }
        if (block == nullptr) {
            writer_->MarkDrop();
            return false;
        }
        snprintf(block->text, sizeof block->text, "%s", text.c_str());
        block->timestamp = kem::NoTime;
        EngineBlock* own = AsEngineBlock(block, factory_.get());
        own->record.kind = BlockKind::kRaw;
        StatusRecord status{0, nullptr, nullptr};
        writer_->HandOver(block, &status, false, &own->record);
        EXPECT_EQ(status.code, 0);
        return true;
    }

    std::vector<std::string> Lines() {
        return logwell_test::FileLines(kem::osdep::PathWideToNarrow(file_->LogPath()).CStr());
    }

    logwell_test::EngineSandbox sandbox_;
    std::unique_ptr<TraceLogBufferFactory> factory_;
    std::unique_ptr<ThreadRings> rings_;
    std::unique_ptr<MessageQueue> queue_;
    std::unique_ptr<TraceLogFile> file_;
    std::unique_ptr<LoggingThread> writer_;
};

// Four threads take turns: each message is submitted after the one before it (on another thread)
// was, so the file holds them in the order of the turns.
TEST_F(RingsWriterTest, LinesFollowTheMomentOfSubmissionAcrossThreads) {
    Make(512000, LoggingThreadSettings{50, 20, kLongTimerMs}, 16);
    constexpr int kThreads = 4;
    constexpr int kMessages = 4000;
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (;;) {
                const int n = turn.load(std::memory_order_acquire);
                if (n >= kMessages) {
                    return;
                }
                if (n % kThreads != t) {
                    std::this_thread::yield();
                    continue;
                }
                // At the bound the turn is taken again: every number is logged once.
                if (Log(std::to_string(n))) {
                    turn.store(n + 1, std::memory_order_release);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Stop();
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
        if (line != kOverflow) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(kMessages));
    for (int n = 0; n < kMessages; ++n) {
        ASSERT_EQ(lines[static_cast<size_t>(n)], " | " + std::to_string(n));
    }
}

// A thread held up between reading its stamp and publishing it (as a preempted thread is) holds
// back every line stamped after it, however long it takes; its line comes first once it arrives.
TEST_F(RingsWriterTest, AThreadHeldUpWhilePublishingHoldsBackEveryNewerLine) {
    Make(512000, LoggingThreadSettings{50, 20, kLongTimerMs}, 16);
    // This thread does the first steps of a push by hand: the announcement, then the stamp.
    ThreadRing* held = rings_->Mine();
    ASSERT_NE(held, nullptr);
    LoggingBlock* first = factory_->GetLoggingBlock();
    snprintf(first->text, sizeof first->text, "first");
    first->timestamp = kem::NoTime;
    AsEngineBlock(first, factory_.get())->record.kind = BlockKind::kRaw;
    held->inFlight.store(held->lastStamp + 1);
    const uint64_t stamp = SubmitStampNow();

    // Another thread logs more than the writer's threshold meanwhile, and the writer looks again
    // and again.
    constexpr int kLater = 30;
    std::thread later([&] {
        for (int n = 0; n < kLater; ++n) {
            ASSERT_TRUE(Log("later " + std::to_string(n)));
        }
    });
    later.join();
    const uint64_t holds = writer_->FileLockHolds();
    ASSERT_TRUE(logwell_test::WaitUntil([&] { return writer_->FileLockHolds() >= holds + 3; }));
    EXPECT_TRUE(Lines().empty());

    // The rest of the push: the cell, the tail, the announcement cleared.
    const uint64_t tail = held->tail.load();
    RingCell& cell = rings_->Cell(*held, tail);
    cell.stamp.store(stamp);
    cell.ref.store(reinterpret_cast<uintptr_t>(first));
    held->tail.store(tail + 1);
    held->lastStamp = stamp;
    held->inFlight.store(0);
    writer_->WakeNow();
    ASSERT_TRUE(logwell_test::WaitUntil([&] { return Lines().size() == kLater + 1; }));
    const std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines[0], " | first");
    for (int n = 0; n < kLater; ++n) {
        EXPECT_EQ(lines[static_cast<size_t>(n) + 1], " | later " + std::to_string(n));
    }
}

// Short-lived threads, many more than there are rings, log a few messages each and end, mostly
// before the writer has written them, while steady threads log at the bound and drop. Every
// message that got a block is written once, in its thread's order; the drops are marked; the
// slots of ended threads are used again; every block is back in the factory at the end.
TEST_F(RingsWriterTest, ThreadsComeAndGoWhileOthersLogAndDropAtTheBound) {
    Make(64 * 568, LoggingThreadSettings{50, 20, kLongTimerMs}, 6);
    constexpr int kSteady = 3;
    constexpr int kShortLived = 120;
    constexpr int kShortMessages = 15;
    std::atomic<bool> done{false};
    std::atomic<long> drops{0};
    std::vector<int> accepted(kSteady + kShortLived, 0);
    std::vector<std::thread> steady;
    for (int t = 0; t < kSteady; ++t) {
        steady.emplace_back([&, t] {
            for (int n = 0; !done.load();) {
                if (Log("t" + std::to_string(t) + " " + std::to_string(n))) {
                    accepted[static_cast<size_t>(t)] = ++n;
                } else {
                    drops.fetch_add(1);
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int wave = 0; wave < kShortLived; wave += 3) {
        std::vector<std::thread> shortLived;
        for (int t = wave; t < wave + 3; ++t) {
            shortLived.emplace_back([&, t] {
                const int id = kSteady + t;
                for (int n = 0; n < kShortMessages;) {
                    if (Log("t" + std::to_string(id) + " " + std::to_string(n))) {
                        accepted[static_cast<size_t>(id)] = ++n;
                    } else {
                        drops.fetch_add(1);
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (std::thread& thread : shortLived) {
            thread.join();
        }
    }
    done.store(true);
    for (std::thread& thread : steady) {
        thread.join();
    }
    EXPECT_LE(rings_->SlotsInUse(), 6u);
    Stop();
    std::vector<int> next(accepted.size(), 0);
    long overflowLines = 0;
    for (const std::string& line : Lines()) {
        if (line == kOverflow) {
            ++overflowLines;
            continue;
        }
        int t = -1;
        int n = -1;
        ASSERT_EQ(sscanf(line.c_str(), " | t%d %d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < static_cast<int>(next.size())) << line;
        ASSERT_EQ(n, next[static_cast<size_t>(t)]) << line;
        ++next[static_cast<size_t>(t)];
    }
    EXPECT_EQ(next, accepted);
    EXPECT_EQ(overflowLines > 0, drops.load() > 0);
    EXPECT_EQ(queue_->Dropped(), static_cast<uint64_t>(drops.load()));
    EXPECT_EQ(factory_->CachedBlocks(), factory_->AllocatedBlocks());
}

}  // namespace
}  // namespace logwell
}  // namespace ox
