// TimestampText: the timestamp at the head of every trace log line, as narrow text, with the work
// of producing it done once per displayed second. Format(t) gives byte for byte what
//     AbsTime copy = t;
//     AbsTimeToString(wide, copy, nullptr, nullptr, 3, 1, false, nullptr, 0);
//     WideToNarrow(wide)
// gives: the locale's date and time of day in local time, with the second moved on in the last half
// millisecond. The text of the most recent seconds is kept and reused for the rest of the current
// second of the monotonic clock, so a change of the time zone the C library uses, of the locale
// environment or of the process's character set shows within about a second.
//
// One object belongs to one thread at a time (the writer keeps its own); it takes no lock. Format
// raises what AbsTimeToString and WideToNarrow raise (OutOfRange for a time the C library cannot
// break down, InvalidLocale, std::bad_alloc); nothing is cached then.
#ifndef OX_KEM_OSDEP_TIMESTAMPTEXT_H
#define OX_KEM_OSDEP_TIMESTAMPTEXT_H

#include <stdint.h>

#include "kem/StringBase.h"
#include "logwell/AbsTime.h"

namespace ox {
namespace kem {
namespace osdep {

class TimestampText {
  public:
    TimestampText();
    TimestampText(const TimestampText&) = delete;
    TimestampText& operator=(const TimestampText&) = delete;

    // NUL-terminated text of t, valid until the next Format or the object's end. NoTime gives "".
    const char* Format(const AbsTime& t);
    // The text kept for t's displayed second, whatever monotonic second made it, and its length;
    // null when none is kept. Makes nothing: safe in a signal handler while no Format runs.
    const char* Cached(const AbsTime& t, size_t* length) const noexcept;
    // Length in bytes of the text the last Format returned (0 before the first).
    uint32_t Length() const { return length_; }

  private:
    struct Entry {
        bool valid;
        int64_t second;  // displayed second since 1970
        int64_t period;  // monotonic second in which the text was made
        NarrowString text;
    };

    Entry entries_[2];
    uint32_t newest_;
    uint32_t length_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
