// NamedMutex: a lock identified by a name that excludes the threads of this process and every
// other process of the machine. Inside the process, all NamedMutex objects of one name (names that
// differ only in letter case are the same name) share one CriticalSection; across processes an
// exclusive flock on the lock file "mutex/<name>" of the shared directory excludes, and the kernel
// drops it when the holder closes the file or dies. The lock file is never removed; when someone
// else removes or replaces it, the next Lock of each process moves to the file at the path
// (re-creating it), so that they exclude each other again.
//
// Any thread may create, lock, unlock and destroy a NamedMutex. Locking is recursive for the
// thread that holds the name through the same object; a thread that holds the name must not lock a
// second NamedMutex of the same name (its flock would wait for the first). Lock waits as long as
// another holder keeps the name; TryLockFor waits at most a given time, looking at the lock file
// with non-blocking flock calls between short sleeps, so that any local user who can open the
// lock file (everyone can) holds up a caller only that long. Creation raises what the shared
// directory and file raise (PosixError, AccessDenied, ObjectAlreadyExists) and std::bad_alloc,
// leaving nothing open or registered; Lock and TryLockFor raise PosixError when flock fails and
// what re-creating a removed lock file raises; Unlock and destruction never throw.
//
// In the child of a fork the child holds no name, whatever the parent held, and a NamedMutex it
// inherited opens its lock file again at its first Lock there (so that its flock excludes the
// parent, and its unlock leaves the parent's lock alone); that Lock also raises what creating the
// lock file raises.
//
// Lock order: a NamedMutex is taken before any CriticalSection its holder takes afterwards; the
// registry's own lock is a leaf, never held while waiting for a name. The engine's whole lock order
// is in logwell/LogwellImpl.h.
#ifndef OX_KEM_OSDEP_MUTEX_H
#define OX_KEM_OSDEP_MUTEX_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

class NamedMutex {
  public:
    explicit NamedMutex(const WideString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void Lock();
    // Takes the name as Lock does, but gives up once timeoutMs have passed (0: a single look):
    // true when taken, to be matched by Unlock.
    bool TryLockFor(uint32_t timeoutMs);
    void Unlock();

    // A number kept in the lock file, shared by every process of the name: its holders use it to
    // tell each other that what the name guards has changed (for example, a file renamed away). A
    // lock file that never had one stored, or that was replaced since, reads as 0. Call only while
    // holding the name. Read gives false when the file cannot be read (the caller should assume a
    // change); Write gives false when the number could not be stored. Neither raises.
    bool ReadSharedCounter(uint64_t* value) const;
    bool WriteSharedCounter(uint64_t value);

  private:
    struct Record;
    // Lock with a deadline in monotonic nanoseconds, or without one (-1).
    bool LockUntil(int64_t deadline);

    Record* record_;
};

// Holds a NamedMutex for a scope. Construction raises what Lock raises.
class NamedMutexLock {
  public:
    explicit NamedMutexLock(NamedMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~NamedMutexLock() { mutex_.Unlock(); }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  private:
    NamedMutex& mutex_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
