// Shared directories and the shared-file path builder: see CreateSharedUnixDir.h.
#include "kem/osdep/CreateSharedUnixDir.h"

#include <errno.h>
#include <sys/stat.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/path.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr const wchar_t* kDefaultSharedDir = L"/var/tmp/oxlabs/shared";
// Sets the shared mode on the directory itself, never through a symbolic link standing in its place
// (ELOOP).
void SetSharedMode(const WideString& directory) {
    // EPERM: the directory belongs to another user, who decides its mode.
    if (SetDirectoryMode(directory, kSharedDirectoryMode) != 0 && errno != EPERM) {
        OX_RAISE(PosixError(errno));
    }
}

}  // namespace

void CreateSharedUnixDir(const WideString& path) {
    WideString directory(path);
    EnsureTrailingSeparator(directory);
    if (!IsDirectory(directory)) {
        CreateDirectories(directory, kSharedDirectoryMode);
    }
    if (!IsDirectory(directory)) {
        OX_RAISE(PosixError(ENOTDIR));
    }
    SetSharedMode(directory);
}

WideString GetSharedDirectory(const WideString& subdirectory) {
    WideString directory = JoinPath(
        GetAbsolutePathFromEnvironment(kSharedDirVariable, kDefaultSharedDir), subdirectory);
    EnsureTrailingSeparator(directory);
    return directory;
}

NarrowString GetSharedFilePath(const WideString& subdirectory, const WideString& name) {
    const WideString directory = GetSharedDirectory(subdirectory);
    CreateSharedUnixDir(directory);
    return PathWideToNarrow(JoinPath(directory, name));
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
