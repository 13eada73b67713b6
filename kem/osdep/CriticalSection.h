// CriticalSection: the recursive in-process lock used everywhere in the library; it knows its owner.
// Unlock by a thread that does not hold it is ignored. On a real-time kernel the lock inherits
// priority. Any thread may use it. CriticalSectionLock holds one for a scope.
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
    void Unlock();
    // True when the calling thread holds the lock.
    bool IsHeldByCurrentThread() const;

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
