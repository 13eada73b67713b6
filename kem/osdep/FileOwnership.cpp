// Judging a file's owner and mode: see FileOwnership.h.
#include "kem/osdep/FileOwnership.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ox {
namespace kem {
namespace osdep {

FileTrust JudgeFileTrust(const FileOwnership& ownership, uint32_t effectiveUser) {
    if (ownership.owner != 0 && ownership.owner != effectiveUser) {
        return FileOwnedByOtherUser;
    }
    if ((ownership.mode & S_IWOTH) != 0) {
        return FileWritableByEveryone;
    }
    return FileTrusted;
}

uint32_t EffectiveUserId() {
    return static_cast<uint32_t>(::geteuid());
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
