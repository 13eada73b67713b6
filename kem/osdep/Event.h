// Event: a signal that threads wait on with a millisecond time-out, in manual-reset form (stays
// signalled until Reset) or automatic-reset form (one successful wait clears it). Timed waits are
// measured on the monotonic clock from a deadline fixed before the first wait. Memory ordering:
// what a thread wrote before Set is visible to a thread whose Wait returned true because of that
// Set.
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

  private:
    struct Record;
    Record* record_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
