// FileOwnership: who owns a file and who may write it, and whether a file with that owner and mode
// can be trusted by this process: only root and the process's effective user may have written it.
// Pure functions except EffectiveUserId; all callable from any thread; nothing raises.
#ifndef OX_KEM_OSDEP_FILEOWNERSHIP_H
#define OX_KEM_OSDEP_FILEOWNERSHIP_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

struct FileOwnership {
    uint32_t owner;  // user id
    uint32_t group;  // group id
    uint32_t mode;   // permission bits, 07777
};

enum FileTrust : int32_t {
    FileTrusted = 0,
    FileOwnedByOtherUser = 1,    // owned by neither root nor the effective user
    FileWritableByEveryone = 2,  // owner fine, but others may write it
};

// A file is trusted when it is owned by root or by effectiveUser and others may not write it.
// Group write is accepted: the owner chose the group. When both faults apply, the owner is named.
FileTrust JudgeFileTrust(const FileOwnership& ownership, uint32_t effectiveUser);

// The effective user id of the calling process.
uint32_t EffectiveUserId();

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
