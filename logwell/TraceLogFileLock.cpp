// The log's cross-process lock as TraceLogFile takes it: TraceLogFileLock, the bounded waits of a
// start and of the close, and what happens without the lock. A start that cannot get the lock
// within its bound leaves the open with its header to the next hold; an engine that ends without
// it writes nothing (two processes never write the log at once) and leaves its lost-write count to
// the next engine of the process.
#include "logwell/TraceLogFile.h"

#include <atomic>

#include "kem/osdep/AbsTime.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

namespace {

// Lost writes that an engine of this process could not report, because it ended while another
// process held the log's lock: the next engine's ledger takes them over.
std::atomic<int64_t> carriedLostWrites{0};

}  // namespace

int64_t TraceLogFile::TakeCarriedLostWrites() {
    return carriedLostWrites.exchange(0);
}

void TraceLogFile::OpenWhenLocked(uint32_t lockWaitMs) {
    TraceLogFileLock hold(*this, lockWaitMs);
    CriticalSectionLock guard(lock);
    if (hold.Held()) {
        Open(true);
    } else if (!isOpen) {
        openPending_ = true;
        pendingStart_ = kem::osdep::GetCurrentAbsTime();
    }
}

// Without the log's lock nothing reaches the file: two processes never write it at once.
void TraceLogFile::CloseWithoutWriting() {
    CriticalSectionLock guard(lock);
    DiscardAndClose();
    const int32_t lost = ledger.Lost();
    ledger.DropLost();
    carriedLostWrites.fetch_add(lost);
}

bool TraceLogFile::LastLockWaitTimedOut() const {
    CriticalSectionLock guard(lock);
    return lockTimedOut_;
}

void TraceLogFile::NoteLockWait(bool held) {
    CriticalSectionLock guard(lock);
    lockTimedOut_ = !held;
}

TraceLogFileLock::TraceLogFileLock(TraceLogFile& file) : file_(&file), mutex_(&file.fileMutex) {
    mutex_->Lock();
    Begin();
}

TraceLogFileLock::TraceLogFileLock(TraceLogFile& file, uint32_t timeoutMs)
    : file_(&file), mutex_(&file.fileMutex) {
    bool held = false;
    try {
        held = mutex_->TryLockFor(timeoutMs);
    } catch (...) {
        file_->NoteLockWait(false);
        throw;
    }
    file_->NoteLockWait(held);
    if (held) {
        Begin();
    }
}

void TraceLogFileLock::Begin() {
    held_ = true;
    try {
        file_->BeginHold();
    } catch (...) {
        mutex_->Unlock();
        throw;
    }
}

TraceLogFileLock::~TraceLogFileLock() {
    if (held_) {
        file_->Flush();
        mutex_->Unlock();
    }
}

}  // namespace logwell
}  // namespace ox
