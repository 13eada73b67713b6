// LostWriteLedger: the count of log lines this process could not put into the trace log, kept true
// across buffering, failed flushes, header notes and rotation. Lines count as lost when they are
// refused outright, when a flush fails before they reached the file whole, and when the log is
// emptied before they were copied to the backup. The count is reported (and cleared) by the note of
// the next header; should that note itself fail to reach the file, its count is lost again. A
// plain value: its owner guards it; nothing raises.
#ifndef OX_LOGWELL_LOSTWRITELEDGER_H
#define OX_LOGWELL_LOSTWRITELEDGER_H

#include <stdint.h>

namespace ox {
namespace logwell {

class LostWriteLedger {
  public:
    // Lines lost and not yet carried by a note; saturates at INT32_MAX.
    int32_t Lost() const { return lost_; }
    // Adds lines given up (nothing for a count of 0 or less).
    void Add(int64_t lines);

    // A line was buffered for the file.
    void LineBuffered();
    // A header note carrying Lost() was buffered: the count travels with it from now on.
    void NoteBuffered();
    // The count is dropped without a note (headers are off).
    void DropLost() { lost_ = 0; }

    // Everything buffered reached the file.
    void Flushed();
    // A flush failed: of the buffered lines only the first linesReached are in the file whole, and
    // the pending note is there only when noteReached. The others count as lost.
    void FlushFailed(int64_t linesReached, bool noteReached);

    // The log was copied to the backup whole: what it held is kept.
    void BackupComplete() { sinceBackup_ = 0; }
    // This process emptied the log without a backup: its lines since the last copy are lost.
    void EmptiedWithoutBackup();
    // Another process emptied the log (it had copied or counted our lines by then).
    void EmptiedElsewhere() { sinceBackup_ = 0; }

    // Forgets everything (a child of fork starts its own ledger).
    void Reset() { *this = LostWriteLedger(); }

    int64_t Buffered() const { return buffered_; }
    // Lines lost since the ledger began, each counted once (a note that is lost again does not
    // count its lines twice); saturates at INT64_MAX.
    int64_t EverLost() const { return everLost_; }

  private:
    int32_t lost_ = 0;
    int64_t buffered_ = 0;     // lines buffered since the last successful flush
    int32_t noteCarries_ = 0;  // count carried by a buffered note not yet flushed
    int64_t sinceBackup_ = 0;  // lines written since the last complete copy to the backup
    int64_t everLost_ = 0;
};

}  // namespace logwell
}  // namespace ox

#endif
