// WriteGate: the process-wide gate that every write of a trace log passes. While the process runs
// it is open and costs two atomic operations per write. At the very end of the process (after its
// exit handlers and static destructors), CloseForExit stops new writes and waits (bounded) for the
// ones under way, so that the process never ends in the middle of a write call, which could leave
// a line cut short in the shared file; what a writer still running writes afterwards is dropped
// whole. Any thread may call; nothing raises or allocates.
#ifndef OX_LOGWELL_WRITEGATE_H
#define OX_LOGWELL_WRITEGATE_H

#include <stdint.h>

namespace ox {
namespace logwell {

class WriteGate {
  public:
    // Enters the gate for one write: true while it is open; then Leave must follow.
    static bool Enter() noexcept;
    static void Leave() noexcept;
    // Closes the gate for good and waits up to timeoutMs for writes under way to leave it; false
    // when some are still inside then.
    static bool CloseForExit(uint32_t timeoutMs) noexcept;
    static bool IsClosed() noexcept;
};

// Enters the gate for a scope; Open() tells whether the write may go ahead.
class WriteGatePass {
  public:
    WriteGatePass() noexcept : open_(WriteGate::Enter()) {}
    ~WriteGatePass() {
        if (open_) {
            WriteGate::Leave();
        }
    }
    WriteGatePass(const WriteGatePass&) = delete;
    WriteGatePass& operator=(const WriteGatePass&) = delete;
    bool Open() const { return open_; }

  private:
    bool open_;
};

}  // namespace logwell
}  // namespace ox

#endif
