// Thread: creation, start-up ordering, signal blocking and joining of the library's threads.
//
// runLock orders the new thread after its creator: Start holds it while it creates the thread and
// stores the identifier, and the new thread takes it before running its body and keeps it until
// the body returns. Signals are blocked in the creating thread around pthread_create, so the new
// thread inherits a full mask and no signal can reach it before it blocks them itself; the
// creator's mask is restored at once. joinLock serialises Join, so pthread_join runs at most once
// per Start.
#include "kem/osdep/Thread.h"

#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>

#include <memory>

#include "kem/exception/Exception.h"
#include "kem/osdep/AtFork.h"
#include "kem/osdep/IsRealTimeKernel.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr size_t kRealTimeStackSize = 0x40000;  // 262144 bytes
constexpr size_t kLongestThreadName = 15;       // the kernel keeps 15 bytes and a NUL
constexpr size_t kNameEndKept = 6;              // bytes kept at each end of a shortened name

// Handed from Start to the new thread, which frees it.
struct StartRecord {
    Thread* thread;
    std::unique_ptr<char[]> name;  // null: keep the inherited name
};

class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&attributes_); }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* Get() { return &attributes_; }

  private:
    pthread_attr_t attributes_;
};

// Blocks every signal in the calling thread for a scope, then restores its previous mask.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// Sets the stack to hold stackSize usable bytes on top of the guard area; 0 keeps the default,
// except on a real-time kernel, whose threads get a fixed stack. Raises PosixError when the
// C library refuses the size.
void SetStackSize(pthread_attr_t* attributes, uint32_t stackSize) {
    if (stackSize == 0) {
        if (IsRealTimeKernel()) {
            pthread_attr_setstacksize(attributes, kRealTimeStackSize);
        }
        return;
    }
    size_t guardSize = 0;
    if (pthread_attr_getguardsize(attributes, &guardSize) != 0 ||
        guardSize > SIZE_MAX - stackSize) {
        guardSize = 0;
    }
    const int result = pthread_attr_setstacksize(attributes, stackSize + guardSize);
    if (result != 0) {
        OX_RAISE(PosixError(result));
    }
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() = default;

void Thread::Start(const char* name, uint32_t stackSize) {
    CriticalSectionLock running(runLock_);
    ThreadAttributes attributes;
    SetStackSize(attributes.Get(), stackSize);

    std::unique_ptr<StartRecord> record(new StartRecord{this, nullptr});
    if (name != nullptr) {
        const size_t size = strlen(name) + 1;
        record->name.reset(new char[size]);
        memcpy(record->name.get(), name, size);
    }

    pthread_t created;
    int result;
    {
        AllSignalsBlocked blocked;
        result = pthread_create(&created, attributes.Get(), &Thread::Entry, record.get());
    }
    if (result != 0) {
        OX_RAISE(PosixError(result));
    }
    record.release();  // the new thread frees it
    startGeneration_.store(ForkGeneration(), std::memory_order_relaxed);
    thread_.store(created, std::memory_order_release);
    // Only a thread that was started successfully is joinable again; a failed Start leaves the
    // state of the previous thread as it was.
    CriticalSectionLock joining(joinLock_);
    joined_ = false;
}

void* Thread::Entry(void* startRecord) {
    Thread* thread;
    {
        std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(startRecord));
        if (record->name != nullptr) {
            SetThreadName(record->name.get());
        }
        thread = record->thread;
    }
    CriticalSectionLock running(thread->runLock_);  // waits until Start has returned
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    const int32_t result = thread->Run();
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

void Thread::Join() {
    const pthread_t thread = thread_.load(std::memory_order_acquire);
    // Checked before joinLock is taken: a body that joins itself must not wait behind another
    // thread's Join, which is waiting for this very body to end.
    if (thread == 0 || pthread_equal(thread, pthread_self()) != 0) {
        return;
    }
    if (startGeneration_.load(std::memory_order_relaxed) != ForkGeneration()) {
        // Started before a fork: only the parent has the thread, and joining it here would wait
        // forever.
        return;
    }
    CriticalSectionLock joining(joinLock_);
    if (!joined_) {
        pthread_join(thread, nullptr);
        joined_ = true;
    }
}

void Thread::SetThreadName(const char* name) {
    if (name == nullptr) {
        return;
    }
    char shortName[kLongestThreadName + 1];
    const size_t length = strlen(name);
    size_t used = length;
    if (length > kLongestThreadName) {
        memcpy(shortName, name, kNameEndKept);
        memcpy(shortName + kNameEndKept, "...", 3);
        memcpy(shortName + kNameEndKept + 3, name + length - kNameEndKept, kNameEndKept);
        used = kLongestThreadName;
    } else {
        memcpy(shortName, name, length);
    }
    shortName[used] = '\0';
    for (size_t i = 0; i < used; ++i) {
        if (shortName[i] == ' ') {
            shortName[i] = '_';
        }
    }
    prctl(PR_SET_NAME, shortName, 0, 0, 0);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
