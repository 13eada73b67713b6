// Backup names and their shift: see BackupNames.h.
#include "logwell/BackupNames.h"

#include <stdio.h>

#include "kem/osdep/DirectoryEntry.h"

namespace ox {
namespace logwell {

using kem::NarrowString;

NarrowString BackupName(const NarrowString& newest, int32_t age) {
    if (age <= 0) {
        return newest;
    }
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%d", age);
    NarrowString name = newest;
    name += suffix;
    return name;
}

void ShiftBackups(const NarrowString& newest, int32_t count) {
    if (count <= 1) {
        return;
    }
    // The scan stops at the first free age, so its cost is bounded by the backups on disk, not by
    // the count.
    int32_t freeAge = 0;
    while (freeAge < count - 1 && kem::osdep::EntryExists(BackupName(newest, freeAge).CStr())) {
        ++freeAge;
    }
    for (int32_t age = freeAge; age > 0; --age) {
        // A rename replaces the entry at the older name in one step: the oldest is removed by the
        // first one when no age was free.
        kem::osdep::RenameEntry(BackupName(newest, age - 1).CStr(), BackupName(newest, age).CStr());
    }
}

}  // namespace logwell
}  // namespace ox
