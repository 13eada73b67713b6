// Tests of copy-and-truncate rotation and rotation by rename against a log held in memory: when
// they rotate, in which order they act on the log, what a failed copy, truncate or rename does, and
// what is counted lost.
#include "logwell/LogRotation.h"

#include <string>

#include <gtest/gtest.h>

#include "logwell/LostWriteLedger.h"

namespace ox {
namespace logwell {
namespace {

// Records each step a rotation takes.
class FakeLog : public RotatingLog {
  public:
    int64_t CurrentSize() const override { return size; }
    int64_t SizeLimit() const override { return limit; }
    bool IsOpenForRotation() const override { return open; }
    bool FinishSection() override {
        steps += "F";
        return flushes;
    }
    bool CopyToBackup() override {
        steps += "C";
        return copies;
    }
    bool EmptyLog() override {
        steps += "E";
        if (empties) {
            size = 0;
        }
        return empties;
    }
    void StartSection() override { steps += "S"; }
    LostWriteLedger& Ledger() override { return ledger; }
    bool RenameToBackup() override {
        steps += "R";
        return renames;
    }
    void OpenNewLog() override {
        steps += "O";
        size = 0;
    }
    bool ExchangeForNewLog() override {
        steps += "X";
        if (exchanges) {
            size = 0;
        }
        return exchanges;
    }

    int64_t size = 0;
    int64_t limit = 100;
    bool open = true;
    bool flushes = true;
    bool copies = true;
    bool empties = true;
    bool renames = true;
    bool exchanges = true;
    std::string steps;
    LostWriteLedger ledger;
};

TEST(CopyTruncateRotationTest, RotatesAtTheLimitAndOnlyThere) {
    CopyTruncateRotation rotation;
    FakeLog log;
    log.size = 99;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "");
    log.size = 100;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCES");
    EXPECT_EQ(log.size, 0);

    FakeLog closed;
    closed.open = false;
    closed.size = 500;
    rotation.AfterLine(closed);
    EXPECT_EQ(closed.steps, "");
}

TEST(CopyTruncateRotationTest, AFailedCopyKeepsTheLogUpToTwiceTheLimitWithOneTryPerHold) {
    CopyTruncateRotation rotation;
    FakeLog log;
    log.copies = false;
    for (int i = 0; i < 3; ++i) {
        log.ledger.LineBuffered();
    }
    log.ledger.Flushed();
    log.size = 150;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCS");
    rotation.AfterLine(log);  // same hold: no second try below twice the limit
    EXPECT_EQ(log.steps, "FCS");
    rotation.BeginHold();
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCSFCS");
    log.size = 200;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCSFCSFCES");
    EXPECT_EQ(log.ledger.Lost(), 3);
}

TEST(CopyTruncateRotationTest, GivesUpForTheHoldWhenTheLogCannotBeEmptiedOrFlushed) {
    CopyTruncateRotation rotation;
    FakeLog log;
    log.empties = false;
    log.size = 100;
    rotation.AfterLine(log);
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCES");
    rotation.BeginHold();
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "FCESFCES");

    FakeLog failing;
    failing.flushes = false;
    failing.size = 100;
    rotation.Rotate(failing);
    EXPECT_EQ(failing.steps, "F");
}

TEST(RenameRotationTest, EndsTheLogThenExchangesItForANewOne) {
    RenameRotation rotation;
    FakeLog log;
    log.size = 99;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "");
    for (int i = 0; i < 3; ++i) {
        log.ledger.LineBuffered();
    }
    log.size = 100;
    rotation.AfterLine(log);
    // Footer and buffered lines into the log, then the new log (with its header) in its place.
    EXPECT_EQ(log.steps, "FX");
    EXPECT_EQ(log.size, 0);
    // The renamed file keeps every line: a later truncate elsewhere costs this process nothing.
    log.ledger.EmptiedWithoutBackup();
    EXPECT_EQ(log.ledger.Lost(), 0);

    // A flush that fails closes the file and renames nothing: the next write reopens the log and
    // rotates it then.
    FakeLog failing;
    failing.flushes = false;
    failing.size = 100;
    rotation.Rotate(failing);
    EXPECT_EQ(failing.steps, "F");
}

TEST(RenameRotationTest, FallsBackToRenameThenNewLogAndThenToCopyAndTruncate) {
    struct Row {
        bool exchanges;
        bool renames;
        const char* steps;
    };
    const Row rows[] = {
        // The file system cannot exchange names: rename, open the new log, header.
        {false, true, "FXROS"},
        // Nor rename: copy and truncate, whose footer is written already.
        {false, false, "FXRCES"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.steps);
        RenameRotation rotation;
        FakeLog log;
        log.exchanges = row.exchanges;
        log.renames = row.renames;
        log.size = 100;
        rotation.AfterLine(log);
        EXPECT_EQ(log.steps, row.steps);
        EXPECT_EQ(log.size, 0);
    }

    // And keeps copy-and-truncate's retry rules when the copy fails too.
    RenameRotation rotation;
    FakeLog stuck;
    stuck.exchanges = false;
    stuck.renames = false;
    stuck.copies = false;
    stuck.size = 150;
    rotation.BeginHold();
    rotation.AfterLine(stuck);
    rotation.AfterLine(stuck);
    EXPECT_EQ(stuck.steps, "FXRCS");
}

}  // namespace
}  // namespace logwell
}  // namespace ox
