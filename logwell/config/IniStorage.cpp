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
    free(section->name);
    free(section);
}

// Grows a list of pointers by exactly one slot. False when memory or the 32-bit count runs out.
template <typename T>
bool AppendPointer(T*** list, int32_t* count, T* item) {
    if (*count == INT32_MAX) {
        return false;
    }
    T** grown = static_cast<T**>(realloc(*list, (static_cast<size_t>(*count) + 1) * sizeof(T*)));
    if (grown == nullptr) {
        return false;
    }
    grown[*count] = item;
    *list = grown;
    ++*count;
    return true;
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
    reader->cachedSection = nullptr;
}

IniSection* FindIniSection(const IniReader* reader, const char* name) {
    for (int32_t i = 0; i < reader->sectionCount; ++i) {
        if (IniNamesEqual(reader->sections[i]->name, name)) {
            return reader->sections[i];
        }
    }
    return nullptr;
}

IniEntry* FindIniEntry(const IniSection* section, const char* name) {
    for (int32_t i = 0; i < section->entryCount; ++i) {
        if (IniNamesEqual(section->entries[i]->name, name)) {
            return section->entries[i];
        }
    }
    return nullptr;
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
    report->kind = IniLineEntryAdded;
    report->entry = entry;
    return IniSuccess;
}

}  // namespace logwell
}  // namespace ox
