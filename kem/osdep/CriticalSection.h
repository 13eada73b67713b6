// CriticalSection: the recursive in-process lock used everywhere in the library; it knows its
// owner. Unlock by a thread that does not hold it is ignored. On a real-time kernel the lock
// inherits priority. Any thread may use it. CriticalSectionLock holds one for a scope.
#ifndef OX_KEM_OSDEP_CRITICALSECTION_H
#define OX_KEM_OSDEP_CRITICALSECTION_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

class CriticalSection {
  public:
    CriticalSection();  // std::bad_alloc when memory runs out
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Lock();
    // Takes the lock when that needs no wait (also when the calling thread holds it already):
    // true when taken, to be matched by Unlock.
    bool TryLock();
    void Unlock();
    // True when the calling thread holds the lock.
    bool IsHeldByCurrentThread() const;

    // Only in the child of a fork, where the calling thread is the only thread: makes the lock
    // free. A hold that the calling thread took before the fork is given up (every level of it); a
    // lock held by a thread that does not exist in the child gets fresh state, and the old state is
    // never touched again. Never throws.
    void ResetInForkChild() noexcept;

  private:
    struct Record;
    Record* record_;
};

class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(CriticalSection& lock) : lock_(lock) { lock_.Lock(); }
    ~CriticalSectionLock() { lock_.Unlock(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    CriticalSection& lock_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
