// The INI reader's sections and entries: see IniStorage.h.
#include "logwell/config/IniStorage.h"

#include <stdlib.h>
#include <string.h>

namespace ox {
namespace logwell {

namespace {

void FreeSection(IniSection* section) {
    for (int32_t i = 0; i < section->entryCount; ++i) {
        FreeIniEntry(section->entries[i]);
    }
    free(section->entries);
    FreeIniNameIndex(&section->entryIndex);
    free(section->name);
    free(section);
}

// Appends to a list of pointers. The list's room is the smallest power of two that holds its
// count, so it is doubled when the count reaches a power of two, and appending n items copies
// fewer than 2n pointers. (Joining multi-line values only ever shortens a list, which leaves it
// at least that much room.) False when memory or the 32-bit count runs out.
template <typename T>
bool AppendPointer(T*** list, int32_t* count, T* item) {
    if (*count == INT32_MAX) {
        return false;
    }
    const size_t used = static_cast<size_t>(*count);
    if (used == 0 || (used & (used - 1)) == 0) {
        const size_t room = used == 0 ? 1 : used * 2;
        T** grown = static_cast<T**>(realloc(*list, room * sizeof(T*)));
        if (grown == nullptr) {
            return false;
        }
        *list = grown;
    }
    (*list)[used] = item;
    ++*count;
    return true;
}

// The item of that name in a list and its index, in one step where the index answers and by a
// walk along the list where it has been abandoned.
template <typename T>
T* FindNamed(T* const* list, int32_t count, const IniNameIndex& index, const char* name) {
    T* found = nullptr;
    if (FindIniItem(&index, name, &found)) {
        return found;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (IniNamesEqual(list[i]->name, name)) {
            return list[i];
        }
    }
    return nullptr;
}

}  // namespace

char* CopyIniText(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

void FreeIniEntry(IniEntry* entry) {
    free(entry->name);
    free(entry->value);
    free(entry);
}

void FreeIniSections(IniReader* reader) {
    for (int32_t i = 0; i < reader->sectionCount; ++i) {
        FreeSection(reader->sections[i]);
    }
    free(reader->sections);
    reader->sections = nullptr;
    reader->sectionCount = 0;
    FreeIniNameIndex(&reader->sectionIndex);
    reader->cachedSection = nullptr;
}

IniSection* FindIniSection(const IniReader* reader, const char* name) {
    return FindNamed(reader->sections, reader->sectionCount, reader->sectionIndex, name);
}

IniEntry* FindIniEntry(const IniSection* section, const char* name) {
    return FindNamed(section->entries, section->entryCount, section->entryIndex, name);
}

void ReindexIniEntries(IniSection* section) {
    FreeIniNameIndex(&section->entryIndex);
    for (int32_t i = 0; i < section->entryCount; ++i) {
        AddIniItem(&section->entryIndex, section->entries[i]);
    }
}

int32_t OpenIniSection(IniReader* reader, const char* name, IniSection** current) {
    IniSection* section = FindIniSection(reader, name);
    if (section == nullptr) {
        section = static_cast<IniSection*>(calloc(1, sizeof(IniSection)));
        if (section == nullptr) {
            return IniOutOfMemory;
        }
        section->name = CopyIniText(name, strlen(name));
        if (section->name == nullptr ||
            !AppendPointer(&reader->sections, &reader->sectionCount, section)) {
            free(section->name);
            free(section);
            return IniOutOfMemory;
        }
        AddIniItem(&reader->sectionIndex, section);
    }
    *current = section;
    return IniSuccess;
}

int32_t StoreIniEntry(IniSection* section, const char* key, const char* value, size_t valueLength,
                      IniLineReport* report) {
    char* storedValue = CopyIniText(value, valueLength);
    if (storedValue == nullptr) {
        return IniOutOfMemory;
    }
    IniEntry* entry = FindIniEntry(section, key);
    if (entry != nullptr) {
        // A repeated key keeps its place and first spelling and takes the new value.
        free(entry->value);
        entry->value = storedValue;
        entry->valueLength = valueLength;
        report->kind = IniLineEntryReplaced;
        report->entry = entry;
        return IniSuccess;
    }
    entry = static_cast<IniEntry*>(malloc(sizeof(IniEntry)));
    char* name = CopyIniText(key, strlen(key));
    if (entry == nullptr || name == nullptr) {
        free(entry);
        free(name);
        free(storedValue);
        return IniOutOfMemory;
    }
    entry->name = name;
    entry->value = storedValue;
    entry->valueLength = valueLength;
    if (!AppendPointer(&section->entries, &section->entryCount, entry)) {
        FreeIniEntry(entry);
        return IniOutOfMemory;
    }
    AddIniItem(&section->entryIndex, entry);
    report->kind = IniLineEntryAdded;
    report->entry = entry;
    return IniSuccess;
}

}  // namespace logwell
}  // namespace ox
