// LogRotation: what happens when the trace log reaches its size limit. The writing path asks its
// rotation after every line (AfterLine) and at the start of every hold of the log's cross-process
// lock (BeginHold); a rotation acts on the log only through RotatingLog, so that another mode can
// stand beside copy-and-truncate without the writing path changing. Both run with the log's lock
// held, by whichever thread holds it; they raise only what the RotatingLog operations raise.
//
// CopyTruncateRotation copies the log into the backup and empties it in place, so the log keeps its
// name and every process keeps writing through the descriptor it has. When the copy fails the log
// is kept up to twice the limit (one retry per hold); beyond that it is emptied without a backup
// and the lines this process wrote since the last complete copy count as lost.
//
// RenameRotation gives the log the backup's name and starts a new log at its path, so a reader
// that follows the log by name can finish the old file before it moves on, and no reader ever sees
// a file shrink. It ends the log with its footer, makes the new log with its header beside it and
// exchanges the two names in one step, so that the path always names a log (see LogExchange.h);
// where the file system cannot exchange names it renames the log to the backup and then creates
// the new log at the path. The other processes learn of it before their next line (see
// RenameToBackup). When the rename fails too (a directory this user may not change) that rotation
// is a copy-and-truncate.
//
// Both keep the configured number of backups: before a new backup is made the older ones move one
// age up (see BackupNames.h).
#ifndef OX_LOGWELL_LOGROTATION_H
#define OX_LOGWELL_LOGROTATION_H

#include <stdint.h>

namespace ox {
namespace logwell {

class LostWriteLedger;

// The log as a rotation sees it. Implemented by TraceLogFile; called with its lock held.
class RotatingLog {
  public:
    virtual int64_t CurrentSize() const = 0;  // bytes in the file and in the buffer
    virtual int64_t SizeLimit() const = 0;
    virtual bool IsOpenForRotation() const = 0;
    // The footer lines (when footers are on), then a flush of everything buffered. False when the
    // flush failed and closed the file.
    virtual bool FinishSection() = 0;
    // Copies the whole log into the backup (never through a link). False on failure.
    virtual bool CopyToBackup() = 0;
    // Cuts the log to nothing, size 0. False on failure.
    virtual bool EmptyLog() = 0;
    // The header lines (when headers are on), opening a new section.
    virtual void StartSection() = 0;
    // Gives the open log the backup's name (after the older backups moved one age up) and tells
    // the other processes of the log, which leave the renamed file before their next line. The open
    // descriptor goes on writing the renamed file. False, with the log where it was, on failure.
    virtual bool RenameToBackup() = 0;
    // Closes the renamed file and opens a new, empty log at the log's path (created as at the
    // first open, never through a link), without a header.
    virtual void OpenNewLog() = 0;
    // With everything flushed: makes a new log beside the log, writes the header into it and
    // exchanges it with the log in one step, then gives the old log the backup's name (after the
    // older backups moved one age up) and tells the other processes, as RenameToBackup does; the
    // log is the new one from then on. False, with the log where and as it was, when any step
    // cannot be done (then nothing was renamed).
    virtual bool ExchangeForNewLog() = 0;
    virtual LostWriteLedger& Ledger() = 0;

  protected:
    ~RotatingLog() = default;
};

class LogRotation {
  public:
    virtual ~LogRotation() = default;

    // At the start of each hold of the log's cross-process lock, after the log was measured.
    virtual void BeginHold() = 0;
    // After each line written: rotates when the log has reached the limit.
    virtual void AfterLine(RotatingLog& log) = 0;
    // Rotates now (also below the limit).
    virtual void Rotate(RotatingLog& log) = 0;
};

class CopyTruncateRotation : public LogRotation {
  public:
    void BeginHold() override { state_ = State::kReady; }
    void AfterLine(RotatingLog& log) override;
    void Rotate(RotatingLog& log) override;

  protected:
    // The rotation once the footer is written and flushed: copy, empty, header.
    void CopyAndEmpty(RotatingLog& log);

  private:
    enum class State { kReady, kCopyFailed, kGaveUp };
    State state_ = State::kReady;  // reset at every hold
};

class RenameRotation : public CopyTruncateRotation {
  public:
    void Rotate(RotatingLog& log) override;
};

}  // namespace logwell
}  // namespace ox

#endif
