// IniNameIndex: finds a section of a reader, or an entry of a section, by name in one step instead
// of a walk along the list, so that a file of many sections or keys is read in time linear in its
// size. It is an open-addressing hash table of pointers to the listed items, hashed with
// IniNameHash and compared with IniNamesEqual, which both follow the reader's name rules. The
// list stays the order of record: the index holds the first item of each name (later items of an
// equal name, which only multi-line joining makes, are never found by name, as in a walk along
// the list).
//
// The index only speeds lookups up. When memory for it runs out it gives up for good and says so,
// and its owner then walks the list; nothing is lost. Procedural like the reader: C heap only,
// nothing raised; its owner guards it.
#ifndef LOGWELL_CONFIG_ININAMEINDEX_H
#define LOGWELL_CONFIG_ININAMEINDEX_H

#include <stddef.h>

namespace ox {
namespace logwell {

// Zero-initialised (as calloc leaves it) it is an empty, usable index.
struct IniNameIndex {
    void** slots;     // capacity pointers, null where free
    size_t capacity;  // 0 or a power of two
    size_t count;
    bool abandoned;  // memory ran out: the index answers nothing any more
};

// The name of an indexed item.
typedef const char* (*IniItemName)(const void* item);

// Sets *found to the indexed item whose name equals `name`, or to null when there is none, and
// returns true; returns false when the index has been abandoned (then walk the list).
bool FindIniName(const IniNameIndex* index, const char* name, IniItemName nameOf, void** found);

// Indexes an item that was just appended to its list, unless an item of an equal name is indexed
// already (the earlier one stays the one found). When memory runs out the index is abandoned.
void AddIniName(IniNameIndex* index, void* item, IniItemName nameOf);

// Frees the table and leaves an empty, usable index.
void FreeIniNameIndex(IniNameIndex* index);

// Typed forms for items with a `name` member (IniSection, IniEntry).
template <typename T>
const char* IniNameOf(const void* item) {
    return static_cast<const T*>(item)->name;
}

template <typename T>
bool FindIniItem(const IniNameIndex* index, const char* name, T** found) {
    void* item = nullptr;
    if (!FindIniName(index, name, &IniNameOf<T>, &item)) {
        return false;
    }
    *found = static_cast<T*>(item);
    return true;
}

template <typename T>
void AddIniItem(IniNameIndex* index, T* item) {
    AddIniName(index, item, &IniNameOf<T>);
}

}  // namespace logwell
}  // namespace ox

#endif
