// OnceCell: a cell of plain data, initialised statically (before any code of the library runs),
// that computes its value on the first Get and hands out the same value afterwards. Any thread may
// call Get at any time, also from static constructors; exactly one caller runs the compute
// function, the others wait on the cell's SpinLock. If compute throws, the exception passes to that
// caller, the cell stays uncomputed and the next Get tries again.
//
// SpinLock: a 64-bit word, 0 when free and bit 0 set while held. Waiters back off with
// SleepMilliseconds, 0 ms at first and 1 ms longer per attempt up to 100 ms.
#ifndef OX_KEM_OSDEP_ONCECELL_H
#define OX_KEM_OSDEP_ONCECELL_H

#include <stdint.h>

#include <atomic>

namespace ox {
namespace kem {
namespace osdep {

struct SpinLock {
    std::atomic<uint64_t> word;

    void Acquire();
    void Release();
};

// Holds a SpinLock for a scope.
class SpinLockGuard {
  public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~SpinLockGuard() { lock_.Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

  private:
    SpinLock& lock_;
};

// Define with constant initialisation, for example
//     bool flag;
//     OnceCell<bool> cell = {{0}, false, &flag, &ComputeFlag};
// The value is written by compute before done is published (release), and read after done is seen
// (acquire), so readers of a computed cell take no lock.
template <typename T>
struct OnceCell {
    SpinLock lock;
    std::atomic<bool> done;
    T* value;
    void (*compute)(T* value);

    const T& Get() {
        if (!done.load(std::memory_order_acquire)) {
            SpinLockGuard guard(lock);
            if (!done.load(std::memory_order_relaxed)) {
                compute(value);
                done.store(true, std::memory_order_release);
            }
        }
        return *value;
    }
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
