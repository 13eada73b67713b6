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

    int64_t size = 0;
    int64_t limit = 100;
    bool open = true;
    bool flushes = true;
    bool copies = true;
    bool empties = true;
    bool renames = true;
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

TEST(RenameRotationTest, RenamesFirstSoThatTheFooterAndBufferedLinesEndInTheBackup) {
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
    // Rename, finish the renamed file, open the new log, header.
    EXPECT_EQ(log.steps, "RFOS");
    EXPECT_EQ(log.size, 0);
    // The renamed file keeps every line: a later truncate elsewhere costs this process nothing.
    log.ledger.EmptiedWithoutBackup();
    EXPECT_EQ(log.ledger.Lost(), 0);

    // A flush that fails in the renamed file still leaves the log at a new file.
    FakeLog failing;
    failing.flushes = false;
    failing.size = 100;
    rotation.Rotate(failing);
    EXPECT_EQ(failing.steps, "RFOS");
}

TEST(RenameRotationTest, FallsBackToCopyAndTruncateWhenTheRenameFails) {
    RenameRotation rotation;
    FakeLog log;
    log.renames = false;
    log.size = 100;
    rotation.AfterLine(log);
    EXPECT_EQ(log.steps, "RFCES");
    EXPECT_EQ(log.size, 0);

    // And keeps that mode's retry rules when the copy fails too.
    FakeLog stuck;
    stuck.renames = false;
    stuck.copies = false;
    stuck.size = 150;
    rotation.BeginHold();
    rotation.AfterLine(stuck);
    rotation.AfterLine(stuck);
    EXPECT_EQ(stuck.steps, "RFCS");
}

}  // namespace
}  // namespace logwell
}  // namespace ox
