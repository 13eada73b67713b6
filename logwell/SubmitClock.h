// SubmitClock: the moment a message is submitted, as ticks of the stamp clock, and the writer's
// conversion of ticks into the wall-clock time that its line shows.
//
// The stamp clock is the processor's time-stamp counter where it is a clock (see
// kem/osdep/ProcessorClock.h), else the monotonic clock in nanoseconds. Stamps order the messages
// of all threads in the file, and they are the time of a record's line: reading one costs a client
// a few nanoseconds and no system call, and only the writer converts.
//
// The conversion keeps anchors: readings of the stamp clock taken together with the real-time and
// monotonic clocks. A stamp becomes the real time of the anchor nearest to it plus the ticks
// between them at the rate measured over the anchors kept (the monotonic clock's rate, so that a
// step of the wall clock does not distort it). The writer takes a new anchor at most every
// kAnchorIntervalNs while it writes, and always before it converts after a pause, so the nearest
// anchor is milliseconds away and a change of the wall clock shows in the lines stamped after the
// next anchor.
//
// Stamps may be read on any thread once InitSubmitClock has run; a StampConverter belongs to one
// thread. Nothing raises.
#ifndef OX_LOGWELL_SUBMITCLOCK_H
#define OX_LOGWELL_SUBMITCLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/ProcessorClock.h"
#include "logwell/AbsTime.h"

namespace ox {
namespace logwell {

namespace detail {
extern std::atomic<bool> stampsFromCounter;
}

// Decides the stamp clock for the process; idempotent, called when an engine starts.
void InitSubmitClock() noexcept;

// True when stamps are the processor's counter.
inline bool StampsFromCounter() noexcept {
    return detail::stampsFromCounter.load(std::memory_order_relaxed);
}

// The stamp clock now.
inline uint64_t SubmitStampNow() noexcept {
    return StampsFromCounter() ? kem::osdep::ReadProcessorCounter()
                               : static_cast<uint64_t>(kem::osdep::MonotonicNanoseconds());
}

class StampConverter {
  public:
    static constexpr int64_t kAnchorIntervalNs = 10 * 1000 * 1000;
    static constexpr size_t kAnchors = 32;

    // Takes a first anchor: until Calibrate, the counter's rate is a guess.
    StampConverter() noexcept;
    // With the counter, measures its rate over about a millisecond (on the thread that converts, so
    // that no client waits for it).
    void Calibrate() noexcept;

    // A new anchor when the latest is at least kAnchorIntervalNs old (or with force).
    void Reanchor(bool force = false) noexcept;

    // The wall-clock time of a stamp.
    kem::AbsTime ToAbsTime(uint64_t stamp) const noexcept;
    // The same as seconds and nanoseconds since 1970.
    void ToUnixTime(uint64_t stamp, int64_t* seconds, int64_t* nanoseconds) const noexcept;

    // Stamp ticks in `ns` nanoseconds (at least 1).
    uint64_t TicksIn(int64_t ns) const noexcept;
    double NanosecondsPerTick() const noexcept { return nsPerTick_; }

  private:
    void Add(const kem::osdep::ClockReading& reading) noexcept;
    const kem::osdep::ClockReading& Nearest(uint64_t stamp) const noexcept;

    bool counter_;
    kem::osdep::ClockReading anchors_[kAnchors];
    size_t count_ = 0;
    size_t newest_ = 0;
    double nsPerTick_ = 1.0;  // the counter's guess: 1 GHz
};

}  // namespace logwell
}  // namespace ox

#endif
