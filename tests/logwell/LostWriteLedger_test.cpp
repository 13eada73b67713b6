// Tests of the lost-write count: what a failed flush, a note and an emptied log cost, and that the
// count saturates instead of wrapping.
#include "logwell/LostWriteLedger.h"

#include <stdint.h>

#include <gtest/gtest.h>

namespace ox {
namespace logwell {
namespace {

LostWriteLedger Buffered(int lines) {
    LostWriteLedger ledger;
    for (int i = 0; i < lines; ++i) {
        ledger.LineBuffered();
    }
    return ledger;
}

TEST(LostWriteLedgerTest, AFailedFlushCountsOnlyTheLinesThatDidNotReachTheFile) {
    struct Case {
        int64_t reached;
        int32_t lost;
    };
    for (const Case c : {Case{0, 10}, Case{4, 6}, Case{10, 0}, Case{-3, 10}, Case{99, 0}}) {
        LostWriteLedger ledger = Buffered(10);
        ledger.FlushFailed(c.reached, true);
        EXPECT_EQ(ledger.Lost(), c.lost) << c.reached;
        EXPECT_EQ(ledger.Buffered(), 0);
        // Nothing is counted twice by the next flush.
        ledger.Flushed();
        EXPECT_EQ(ledger.Lost(), c.lost);
    }
}

TEST(LostWriteLedgerTest, ANoteCarriesTheCountAndLosesItAgainOnlyWhenItFails) {
    for (const bool noteReached : {true, false}) {
        LostWriteLedger ledger;
        ledger.Add(7);
        ledger.NoteBuffered();
        EXPECT_EQ(ledger.Lost(), 0);
        ledger.LineBuffered();
        ledger.FlushFailed(1, noteReached);
        EXPECT_EQ(ledger.Lost(), noteReached ? 0 : 7);
    }
    LostWriteLedger flushed;
    flushed.Add(7);
    flushed.NoteBuffered();
    flushed.Flushed();
    flushed.FlushFailed(0, false);
    EXPECT_EQ(flushed.Lost(), 0);
}

TEST(LostWriteLedgerTest, EmptyingWithoutABackupLosesTheLinesSinceTheLastCopy) {
    LostWriteLedger ledger = Buffered(3);
    ledger.Flushed();
    ledger.BackupComplete();
    ledger.LineBuffered();
    ledger.LineBuffered();
    // One of the two never reached the file: it is counted once, not again when emptied.
    ledger.FlushFailed(1, true);
    ledger.EmptiedWithoutBackup();
    EXPECT_EQ(ledger.Lost(), 2);
    ledger.EmptiedWithoutBackup();
    EXPECT_EQ(ledger.Lost(), 2);

    LostWriteLedger elsewhere = Buffered(4);
    elsewhere.Flushed();
    elsewhere.EmptiedElsewhere();
    elsewhere.EmptiedWithoutBackup();
    EXPECT_EQ(elsewhere.Lost(), 0);
}

TEST(LostWriteLedgerTest, SaturatesAndResets) {
    LostWriteLedger ledger;
    ledger.Add(INT64_MAX);
    ledger.Add(5);
    ledger.Add(-5);
    EXPECT_EQ(ledger.Lost(), INT32_MAX);
    ledger.NoteBuffered();
    ledger.Add(INT32_MAX);
    ledger.FlushFailed(0, false);
    EXPECT_EQ(ledger.Lost(), INT32_MAX);
    ledger.Reset();
    EXPECT_EQ(ledger.Lost(), 0);
}

}  // namespace
}  // namespace logwell
}  // namespace ox
