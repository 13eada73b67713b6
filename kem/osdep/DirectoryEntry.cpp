// Directory entries named without following links: see DirectoryEntry.h.
#include "kem/osdep/DirectoryEntry.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

bool EntryExists(const char* path) {
    struct stat info;
    return RetryOnEintr([&] { return ::lstat(path, &info); }) == 0 || errno != ENOENT;
}

int RenameEntry(const char* from, const char* to) {
    return RetryOnEintr([&] { return ::rename(from, to); }) == 0 ? 0 : errno;
}

int RemoveEntry(const char* path) {
    return RetryOnEintr([&] { return ::unlink(path); }) == 0 ? 0 : errno;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
