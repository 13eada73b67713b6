// IsoTimestampText: a time as ISO 8601 local time with microseconds and the offset from UTC, as
// the log's ISO and JSON lines show it: "2026-12-25T19:43:49.123456+01:00". Where the local time
// is UTC itself (the time zone calls it "UTC", as TZ=UTC and the zone files' UTC do) the offset is
// "Z": "2026-12-25T18:43:49.123456Z". An offset that is not a whole number of minutes (local mean
// times before the zones were set up) is written with its seconds, "+00:09:21".
//
// The microseconds are the fraction rounded to six digits; one that rounds up to a whole second
// moves the second on, as the classic line's time does. Local time is what localtime_r gives, in
// the time zone the C library has set up (TZ, read by tzset). The text of the date, the time of day
// and the offset is made once per displayed second and reused for the rest of the current second
// of the monotonic clock, so a new time zone shows within about a second.
//
// One object belongs to one thread at a time (the writer keeps its own); it takes no lock,
// allocates nothing and raises nothing.
#ifndef OX_KEM_OSDEP_ISOTIMESTAMPTEXT_H
#define OX_KEM_OSDEP_ISOTIMESTAMPTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/AbsTime.h"

namespace ox {
namespace kem {
namespace osdep {

class IsoTimestampText {
  public:
    // Longest text Format writes (a year of up to 11 characters, the offset with seconds).
    static constexpr size_t kMaxLength = 48;

    IsoTimestampText();
    IsoTimestampText(const IsoTimestampText&) = delete;
    IsoTimestampText& operator=(const IsoTimestampText&) = delete;

    // Writes the text of t to out, which has room for kMaxLength bytes, without a terminator, and
    // returns its length: 0 for NoTime and for a time the C library cannot break down.
    size_t Format(const AbsTime& t, char* out) noexcept;

  private:
    struct Entry {
        bool valid;
        int64_t second;  // displayed second since 1970
        int64_t period;  // monotonic second in which the text was made
        uint8_t dateTimeLength;
        uint8_t offsetLength;
        char dateTime[32];  // "2026-12-25T19:43:49"
        char offset[12];    // "+01:00", "Z"
    };

    bool Make(int64_t second, Entry& entry) noexcept;

    Entry entries_[2];
    uint32_t newest_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
