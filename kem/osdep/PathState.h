// PathState: what a path names as the calling user sees it (kind, size, whether the user may write
// there) and the working directory, for a program that explains paths to a person without opening
// anything. Callable from any thread; nothing raises except what NarrowString's allocation raises.
#ifndef OX_KEM_OSDEP_PATHSTATE_H
#define OX_KEM_OSDEP_PATHSTATE_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

struct PathState {
    int error;  // 0 when the entry was examined, else the stat error (ENOENT: nothing is there)
    bool isDirectory;
    bool isRegular;
    bool isLink;     // a symbolic link, seen only when links are not followed
    int64_t size;    // bytes
    uint32_t owner;  // user id
    uint32_t mode;   // permission bits, 07777
    // The real user may write the file, or create entries in the directory (write and search).
    // Not judged for a link.
    bool writable;
};

// Examines path (narrow, NUL-terminated; stat repeated on EINTR), following a symbolic link in its
// last component or not.
PathState ExaminePath(const char* path, bool followLinks);

// The working directory as an absolute path: 0, or the error number when it cannot be had (path
// is then left alone).
int GetWorkingDirectory(NarrowString& path);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
