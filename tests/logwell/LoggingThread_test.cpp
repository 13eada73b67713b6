// The writer thread against a real trace log in a temporary directory: its wake rules, batches per
// hold of the file lock, writing everything at stop, the text it writes for bad offsets and
// unformattable times, the overflow lines (on a block and pending), lines kept queued while the
// file lock cannot be taken, and the bounded wait for it at stop. Waits are for events with
// generous deadlines; no timer of 10 s is waited for.
#include "logwell/LoggingThread.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/IConv.h"
#include "logwell/FlushToken.h"
#include "logwell/MessageQueue.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/TraceLogFile.h"
#include "support/EngineDirectories.h"
#include "support/FileLines.h"
#include "support/WaitUntil.h"

namespace ox {
namespace logwell {
namespace {

constexpr uint32_t kLongTimerMs = 600000;  // never reached: something else must wake the writer
const std::string kOverflow = "{ LOGGING OVERFLOW DETECTED }";

using logwell_test::WaitUntil;

class LoggingThreadTest : public ::testing::Test {
  protected:
    void TearDown() override {
        Stop();
        file_.reset();
    }

    // Builds the pipeline (a stopped writer leaves its queue closed); the writer is not started.
    void Make(const LoggingThreadSettings& settings, bool flushAfterEveryWrite = false,
              uint64_t ringCells = MessageQueue::kDefaultRingCells) {
        queue_.reset(new MessageQueue(ringCells));
        file_.reset(new TraceLogFile());
        file_->Configure(false, INT64_MAX, flushAfterEveryWrite);
        ASSERT_TRUE(file_->IsOpen());
        writer_.reset(new LoggingThread(file_.get(), queue_.get(), settings));
    }

    void Start() { writer_->Start("TraceLogger", 0); }

    // Stops the writer and waits for it to end.
    void Stop() {
        if (writer_ != nullptr) {
            writer_->RequestStop();
            writer_.reset();
        }
    }

    LoggingBlock* Fill(const std::string& text, kem::AbsTime time = kem::NoTime) {
        LoggingBlock* block = factory_.GetLoggingBlock();
        EXPECT_NE(block, nullptr);
        memcpy(block->text, text.c_str(), text.size() + 1);
        block->timestamp = time;
        return block;
    }

    // Returns the status code of the enqueue; a refused block goes back to the factory.
    int32_t Submit(LoggingBlock* block) {
        StatusRecord status{0, nullptr, nullptr};
        writer_->EnqueueBlock(block, &status);
        if (status.code < 0) {
            factory_.ReleaseLoggingBlock(block);
        }
        return status.code;
    }
    int32_t Submit(const std::string& text, kem::AbsTime time = kem::NoTime) {
        return Submit(Fill(text, time));
    }

    std::vector<std::string> Lines() {
        return logwell_test::FileLines(kem::osdep::PathWideToNarrow(file_->LogPath()).CStr());
    }

    bool WaitForLines(size_t count) {
        return WaitUntil([&] { return Lines().size() >= count; });
    }

