// Examining paths: see PathState.h.
#include "kem/osdep/PathState.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

PathState ExaminePath(const char* path, bool followLinks) {
    PathState state = {};
    struct stat info;
    const int result =
        RetryOnEintr([&] { return followLinks ? ::stat(path, &info) : ::lstat(path, &info); });
    // On failure every other field keeps the zero from the initialiser, so a missing path is
    // neither directory, file nor link.
    if (result != 0) {
        state.error = errno;
        return state;
    }
    state.isDirectory = S_ISDIR(info.st_mode);
    state.isRegular = S_ISREG(info.st_mode);
    state.isLink = S_ISLNK(info.st_mode);
    state.size = static_cast<int64_t>(info.st_size);
    state.owner = static_cast<uint32_t>(info.st_uid);
    // Drops the file type bits: a regular file's 0100644 becomes 0644.
    state.mode = static_cast<uint32_t>(info.st_mode & 07777);
    // access follows links, so for a link it would judge the target instead.
    if (!state.isLink) {
        const int wanted = state.isDirectory ? W_OK | X_OK : W_OK;
        // A refusal here only leaves writable false; error stays 0.
        state.writable = RetryOnEintr([&] { return ::access(path, wanted); }) == 0;
    }
    return state;
}

int GetWorkingDirectory(NarrowString& path) {
    char buffer[PATH_MAX];
    // A directory name too long for the buffer fails with ERANGE.
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return errno;
    }
    path = NarrowString(buffer);
    return 0;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
