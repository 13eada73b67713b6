// TimestampText: the log-line timestamp, made by AbsTimeToString and WideToNarrow once per
// displayed second and reused for the rest of the monotonic second it was made in. Two entries are
// kept so that lines from the two sides of a second boundary, which arrive interleaved when several
// client threads log at once, do not make text over and over. One thread per object; no lock.
#include "kem/osdep/TimestampText.h"

#include "kem/osdep/AbsTimeToString.h"
#include "kem/osdep/IConv.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {
constexpr uint32_t kFractionDigits = 3;
}  // namespace

TimestampText::TimestampText()
    : entries_{{false, 0, 0, NarrowString()}, {false, 0, 0, NarrowString()}},
      newest_(0),
      length_(0) {}

const char* TimestampText::Format(const AbsTime& t) {
    if (t == NoTime) {
        length_ = 0;
        return "";
    }
    int64_t second = 0;
    const bool known = GetDisplayedSecond(t, kFractionDigits, &second);
    const int64_t period = GetTimeTextPeriod();
    if (known) {
        for (Entry& entry : entries_) {
            if (entry.valid && entry.second == second && entry.period == period) {
                length_ = entry.text.Length();
                return entry.text.CStr();
            }
        }
    }

    // A time without a displayed second goes the same way and raises there.
    AbsTime copy = t;
    WideString wide;
    AbsTimeToString(wide, copy, nullptr, nullptr, kFractionDigits, 1, false, nullptr, 0);
    NarrowString narrow = WideToNarrow(wide);

    const uint32_t slot = 1 - newest_;
    Entry& entry = entries_[slot];
    entry.text.Swap(narrow);
    entry.second = second;
    entry.period = period;
    entry.valid = known;
    newest_ = slot;
    length_ = entry.text.Length();
    return entry.text.CStr();
}

const char* TimestampText::Cached(const AbsTime& t, size_t* length) const noexcept {
    int64_t second = 0;
    if (t == NoTime || !GetDisplayedSecond(t, kFractionDigits, &second)) {
        return nullptr;
    }
    for (const Entry& entry : entries_) {
        if (entry.valid && entry.second == second) {
            *length = entry.text.Length();
            return entry.text.CStr();
        }
    }
    return nullptr;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