    logwell_test::EngineSandbox sandbox_;
    const std::string& root_ = sandbox_.directories.Root();
    TraceLogBufferFactory factory_{TraceLogBufferFactorySettings{}};
    std::unique_ptr<MessageQueue> queue_;
    std::unique_ptr<TraceLogFile> file_;
    std::unique_ptr<LoggingThread> writer_;
};

TEST_F(LoggingThreadTest, WakeRules) {
    struct Case {
        const char* name;
        LoggingThreadSettings settings;
        bool flushAfterEveryWrite;
        int messages;  // the writer must write them without waiting for a long timer
    } cases[] = {
        {"queue reaches exactly the threshold", {50, 3, kLongTimerMs}, false, 3},
        {"flush timer after the first message", {50, 1000, 20}, false, 1},
        {"every message when every write is flushed", {50, 1000, kLongTimerMs}, true, 4},
        {"threshold 0 means no extra wait", {50, 0, kLongTimerMs}, false, 1},
        {"threshold 1 means no extra wait", {50, 1, kLongTimerMs}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.settings, c.flushAfterEveryWrite);
        Start();
        const size_t before = Lines().size();
        for (int i = 0; i < c.messages; ++i) {
            ASSERT_EQ(Submit(std::string(c.name) + " " + std::to_string(i)), 0);
            if (c.flushAfterEveryWrite) {
                // Each message on its own, not a batch collected behind a timer.
                ASSERT_TRUE(WaitForLines(before + i + 1));
            }
        }
        ASSERT_TRUE(WaitForLines(before + c.messages));
        const std::vector<std::string> lines = Lines();
        EXPECT_EQ(lines.back(), " | " + std::string(c.name) + " " + std::to_string(c.messages - 1));
        Stop();
    }
}

TEST_F(LoggingThreadTest, BatchesPerHoldOfTheFileLock) {
    struct Case {
        int32_t perYield;
        int messages;
        uint64_t holds;
    } cases[] = {
        {50, 120, 3},  // 50, 50, 20
        {50, 50, 1},
        {0, 4, 4},  // taken as 1: never a batch of nothing
        {-7, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perYield);
        Make(LoggingThreadSettings{c.perYield, 1, kLongTimerMs});
        const size_t before = Lines().size();
        // Queued before the writer runs, so they are all there when it starts writing.
        for (int i = 0; i < c.messages; ++i) {
            ASSERT_EQ(Submit("m" + std::to_string(i)), 0);
        }
        Start();
        ASSERT_TRUE(WaitForLines(before + c.messages));
        LoggingThread* writer = writer_.get();
        writer->RequestStop();
        const uint64_t holds = writer->FileLockHolds();
        writer_.reset();
        EXPECT_EQ(holds, c.holds);
        const std::vector<std::string> lines = Lines();
        for (int i = 0; i < c.messages; ++i) {
            EXPECT_EQ(lines[before + i], " | m" + std::to_string(i));
        }
    }
    EXPECT_EQ(factory_.CachedBlocks(), factory_.AllocatedBlocks());
}

TEST_F(LoggingThreadTest, StopWritesEverythingQueuedAndThenRefuses) {
    Make(LoggingThreadSettings{7, 1000, kLongTimerMs});
    Start();
    // The writer wakes at the first message and then waits for the threshold or the long timer.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Submit("pending " + std::to_string(i)), 0);
    }
    LoggingThread* writer = writer_.get();
    writer->RequestStop();
    EXPECT_EQ(Submit("too late"), -1);
    writer_.reset();  // joins: everything queued is in the file now

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(lines[i], " | pending " + std::to_string(i));
    }
    EXPECT_EQ(queue_->Count(), 0u);
    EXPECT_EQ(factory_.CachedBlocks(), factory_.AllocatedBlocks());
}

// Producers push, and drop and mark at the bound, while the writer is stopped under them; the ring
// is smaller than the bound, so the slow path is used too. Every block the queue accepted is
// written once, in each producer's order, later ones are refused, and every block is back in the
// factory.
TEST_F(LoggingThreadTest, StopWhilePushingWritesEveryAcceptedBlockOnce) {
    Make(LoggingThreadSettings{50, 20, kLongTimerMs}, false, MessageQueue::kMinRingCells);
    Start();
    constexpr int kProducers = 8;
    std::atomic<int> accepted{0};
    std::vector<int> counts(kProducers, 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 0;;) {
                LoggingBlock* block = factory_.GetLoggingBlock();
                if (block == nullptr) {
                    queue_->MarkNewestOverflow();
                    std::this_thread::yield();
                    continue;
                }
                snprintf(block->text, sizeof block->text, "p%d %d", p, n);
                block->textOffset = 0;
                if (Submit(block) != 0) {
                    return;
                }
                counts[static_cast<size_t>(p)] = ++n;
                accepted.fetch_add(1);
            }
        });
    }
    const bool enough = WaitUntil([&] { return accepted.load() >= 20000; });
    // The producers go on until the closed queue refuses them; the writer is joined after them.
    writer_->RequestStop();
    for (std::thread& producer : producers) {
        producer.join();
    }
    Stop();
    ASSERT_TRUE(enough);
    std::vector<int> next(kProducers, 0);
    for (const std::string& line : Lines()) {
        if (line == " | " + kOverflow) {
            continue;
        }
        int p = -1;
        int n = -1;
        ASSERT_EQ(sscanf(line.c_str(), " | p%d %d", &p, &n), 2) << line;
        ASSERT_TRUE(p >= 0 && p < kProducers) << line;
        ASSERT_EQ(n, next[static_cast<size_t>(p)]) << line;
        ++next[static_cast<size_t>(p)];
    }
    EXPECT_EQ(next, counts);
    EXPECT_EQ(factory_.CachedBlocks(), factory_.AllocatedBlocks());
}

