// Event: a signal that threads wait on with a millisecond time-out, in manual-reset form (stays
// signalled until Reset) or automatic-reset form (one successful wait clears it). Timed waits are
// measured on the monotonic clock from a deadline fixed before the first wait. Set makes no system
// call while no thread is blocked in a wait, so a waiter that polls (WaitPolling) costs the setter
// nothing. Memory ordering: what a thread wrote before Set is visible to a thread whose wait
// returned true because of that Set; Set, Reset and the look at the signal in a wait are
// sequentially consistent with the caller's other sequentially consistent atomic operations, so
// "Reset, then look at shared state, then wait" cannot miss a "change state, then Set".
#ifndef OX_KEM_OSDEP_EVENT_H
#define OX_KEM_OSDEP_EVENT_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

class Event {
  public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    Event(bool manualReset, bool initiallySignalled);  // std::bad_alloc when memory runs out
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // 0 polls, kInfinite waits without limit; true when signalled, false when the time ran out.
    bool Wait(uint32_t timeoutMs);
    // Wait(timeoutMs), except that it does not block at first, so that a Set meanwhile finds no
    // blocked waiter: for its first spinUs it looks at the signal in a busy loop (a Set is noticed
    // at once, and the waiting thread keeps its processor), then until pollMs between sleeps of
    // about stepUs (a Set is noticed within one sleep); after pollMs it blocks for the rest of the
    // time-out.
    bool WaitPolling(uint32_t timeoutMs, uint32_t spinUs, uint32_t pollMs, uint32_t stepUs);

  private:
    struct Record;
    bool TakeSignal();
    Record* record_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
