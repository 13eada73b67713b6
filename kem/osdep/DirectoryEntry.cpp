// Directory entries named without following links: see DirectoryEntry.h.
#include "kem/osdep/DirectoryEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

// Thin wrappers over lstat, rename, renameat2 and unlink, each called through RetryOnEintr, with
// errno read only once the call has failed; the one piece of shared state is an atomic switch that
// makes ExchangeEntries fail.
bool EntryExists(const char* path) {
    struct stat info;
    return RetryOnEintr([&] { return ::lstat(path, &info); }) == 0 || errno != ENOENT;
}

int RenameEntry(const char* from, const char* to) {
    return RetryOnEintr([&] { return ::rename(from, to); }) == 0 ? 0 : errno;
}

namespace {

std::atomic<bool> exchangesRefused{false};

}  // namespace

int ExchangeEntries(const char* a, const char* b) {
    // The switch is looked at before the system call, so a refused exchange leaves both names as
    // they were.
    if (exchangesRefused.load()) {
        return EINVAL;
    }
    return RetryOnEintr([&] { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }) == 0
               ? 0
               : errno;
}

void RefuseExchangesForTesting(bool refused) {
    exchangesRefused.store(refused);
}

int RemoveEntry(const char* path) {
    return RetryOnEintr([&] { return ::unlink(path); }) == 0 ? 0 : errno;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
