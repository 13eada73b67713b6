// Reference counting for the objects the library hands out: DLLAlloced (allocation on the C heap,
// so that the library frees what it allocated whichever module drops the last reference), the
// counting policies, and the templates that join an interface (first base) with a policy (second
// base). The tables of the resulting classes hold T's operations, AddRef and Release first, then
// the implementation's virtual destructor.
//
// Policies: thread-unsafe (one thread only), critical-section (every count change and the
// destruction under a CriticalSection owned by someone else, callable from any thread), thread-safe
// (atomic count, any thread), static (counting does nothing). Under every counting policy a Release
// that takes the count below zero only stores the negative count: the object is destroyed only on
// the step from 1 to 0. Allocation raises std::bad_alloc; counting raises nothing.
#ifndef OX_KEM_REFCOUNTED_H
#define OX_KEM_REFCOUNTED_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <type_traits>
#include <utility>

#include "kem/osdep/CriticalSection.h"
#include "logwell/IRefCounted.h"

namespace ox {
namespace kem {

// Objects of derived classes are allocated with malloc (std::bad_alloc when it returns null) and
// freed with free.
class DLLAlloced {
  public:
    static void* operator new(size_t size);
    static void operator delete(void* memory) noexcept;

  protected:
    DLLAlloced() = default;
    ~DLLAlloced() = default;
};

// A plain count; the object deletes itself when a Release takes the count from 1 to 0.
class RefCountedThreadUnsafePolicy : public DLLAlloced {
  public:
    RefCountedThreadUnsafePolicy() = default;
    RefCountedThreadUnsafePolicy(const RefCountedThreadUnsafePolicy&) = delete;
    RefCountedThreadUnsafePolicy& operator=(const RefCountedThreadUnsafePolicy&) = delete;
    virtual ~RefCountedThreadUnsafePolicy() = default;

  protected:
    void AddReference() { ++count_; }
    void ReleaseReference() {
        if (--count_ == 0) {
            delete this;
        }
    }
    int32_t ReferenceCount() const { return count_; }

    int32_t count_ = 0;
};

// The count under a CriticalSection that the derived class names and that must outlive the
// object. The lock is held during the whole destruction, and released only after the object is
// gone; since the lock is recursive, the destructor may take it again.
class RefCountedCriticalSectionPolicy : public RefCountedThreadUnsafePolicy {
  public:
    explicit RefCountedCriticalSectionPolicy(osdep::CriticalSection& countLock)
        : countLock_(&countLock) {}

  protected:
    void AddReference() {
        osdep::CriticalSectionLock hold(*countLock_);
        ++count_;
    }
    void ReleaseReference() {
        osdep::CriticalSection& lock = *countLock_;  // the object may be gone before the unlock
        osdep::CriticalSectionLock hold(lock);
        if (--count_ == 0) {
            delete static_cast<RefCountedThreadUnsafePolicy*>(this);
        }
    }
    int32_t ReferenceCount() const {
        osdep::CriticalSectionLock hold(*countLock_);
        return count_;
    }

  private:
    osdep::CriticalSection* countLock_;
};

// An atomic count, changed only by read-modify-write operations; no lock is taken. The holder
// whose Decrement returns 0 deletes the object.
class RefCountedThreadSafePolicy : public DLLAlloced {
  public:
    // The sequentially consistent store, made after the rest of the state is built, is a full
    // fence: whichever thread is handed the object afterwards sees it complete.
    explicit RefCountedThreadSafePolicy(int32_t initialCount = 0) {
        count_.store(initialCount, std::memory_order_seq_cst);
    }
    RefCountedThreadSafePolicy(const RefCountedThreadSafePolicy&) = delete;
    RefCountedThreadSafePolicy& operator=(const RefCountedThreadSafePolicy&) = delete;
    virtual ~RefCountedThreadSafePolicy() = default;

    // Both return the new count.
    int32_t Increment() { return count_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    int32_t Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  protected:
    void AddReference() { Increment(); }
    void ReleaseReference() {
        if (Decrement() == 0) {
            delete this;
        }
    }
    int32_t ReferenceCount() const { return count_.load(std::memory_order_acquire); }

  private:
    std::atomic<int32_t> count_{0};
    // Part of the policy's state for objects that want a lock of their own; the policy itself
    // never locks it.
    osdep::CriticalSection lock_;
};

// For objects that live as long as the library: counting does nothing and nothing is freed.
class RefCountedStaticPolicy {
  protected:
    void AddReference() {}
    void ReleaseReference() {}
};

// Implements T's AddRef and Release through the policy P and adds the virtual destructor after
// T's operations. Constructor arguments go to P.
template <typename T, typename P>
class RefCountedImplementation : public T, public P {
  public:
    template <typename... Args>
    explicit RefCountedImplementation(Args&&... args) : P(std::forward<Args>(args)...) {}

    void AddRef() override { P::AddReference(); }
    void Release() override { P::ReleaseReference(); }

    virtual ~RefCountedImplementation() = default;
};

// The same for a polymorphic policy, whose virtual destructor the implementation's overrides, so
// that the policy's last Release destroys the whole object.
template <typename T, typename P>
class RefCountedImplementationEx : public RefCountedImplementation<T, P> {
    static_assert(std::is_polymorphic<P>::value,
                  "the policy of RefCountedImplementationEx must "
                  "have a virtual destructor");

  public:
    using RefCountedImplementation<T, P>::RefCountedImplementation;
    ~RefCountedImplementationEx() override = default;
};

}  // namespace kem
}  // namespace ox

#endif
