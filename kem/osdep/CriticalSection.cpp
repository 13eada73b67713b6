// CriticalSection: a recursive pthread mutex with its owner and nesting depth beside it. The owner
// is atomic because Unlock reads it without holding the mutex; it is only ever written by the
// thread that holds the mutex, so a thread can find its own identifier there only while it owns
// the lock, and relaxed ordering is enough for that test.
#include "kem/osdep/CriticalSection.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "kem/osdep/IsRealTimeKernel.h"

namespace ox {
namespace kem {
namespace osdep {

struct CriticalSection::Record {
    std::atomic<pthread_t> owner{0};
    pthread_mutex_t mutex;
    int32_t depth = 0;
};

CriticalSection::CriticalSection() : record_(new Record) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (IsRealTimeKernel()) {
        // A low-priority holder then runs at the priority of its highest waiter.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&record_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&record_->mutex);
    delete record_;
}

void CriticalSection::Lock() {
    pthread_mutex_lock(&record_->mutex);
    record_->owner.store(pthread_self(), std::memory_order_relaxed);
    ++record_->depth;
}

void CriticalSection::Unlock() {
    if (!IsHeldByCurrentThread()) {
        return;
    }
    if (record_->depth > 0) {
        --record_->depth;
    }
    if (record_->depth == 0) {
        record_->owner.store(0, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&record_->mutex);
}

bool CriticalSection::IsHeldByCurrentThread() const {
    return pthread_equal(record_->owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
