// Rotation of the trace log: see LogRotation.h.
#include "logwell/LogRotation.h"

#include "logwell/LostWriteLedger.h"

namespace ox {
namespace logwell {

namespace {

// Size up to which a log whose copy to the backup fails is kept.
int64_t TwiceLimit(int64_t maxSize) {
    if (maxSize > INT64_MAX / 2) {
        return INT64_MAX;
    }
    if (maxSize < INT64_MIN / 2) {
        return INT64_MIN;
    }
    return maxSize * 2;
}

}  // namespace

void CopyTruncateRotation::AfterLine(RotatingLog& log) {
    if (log.CurrentSize() < log.SizeLimit()) {
        return;
    }
    switch (state_) {
        case State::kReady:
            Rotate(log);
            break;
        case State::kCopyFailed:
            // One retry per hold, unless the log has reached twice the limit: then it is emptied.
            if (log.CurrentSize() >= TwiceLimit(log.SizeLimit())) {
                Rotate(log);
            }
            break;
        case State::kGaveUp:
            break;
    }
}

void CopyTruncateRotation::Rotate(RotatingLog& log) {
    if (!log.IsOpenForRotation()) {
        return;
    }
    if (!log.FinishSection()) {
        // The flush failed and closed the file; the next write reopens and measures it again.
        return;
    }
    CopyAndEmpty(log);
}

void CopyTruncateRotation::CopyAndEmpty(RotatingLog& log) {
    const bool copied = log.CopyToBackup();
    if (copied) {
        log.Ledger().BackupComplete();
    } else if (log.CurrentSize() < TwiceLimit(log.SizeLimit())) {
        // Keep the log while it is below twice the limit; the next hold tries again. The header
        // opens a new section after the footer just written.
        state_ = State::kCopyFailed;
        log.StartSection();
        return;
    }
    if (!log.EmptyLog()) {
        state_ = State::kGaveUp;
        log.StartSection();
        return;
    }
    if (!copied) {
        // Emptied without a backup: the next note counts this process's lines since the last copy.
        log.Ledger().EmptiedWithoutBackup();
    }
    state_ = State::kReady;
    log.StartSection();
}

void RenameRotation::Rotate(RotatingLog& log) {
    if (!log.IsOpenForRotation()) {
        return;
    }
    // The footer and every buffered line end the log while it still has its name, so the backup
    // holds all this process wrote before the rotation.
    if (!log.FinishSection()) {
        return;
    }
    if (log.ExchangeForNewLog()) {
        log.Ledger().BackupComplete();
        return;
    }
    if (log.RenameToBackup()) {
        log.Ledger().BackupComplete();
        log.OpenNewLog();
        log.StartSection();
        return;
    }
    CopyAndEmpty(log);
}

}  // namespace logwell
}  // namespace ox
