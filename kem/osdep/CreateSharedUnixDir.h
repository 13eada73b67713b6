// Directories shared by every user of the machine, under one shared temporary directory:
// "OXKEMTMPSHAREDFILEDIR" when it is set and absolute, otherwise "/var/tmp/oxlabs/shared". Callable
// from any thread; nothing is locked. Raises PosixError, ObjectAlreadyExists or AccessDenied as
// below, and what path conversion raises.
#ifndef OX_KEM_OSDEP_CREATESHAREDUNIXDIR_H
#define OX_KEM_OSDEP_CREATESHAREDUNIXDIR_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

// The environment variable that names the shared temporary directory.
constexpr char kSharedDirVariable[] = "OXKEMTMPSHAREDFILEDIR";

// The mode of directories that every user of the machine shares: anyone may create files there,
// but only a file's owner (or root) may remove or rename it, so no user can take over another's
// lock file or log (the sticky bit, as on /tmp).
constexpr uint32_t kSharedDirectoryMode = 01777;

// The shared temporary directory ("OXKEMTMPSHAREDFILEDIR" when absolute, else
// "/var/tmp/oxlabs/shared") joined with the subdirectory, ending in '/'. Creates nothing.
WideString GetSharedDirectory(const WideString& subdirectory);

// The narrow path of a shared file: GetSharedDirectory(subdirectory) (made sure to exist through
// CreateSharedUnixDir) joined with the name.
NarrowString GetSharedFilePath(const WideString& subdirectory, const WideString& name);

// Makes sure the directory (a path ending in '/'; one is added if missing) exists with mode
// kSharedDirectoryMode: missing directories of the chain are created with it (CreateDirectories,
// whose ObjectAlreadyExists and AccessDenied pass through), then it is set on the directory itself
// through a descriptor
// opened without following a symbolic link. EPERM (another user's directory) is accepted; a path
// that is still no directory raises PosixError(20); a symbolic link in the last component raises
// PosixError(ELOOP), and any other failure PosixError of its error number.
void CreateSharedUnixDir(const WideString& directory);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
