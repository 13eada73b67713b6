// Thread: base class of the library's background threads. A subclass supplies Run; Start creates
// the POSIX thread with a name and a stack size, and the body begins only after Start has
// returned, with every signal blocked, so signals sent to the process go to the client's threads.
// Start and Join may be called from any thread; Start raises PosixError when the thread cannot be
// created and std::bad_alloc when memory runs out. The object must outlive its thread: a subclass
// joins in its own destructor, since the base destructor neither stops nor joins.
#ifndef OX_KEM_OSDEP_THREAD_H
#define OX_KEM_OSDEP_THREAD_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "kem/osdep/CriticalSection.h"

namespace ox {
namespace kem {
namespace osdep {

class Thread {
  public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body; its result becomes the thread's exit value, which nothing reads.
    virtual int32_t Run() = 0;

    // name: NUL-terminated, or null to keep the name inherited from the creating thread.
    // stackSize: usable bytes of stack (the guard area comes on top), or 0 for the default, which
    // is 262144 bytes on a real-time kernel. A second Start waits until the previous body has
    // returned; a joined Thread may be started again.
    void Start(const char* name, uint32_t stackSize);
    // Waits until the thread has ended; at most one caller per Start waits in pthread_join, later
    // calls return at once. Returns at once when called from the thread itself, when no thread
    // was ever started, and in the child of a fork, where the thread does not exist.
    void Join();

    // Names the calling thread: names over 15 bytes become their first 6 bytes, "..." and their
    // last 6 bytes, and spaces become '_'.
    static void SetThreadName(const char* name);

    // The thread's identifier; 0 until a Start succeeds.
    pthread_t GetThreadId() const { return thread_.load(std::memory_order_acquire); }

  private:
    static void* Entry(void* startRecord);

    std::atomic<pthread_t> thread_{0};          // read by Join without a lock
    std::atomic<uint64_t> startGeneration_{0};  // fork generation of the last start
    bool joined_ = false;
    CriticalSection joinLock_;
    // Held by Start while it creates the thread and by the thread while its body runs.
    CriticalSection runLock_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
