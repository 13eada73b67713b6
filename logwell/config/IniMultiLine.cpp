// Joining multi-line INI values: see IniMultiLine.h.
#include "logwell/config/IniMultiLine.h"

#include <stdlib.h>
#include <string.h>

#include "logwell/config/IniStorage.h"

namespace ox {
namespace logwell {

namespace {

// A piece of a multi-line value is named "<base> Line<digits>", the digits after the first " Line"
// forming a number that fits in a signed 64-bit integer.
bool IsPiece(const char* name, int64_t* number, size_t* baseLength) {
    const char* marker = strstr(name, " Line");
    if (marker == nullptr) {
        return false;
    }
    const char* digit = marker + 5;
    if (*digit == '\0') {
        return false;
    }
    int64_t value = 0;
    for (; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            return false;
        }
        int d = *digit - '0';
        if (value > (INT64_MAX - d) / 10) {
            return false;
        }
        value = value * 10 + d;
    }
    *number = value;
    *baseLength = static_cast<size_t>(marker - name);
    return true;
}

bool IsFollowingPiece(const IniEntry* entry) {
    int64_t number;
    size_t baseLength;
    return IsPiece(entry->name, &number, &baseLength) && number != 1;
}

// Replaces the run [first, last) of section's entries by its first entry, renamed to the base name
// and holding the run's values joined. Nothing changes when memory runs out.
int32_t JoinRun(IniSection* section, int32_t first, int32_t last, size_t baseLength) {
    size_t total = 0;
    for (int32_t i = first; i < last; ++i) {
        size_t length = section->entries[i]->valueLength;
        if (length > SIZE_MAX - 1 - total) {
            return IniOutOfMemory;
        }
        total += length;
    }
    IniEntry* head = section->entries[first];
    char* name = CopyIniText(head->name, baseLength);
    char* value = static_cast<char*>(malloc(total + 1));
    if (name == nullptr || value == nullptr) {
        free(name);
        free(value);
        return IniOutOfMemory;
    }
    size_t offset = 0;
    for (int32_t i = first; i < last; ++i) {
        memcpy(value + offset, section->entries[i]->value, section->entries[i]->valueLength);
        offset += section->entries[i]->valueLength;
    }
    value[total] = '\0';
    free(head->name);
    free(head->value);
    head->name = name;
    head->value = value;
    head->valueLength = total;
    for (int32_t i = first + 1; i < last; ++i) {
        FreeIniEntry(section->entries[i]);
    }
    int32_t removed = last - first - 1;
    memmove(section->entries + first + 1, section->entries + last,
            static_cast<size_t>(section->entryCount - last) * sizeof(IniEntry*));
    section->entryCount -= removed;
    return IniSuccess;
}

}  // namespace

int32_t JoinMultiLineValues(IniReader* reader) {
    for (int32_t s = 0; s < reader->sectionCount; ++s) {
        IniSection* section = reader->sections[s];
        bool joined = false;
        int32_t status = IniSuccess;
        for (int32_t i = 0; i < section->entryCount && status == IniSuccess; ++i) {
            int64_t number;
            size_t baseLength;
            if (!IsPiece(section->entries[i]->name, &number, &baseLength) || number != 1) {
                continue;
            }
            int32_t last = i + 1;
            while (last < section->entryCount && IsFollowingPiece(section->entries[last])) {
                ++last;
            }
            status = JoinRun(section, i, last, baseLength);
            joined = joined || status == IniSuccess;
        }
        // Joined entries have new names and the pieces after the first are gone.
        if (joined) {
            ReindexIniEntries(section);
        }
        if (status != IniSuccess) {
            return status;
        }
    }
    return IniSuccess;
}

}  // namespace logwell
}  // namespace ox
