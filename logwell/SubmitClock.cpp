// The stamp clock and its conversion: see SubmitClock.h.
#include "logwell/SubmitClock.h"

#include "kem/osdep/AbsTime.h"

namespace ox {
namespace logwell {

namespace detail {
// False until InitSubmitClock runs, so a stamp read before then is monotonic nanoseconds.
std::atomic<bool> stampsFromCounter{false};
}

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// The first rate is measured over at least this long; later ones over every anchor kept.
constexpr int64_t kCalibrationNs = 1000 * 1000;

}  // namespace

void InitSubmitClock() noexcept {
    // The same answer every time, so a later engine never changes what earlier stamps meant.
    detail::stampsFromCounter.store(kem::osdep::ProcessorCounterIsClock(),
                                    std::memory_order_relaxed);
}

// The choice of clock is copied here once, so InitSubmitClock must have run before a converter is
// made. The anchor added here means that Nearest and Reanchor always have one to work from.
StampConverter::StampConverter() noexcept : counter_(StampsFromCounter()) {
    Add(kem::osdep::ReadClocksTogether(counter_));
}

void StampConverter::Calibrate() noexcept {
    if (!counter_) {
        return;  // ticks are nanoseconds of the monotonic clock
    }
    // A first rate: the counter against the monotonic clock over about a millisecond.
    const kem::osdep::ClockReading first = anchors_[newest_];
    kem::osdep::ClockReading second = first;
    while (second.monotonicNanoseconds - first.monotonicNanoseconds < kCalibrationNs) {
        kem::osdep::CpuRelax();
        second = kem::osdep::ReadClocksTogether(counter_);
    }
    // With a second anchor kept, Add can replace the guessed rate.
    Add(second);
}

// Stores the reading in a ring, over the oldest once all kAnchors slots are full, then measures
// the rate again from the oldest anchor kept to this one.
void StampConverter::Add(const kem::osdep::ClockReading& reading) noexcept {
    newest_ = count_ == 0 ? 0 : (newest_ + 1) % kAnchors;
    anchors_[newest_] = reading;
    if (count_ < kAnchors) {
        ++count_;
    }
    if (!counter_ || count_ < 2) {
        return;
    }
    // Adding kAnchors before subtracting keeps the unsigned index from wrapping. With 2 anchors
    // and newest_ 1 this is slot 0; with all 32 and newest_ 5 it is slot 6, the next to be
    // overwritten.
    const kem::osdep::ClockReading& oldest = anchors_[(newest_ + kAnchors + 1 - count_) % kAnchors];
    const int64_t ns = reading.monotonicNanoseconds - oldest.monotonicNanoseconds;
    const uint64_t ticks = reading.ticks - oldest.ticks;
    // The tick difference is unsigned and would be huge if the counter read lower than before;
    // then, or when no time has passed, the previous rate stays.
    if (ns > 0 && ticks > 0 && reading.ticks > oldest.ticks) {
        nsPerTick_ = static_cast<double>(ns) / static_cast<double>(ticks);
    }
}

void StampConverter::Reanchor(bool force) noexcept {
    const kem::osdep::ClockReading& latest = anchors_[newest_];
    if (!force) {
        const uint64_t now = SubmitStampNow();
        // A clock that reads at or behind the latest anchor also leads to a new one.
        if (now > latest.ticks &&
            static_cast<double>(now - latest.ticks) * nsPerTick_ < kAnchorIntervalNs) {
            return;
        }
    }
    Add(kem::osdep::ReadClocksTogether(counter_));
}

const kem::osdep::ClockReading& StampConverter::Nearest(uint64_t stamp) const noexcept {
    const kem::osdep::ClockReading* best = &anchors_[newest_];
    uint64_t bestDistance = UINT64_MAX;
    for (size_t i = 0; i < count_; ++i) {
        const kem::osdep::ClockReading& anchor = anchors_[i];
        const uint64_t distance =
            stamp >= anchor.ticks ? stamp - anchor.ticks : anchor.ticks - stamp;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &anchor;
        }
    }
    return *best;
}

void StampConverter::ToUnixTime(uint64_t stamp, int64_t* seconds,
                                int64_t* nanoseconds) const noexcept {
    const kem::osdep::ClockReading& anchor = Nearest(stamp);
    // The smaller is taken from the larger and the sign applied afterwards, since a stamp may
    // precede its anchor.
    const double ticks = stamp >= anchor.ticks ? static_cast<double>(stamp - anchor.ticks)
                                               : -static_cast<double>(anchor.ticks - stamp);
    const int64_t offset = static_cast<int64_t>(ticks * nsPerTick_);
    int64_t total = anchor.realNanoseconds + offset;
    int64_t wholeSeconds = anchor.realSeconds + total / kNanosecondsPerSecond;
    // Division truncates toward zero, so a negative total borrows a second: 200000000 with offset
    // -300000000 gives -100000000, which becomes 900000000 in the second before.
    total %= kNanosecondsPerSecond;
    if (total < 0) {
        total += kNanosecondsPerSecond;
        --wholeSeconds;
    }
    *seconds = wholeSeconds;
    *nanoseconds = total;
}

kem::AbsTime StampConverter::ToAbsTime(uint64_t stamp) const noexcept {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    ToUnixTime(stamp, &seconds, &nanoseconds);
    return kem::osdep::AbsTimeFromUnixTime(seconds, nanoseconds);
}

uint64_t StampConverter::TicksIn(int64_t ns) const noexcept {
    const double ticks = static_cast<double>(ns) / nsPerTick_;
    // At 0.5 ns per tick, 10 ns is 20 ticks; zero or negative ns gives 1.
    return ticks < 1.0 ? 1 : static_cast<uint64_t>(ticks);
}

}  // namespace logwell
}  // namespace ox
