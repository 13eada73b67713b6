// CriticalSection: a recursive pthread mutex with its owner and nesting depth beside it. The owner
// is atomic because Unlock reads it without holding the mutex; it is only ever written by the
// thread that holds the mutex, so a thread can find its own identifier there only while it owns
// the lock, and relaxed ordering is enough for that test.
//
// After a fork the child's thread has a new kernel thread identifier, and the C library refuses to
// unlock a recursive mutex that the same thread locked before the fork; ResetInForkChild therefore
// initialises the mutex afresh (after unlocking it, so that tools that follow lock ownership see
// the hold end). State that a vanished thread may hold is replaced and kept, never freed: it is
// small, and destroying a held mutex is undefined.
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
    Record* nextAbandoned = nullptr;
};

namespace {

void InitMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (IsRealTimeKernel()) {
        // A low-priority holder then runs at the priority of its highest waiter.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

CriticalSection::CriticalSection() : record_(new Record) {
    InitMutex(&record_->mutex);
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

bool CriticalSection::TryLock() {
    if (pthread_mutex_trylock(&record_->mutex) != 0) {
        return false;
    }
    record_->owner.store(pthread_self(), std::memory_order_relaxed);
    ++record_->depth;
    return true;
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

void CriticalSection::ResetInForkChild() noexcept {
    if (IsHeldByCurrentThread()) {
        // Taken before the fork by the thread that forked: one unlock per level, as Lock takes
        // the recursive mutex once per level. The unlocks may be refused (the thread's kernel
        // identifier changed); the new initialisation frees the mutex either way.
        while (record_->depth > 0) {
            --record_->depth;
            pthread_mutex_unlock(&record_->mutex);
        }
        record_->owner.store(0, std::memory_order_relaxed);
        InitMutex(&record_->mutex);
        return;
    }
    if (pthread_mutex_trylock(&record_->mutex) == 0) {
        // Free.
        pthread_mutex_unlock(&record_->mutex);
        return;
    }
    // Held by a thread that did not survive the fork. Given-up records stay reachable from here,
    // so that they do not count as leaks; only the single thread of a fresh child changes the list.
    static Record* abandonedRecords = nullptr;
    Record* fresh = new (std::nothrow) Record;
    if (fresh == nullptr) {
        record_->owner.store(0, std::memory_order_relaxed);
        record_->depth = 0;
        InitMutex(&record_->mutex);
        return;
    }
    InitMutex(&fresh->mutex);
    record_->nextAbandoned = abandonedRecords;
    abandonedRecords = record_;
    record_ = fresh;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
