// Event: an atomic signal flag, a count of threads blocked on the condition variable, and the
// mutex the condition variable needs. Set stores the flag and takes the mutex only when the count
// says a thread is blocked: a blocking waiter raises the count before it looks at the flag, and the
// setter stores the flag before it looks at the count (both sequentially consistent), so either the
// waiter sees the flag or the setter sees the waiter, and the setter then broadcasts under the
// mutex the waiter holds until it is inside the wait. Timed waits compute their absolute deadline
// once, before the first wait, so spurious wake-ups never lengthen the total wait and changes of
// the wall clock do not affect it.
#include "kem/osdep/Event.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

#include "kem/osdep/MonotonicClock.h"

namespace ox {
namespace kem {
namespace osdep {

struct Event::Record {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    bool manualReset;
    std::atomic<bool> signalled;
    std::atomic<uint32_t> blocked{0};  // threads inside the blocking part of a wait
};

namespace {

class MutexGuard {
  public:
    explicit MutexGuard(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  private:
    pthread_mutex_t& mutex_;
};

constexpr int64_t kNanosecondsPerSecond = 1000000000;

timespec DeadlineAfter(uint32_t timeoutMs) {
    const int64_t deadline = MonotonicNanoseconds() + static_cast<int64_t>(timeoutMs) * 1000000;
    timespec result;
    result.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
    result.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
    return result;
}

// Counts the calling thread as blocked for a scope.
class BlockedWaiter {
  public:
    explicit BlockedWaiter(std::atomic<uint32_t>& count) : count_(count) { count_.fetch_add(1); }
    ~BlockedWaiter() { count_.fetch_sub(1); }
    BlockedWaiter(const BlockedWaiter&) = delete;
    BlockedWaiter& operator=(const BlockedWaiter&) = delete;

  private:
    std::atomic<uint32_t>& count_;
};

}  // namespace

Event::Event(bool manualReset, bool initiallySignalled) : record_(new Record) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&record_->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&record_->mutex, nullptr);
    record_->manualReset = manualReset;
    record_->signalled.store(initiallySignalled);
}

Event::~Event() {
    pthread_mutex_destroy(&record_->mutex);
    pthread_cond_destroy(&record_->condition);
    delete record_;
}

void Event::Set() {
    record_->signalled.store(true);
    if (record_->blocked.load() == 0) {
        return;
    }
    MutexGuard guard(record_->mutex);
    if (record_->manualReset) {
        pthread_cond_broadcast(&record_->condition);
    } else {
        pthread_cond_signal(&record_->condition);
    }
}

void Event::Reset() {
    record_->signalled.store(false);
}

// True when signalled; an automatic-reset event is cleared by the successful look.
bool Event::TakeSignal() {
    if (record_->manualReset) {
        return record_->signalled.load();
    }
    // Reading first keeps an unsignalled poll from writing the shared flag.
    return record_->signalled.load() && record_->signalled.exchange(false);
}

bool Event::Wait(uint32_t timeoutMs) {
    if (TakeSignal()) {
        return true;
    }
    if (timeoutMs == 0) {
        return false;
    }
    if (timeoutMs == kInfinite) {
        MutexGuard guard(record_->mutex);
        BlockedWaiter counted(record_->blocked);
        while (!TakeSignal()) {
            pthread_cond_wait(&record_->condition, &record_->mutex);
        }
        return true;
    }
    const timespec deadline = DeadlineAfter(timeoutMs);
    MutexGuard guard(record_->mutex);
    BlockedWaiter counted(record_->blocked);
    for (;;) {
        if (TakeSignal()) {
            return true;
        }
        if (pthread_cond_timedwait(&record_->condition, &record_->mutex, &deadline) == ETIMEDOUT) {
            return TakeSignal();
        }
    }
}

bool Event::WaitPolling(uint32_t timeoutMs, uint32_t spinUs, uint32_t pollMs, uint32_t stepUs) {
    const int64_t start = MonotonicNanoseconds();
    const int64_t limit =
        timeoutMs == kInfinite ? INT64_MAX : static_cast<int64_t>(timeoutMs) * 1000000;
    const int64_t spinLimit = static_cast<int64_t>(spinUs) * 1000;
    const int64_t pollLimit = static_cast<int64_t>(pollMs) * 1000000;
    for (;;) {
        if (TakeSignal()) {
            return true;
        }
        const int64_t elapsed = MonotonicNanoseconds() - start;
        if (elapsed >= limit) {
            return false;
        }
        if (elapsed < spinLimit) {
            CpuRelax();
            continue;
        }
        if (elapsed >= pollLimit) {
            if (limit == INT64_MAX) {
                return Wait(kInfinite);
            }
            // Whole milliseconds left, rounded up so that the wait is never cut short.
            return Wait(static_cast<uint32_t>((limit - elapsed + 999999) / 1000000));
        }
        const int64_t left = limit - elapsed;
        const int64_t stepNs = static_cast<int64_t>(stepUs) * 1000;
        SleepMicroseconds((stepNs < left ? stepNs : left) / 1000 + 1);
    }
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
