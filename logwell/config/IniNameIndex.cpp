// The INI reader's index of names: see IniNameIndex.h.
#include "logwell/config/IniNameIndex.h"

#include <stdint.h>
#include <stdlib.h>

#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

namespace {

constexpr size_t kFirstCapacity = 16;

// The slot of `name`, or the free slot where probing for it ends.
size_t Probe(void* const* slots, size_t capacity, const char* name, IniItemName nameOf) {
    const size_t mask = capacity - 1;
    size_t slot = IniNameHash(name) & mask;
    while (slots[slot] != nullptr && !IniNamesEqual(nameOf(slots[slot]), name)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void Abandon(IniNameIndex* index) {
    FreeIniNameIndex(index);
    index->abandoned = true;
}

// Doubles the table (or makes the first one). False when memory runs out; the old table stays.
bool Grow(IniNameIndex* index, IniItemName nameOf) {
    const size_t capacity = index->capacity == 0 ? kFirstCapacity : index->capacity * 2;
    if (capacity > SIZE_MAX / 2 / sizeof(void*)) {
        return false;
    }
    void** slots = static_cast<void**>(calloc(capacity, sizeof(void*)));
    if (slots == nullptr) {
        return false;
    }
    for (size_t i = 0; i < index->capacity; ++i) {
        if (index->slots[i] != nullptr) {
            slots[Probe(slots, capacity, nameOf(index->slots[i]), nameOf)] = index->slots[i];
        }
    }
    free(index->slots);
    index->slots = slots;
    index->capacity = capacity;
    return true;
}

}  // namespace

bool FindIniName(const IniNameIndex* index, const char* name, IniItemName nameOf, void** found) {
    if (index->abandoned) {
        return false;
    }
    *found = index->capacity == 0
                 ? nullptr
                 : index->slots[Probe(index->slots, index->capacity, name, nameOf)];
    return true;
}

void AddIniName(IniNameIndex* index, void* item, IniItemName nameOf) {
    if (index->abandoned) {
        return;
    }
    // At most half full, so that probes stay short and always end at a free slot.
    if (index->count + 1 > index->capacity / 2 && !Grow(index, nameOf)) {
        Abandon(index);
        return;
    }
    void** slot = &index->slots[Probe(index->slots, index->capacity, nameOf(item), nameOf)];
    if (*slot == nullptr) {
        *slot = item;
        ++index->count;
    }
}

void FreeIniNameIndex(IniNameIndex* index) {
    free(index->slots);
    index->slots = nullptr;
    index->capacity = 0;
    index->count = 0;
    index->abandoned = false;
}

}  // namespace logwell
}  // namespace ox