TEST_F(LoggingThreadTest, LineTextsForOffsetsTimesAndOverflow) {
    Make(LoggingThreadSettings{50, 1000, kLongTimerMs});
    const std::string unterminated(kLoggingBlockTextSize, 'y');
    // The text "abctext" at the start of an array of 'y', or only 'y' (no NUL at all).
    struct Case {
        int32_t offset;
        bool terminated;
        std::string expected;
    } offsets[] = {
        {0, true, " | abctext"},
        {3, true, " | text"},
        {-1, true, " | "},
        {static_cast<int32_t>(kLoggingBlockTextSize), true, " | "},
        {0, false, " | " + unterminated},
        {510, false, " | yyyyyy"},
    };
    for (const Case& c : offsets) {
        LoggingBlock* block = factory_.GetLoggingBlock();
        memset(block->text, 'y', kLoggingBlockTextSize);
        if (c.terminated) {
            memcpy(block->text, "abctext", 8);
        }
        block->textOffset = c.offset;
        block->timestamp = kem::NoTime;
        ASSERT_EQ(Submit(block), 0);
    }
    // A time the calendar cannot break down still gets its message written, with no time text.
    ASSERT_EQ(Submit("far future", kem::AbsTime{0, INT64_MAX}), 0);
    // A marked block: its line, then the overflow line with the same time text.
    const kem::AbsTime time = kem::osdep::AbsTimeFromUnixTime(1700000000, 250000000);
    ASSERT_EQ(Submit("marked", time), 0);
    queue_->MarkNewestOverflow();
    ASSERT_EQ(Submit("after", time), 0);
    Start();
    Stop();

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i], offsets[i].expected) << offsets[i].offset;
    }
    EXPECT_EQ(lines[6], " | far future");
    const std::string timeText = lines[7].substr(0, lines[7].find(" | "));
    EXPECT_FALSE(timeText.empty());
    EXPECT_EQ(lines[7], timeText + " | marked");
    EXPECT_EQ(lines[8], timeText + " | " + kOverflow);
    EXPECT_EQ(lines[9], timeText + " | after");
}

TEST_F(LoggingThreadTest, PendingOverflowFollowsTheLastWrittenMessage) {
    Make(LoggingThreadSettings{50, 1, kLongTimerMs});
    Start();
    const kem::AbsTime first = kem::osdep::AbsTimeFromUnixTime(1700000000, 0);
    const kem::AbsTime second = kem::osdep::AbsTimeFromUnixTime(1700003600, 0);

    // Dropped before anything was written: no time to show.
    queue_->MarkNewestOverflow();
    ASSERT_EQ(Submit("one", first), 0);
    ASSERT_TRUE(WaitForLines(2));
    // Dropped while the queue was empty: after "one", with its time.
    queue_->MarkNewestOverflow();
    ASSERT_EQ(Submit("two", second), 0);
    ASSERT_TRUE(WaitForLines(4));
    // Dropped and then stopped with nothing queued: still written.
    queue_->MarkNewestOverflow();
    Stop();

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string t1 = lines[1].substr(0, lines[1].find(" | "));
    const std::string t2 = lines[3].substr(0, lines[3].find(" | "));
    EXPECT_FALSE(t1.empty());
    EXPECT_NE(t1, t2);
    EXPECT_EQ(lines[0], " | " + kOverflow);
    EXPECT_EQ(lines[1], t1 + " | one");
    EXPECT_EQ(lines[2], t1 + " | " + kOverflow);
    EXPECT_EQ(lines[3], t2 + " | two");
    EXPECT_EQ(lines[4], t2 + " | " + kOverflow);
}

