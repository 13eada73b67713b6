// The lost-write count of the trace log: see LostWriteLedger.h.
#include "logwell/LostWriteLedger.h"

namespace ox {
namespace logwell {

namespace {

int64_t AddSaturated(int64_t a, int64_t b) {
    // Comparing with INT64_MAX - b keeps the check itself from overflowing, which is undefined for
    // signed integers.
    if (b > 0 && a > INT64_MAX - b) {
        return INT64_MAX;
    }
    return a + b;
}

int32_t Clamp(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

void LostWriteLedger::Add(int64_t lines) {
    if (lines > 0) {
        lost_ = Clamp(AddSaturated(lost_, lines));
        everLost_ = AddSaturated(everLost_, lines);
    }
}

void LostWriteLedger::LineBuffered() {
    ++buffered_;
    ++sinceBackup_;
}

void LostWriteLedger::NoteBuffered() {
    // Added, not assigned, because an earlier note may still be buffered: with 3 carried and 2
    // newly lost, a failed flush must bring back 5.
    noteCarries_ = Clamp(AddSaturated(noteCarries_, lost_));
    lost_ = 0;
}

void LostWriteLedger::Flushed() {
    buffered_ = 0;
    noteCarries_ = 0;
}

void LostWriteLedger::FlushFailed(int64_t linesReached, bool noteReached) {
    const int64_t reached = linesReached < 0           ? 0
                            : linesReached > buffered_ ? buffered_
                                                       : linesReached;
    const int64_t missing = buffered_ - reached;
    Add(missing);
    if (!noteReached && noteCarries_ > 0) {
        // Counted once already, when they were first lost.
        lost_ = Clamp(AddSaturated(lost_, noteCarries_));
    }
    // The missing lines are in lost_ by now; left here, EmptiedWithoutBackup would count them
    // again. With 10 buffered, 7 reached and 25 since the backup, lost_ grows by 3 and 22 remain.
    sinceBackup_ = sinceBackup_ > missing ? sinceBackup_ - missing : 0;
    // Comes last because it zeroes buffered_ and noteCarries_, which the steps above read.
    Flushed();
}

void LostWriteLedger::EmptiedWithoutBackup() {
    Add(sinceBackup_);
    sinceBackup_ = 0;
}

}  // namespace logwell
}  // namespace ox
