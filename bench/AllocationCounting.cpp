// Allocation counting: the allocation functions of the C library wrapped, counting per thread.
#include "AllocationCounting.h"

#include <errno.h>
#include <stddef.h>

namespace {
// Both variables are per thread, so counting needs no atomics and one thread's switch leaves the
// others alone. The total is never reset: it adds up over every stretch with counting on.
__thread bool tCounting = false;
__thread uint64_t tAllocations = 0;

// Runs before the C library is called, so a request that then fails is counted too.
inline void Count() {
    if (tCounting) {
        ++tAllocations;
    }
}
}  // namespace

namespace bench {

void CountAllocations(bool on) {
    tCounting = on;
}

uint64_t CountedAllocations() {
    return tAllocations;
}

}  // namespace bench

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
// One call counts as one allocation, whether or not the block moves.
void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
// Counted once, inside memalign. On failure *out keeps its old value and the error is the return
// value; errno is not the channel here.
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    __libc_free(pointer);
}
}