// The descriptor of the named mutex's lock file, found through /proc.
int LockFileDescriptor(const std::string& sharedDir) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return -1;
    }
    exe[n] = '\0';
    const std::string lockPath =
        sharedDir + "/mutex/" + std::filesystem::path(exe).filename().string() + "_logwell";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == lockPath) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// Takes the lock file's flock through a descriptor of its own, as another process would.
int HoldLockFile(int lockFd) {
    const int fd = open(("/proc/self/fd/" + std::to_string(lockFd)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(LoggingThreadTest, KeepsTheLinesQueuedWhileTheFileLockCannotBeTaken) {
    // Another process holds the lock, or the lock file's descriptor is one on which flock fails.
    for (const bool heldElsewhere : {true, false}) {
        SCOPED_TRACE(heldElsewhere ? "held by another process" : "flock fails");
        Make(LoggingThreadSettings{50, 1, kLongTimerMs});
        const size_t before = Lines().size();
        const int lockFd = LockFileDescriptor(root_ + "/shared");
        ASSERT_GE(lockFd, 0);
        const int saved = dup(lockFd);
        int holder = -1;
        if (heldElsewhere) {
            holder = HoldLockFile(lockFd);
            ASSERT_GE(holder, 0);
        } else {
            const int unusable = open("/", O_PATH | O_CLOEXEC);
            ASSERT_GE(unusable, 0);
            ASSERT_EQ(dup2(unusable, lockFd), lockFd);
            close(unusable);
        }
        Start();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Submit("held " + std::to_string(i)), 0);
        }
        // The writer tries and goes on trying; nothing is dropped or counted meanwhile.
        ASSERT_TRUE(WaitUntil([&] { return writer_->FileLockMisses() >= 2; }));
        EXPECT_EQ(file_->LostWrites(), 0);
        EXPECT_EQ(factory_.AllocatedBlocks() - factory_.CachedBlocks(), 3u);

        if (heldElsewhere) {
            close(holder);
        } else {
            ASSERT_EQ(dup2(saved, lockFd), lockFd);
        }
        close(saved);
        ASSERT_EQ(Submit("after"), 0);
        ASSERT_TRUE(WaitForLines(before + 4));
        Stop();
        const std::vector<std::string> lines = Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()),
                  (std::vector<std::string>{" | held 0", " | held 1", " | held 2", " | after"}));
        EXPECT_EQ(file_->LostWrites(), 0);
        EXPECT_EQ(factory_.CachedBlocks(), factory_.AllocatedBlocks());
    }
}

TEST_F(LoggingThreadTest, AStopWithoutTheFileLockGivesUpWhatIsQueuedAndCountsIt) {
    Make(LoggingThreadSettings{50, 1, kLongTimerMs});
    const int holder = HoldLockFile(LockFileDescriptor(root_ + "/shared"));
    ASSERT_GE(holder, 0);
    Start();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Submit("given up " + std::to_string(i)), 0);
    }
    queue_->MarkNewestOverflow();
    // A flush waiting behind them.
    FlushToken* token = FlushToken::Make();
    StatusRecord status{0, nullptr, nullptr};
    writer_->EnqueueBlock(token, &status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(WaitUntil([&] { return writer_->FileLockMisses() >= 1; }));
    // Returns once the stop's wait for the lock is over.
    Stop();
    // The flush's wait ends, and its token counts as no line.
    EXPECT_TRUE(token->Wait(0));
    token->Leave();
    EXPECT_EQ(file_->LostWrites(), 4);  // three messages and the overflow line of the last
    EXPECT_EQ(factory_.CachedBlocks(), factory_.AllocatedBlocks());
    close(holder);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace logwell
}  // namespace ox
