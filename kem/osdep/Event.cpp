// Event: a condition variable on the monotonic clock and a mutex that guards the two flags. Timed
// waits compute their absolute deadline once, before the first wait, so spurious wake-ups never
// lengthen the total wait and changes of the wall clock do not affect it.
#include "kem/osdep/Event.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

namespace ox {
namespace kem {
namespace osdep {

struct Event::Record {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    bool manualReset;
    bool signalled;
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

timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L + now.tv_nsec;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignalled) : record_(new Record) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&record_->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&record_->mutex, nullptr);
    record_->manualReset = manualReset;
    record_->signalled = initiallySignalled;
}

Event::~Event() {
    pthread_mutex_destroy(&record_->mutex);
    pthread_cond_destroy(&record_->condition);
    delete record_;
}

void Event::Set() {
    MutexGuard guard(record_->mutex);
    record_->signalled = true;
    if (record_->manualReset) {
        pthread_cond_broadcast(&record_->condition);
    } else {
        pthread_cond_signal(&record_->condition);
    }
}

void Event::Reset() {
    MutexGuard guard(record_->mutex);
    record_->signalled = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    if (timeoutMs == 0) {
        MutexGuard guard(record_->mutex);
        const bool signalled = record_->signalled;
        if (!record_->manualReset) {
            record_->signalled = false;
        }
        return signalled;
    }
    if (timeoutMs == kInfinite) {
        MutexGuard guard(record_->mutex);
        while (!record_->signalled) {
            pthread_cond_wait(&record_->condition, &record_->mutex);
        }
        if (!record_->manualReset) {
            record_->signalled = false;
        }
        return true;
    }
    const timespec deadline = DeadlineAfter(timeoutMs);
    MutexGuard guard(record_->mutex);
    bool signalled = record_->signalled;
    while (!signalled) {
        const int result = pthread_cond_timedwait(&record_->condition, &record_->mutex, &deadline);
        signalled = record_->signalled;
        if (result == ETIMEDOUT) {
            break;
        }
    }
    if (!record_->manualReset) {
        record_->signalled = false;
    }
    return signalled;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
