// DLLAlloced: allocation and release of reference-counted objects on the C heap.
#include "kem/RefCounted.h"

#include <stdlib.h>

#include <new>

namespace ox {
namespace kem {

void* DLLAlloced::operator new(size_t size) {
    void* memory = malloc(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void DLLAlloced::operator delete(void* memory) noexcept {
    free(memory);
}

}  // namespace kem
}  // namespace ox
