// FlushToken: a place in the queue that a thread waits for (ILogwell3::Flush). It is queued like a
// block behind everything the thread submitted before; the writer, when it takes it, writes the
// lines it has buffered with the write call and then gives the token back to its owner, which wakes
// the waiting thread. The waiter and the writer each hold the token; the second to let it go frees
// it, so a waiter that timed out may leave while the token is still queued.
//
// Make raises std::bad_alloc; nothing else raises. Any thread may call.
#ifndef OX_LOGWELL_FLUSHTOKEN_H
#define OX_LOGWELL_FLUSHTOKEN_H

#include <stdint.h>

#include <atomic>

#include "kem/osdep/Event.h"
#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

class FlushToken final : public LoggingBlock {
  public:
    // A token held by its waiter and by the queue.
    static FlushToken* Make();
    // True for a token (its owner is the tokens' owner).
    static bool Is(const LoggingBlock* block) noexcept;

    // The waiter: true when the writer reached the token within timeoutMs. Then or afterwards
    // the waiter calls Leave, once.
    bool Wait(uint32_t timeoutMs) { return reached_.Wait(timeoutMs); }
    void Leave() noexcept;

    // Through the owner's ReleaseLoggingBlock: the writer has written everything before the token
    // (or it was taken out of the queue without writing, which ends the wait as well).
    void Reach() noexcept;

  private:
    FlushToken();
    ~FlushToken() override = default;

    kem::osdep::Event reached_;
    std::atomic<int32_t> holders_{2};
};

}  // namespace logwell
}  // namespace ox

#endif
