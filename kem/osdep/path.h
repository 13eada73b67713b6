// Path text and well-known directories. A path is a WideString whose only separator is '/'; it is
// absolute when its first character is '/'. Nothing is normalised: repeated separators, "." and
// ".." reach the system as they stand. Paths are converted to narrow text with the byte-preserving
// Path forms of kem/osdep/IConv.h just before each system call, so every byte survives whatever the
// locale. No operation keeps state or takes a lock; all may be called from any thread. Besides what
// each operation lists, conversions may raise InvalidLocale, OutOfRange or std::bad_alloc.
#ifndef OX_KEM_OSDEP_PATH_H
#define OX_KEM_OSDEP_PATH_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

// Pure text operations.
bool IsAbsolutePath(const WideString& path);  // an empty path is not absolute
// b when b is absolute or a is empty; a + b when a ends in '/'; otherwise a + '/' + b.
WideString JoinPath(const WideString& a, const WideString& b);
// Appends '/' unless the path already ends in one; an empty path raises InvalidArgument.
void EnsureTrailingSeparator(WideString& path);
// The characters after the last '/' (the whole path when it holds none); empty when the path ends
// in '/'.
WideString GetFileName(const WideString& path);

// True when the path names an existing directory (links followed). A relative path and every
// system failure give false.
bool IsDirectory(const WideString& path);
// True when the path names an existing regular file (links followed); false when there is no such
// entry. A relative path raises InvalidArgument; any other system failure raises PosixError.
bool IsFile(const WideString& path);

// Creates every missing directory on the way to the path's last '/'; the text after it is taken for
// a file name and is not created (pass a trailing '/' to create the named directory itself). Each
// directory made here gets exactly `mode` whatever the umask, set through a descriptor of the new
// directory; directories that already exist, also those another process makes meanwhile, are left
// as they are. A relative path raises InvalidArgument; a prefix that exists and is no directory
// raises ObjectAlreadyExists; any other failure raises AccessDenied naming the failing prefix.
// Directories made before a failure stay.
void CreateDirectories(const WideString& path, uint32_t mode);

// Sets `mode` on the directory the path names (trailing separators ignored) through a descriptor
// opened without following a symbolic link in its last component. Returns 0, or -1 with errno set
// (ELOOP when a link stands there, ENOTDIR when it is no directory). Raises only what path
// conversion raises.
int SetDirectoryMode(const WideString& path, uint32_t mode);

// The value of the environment variable `name` as a path when it is set and absolute (as it
// stands), otherwise `fallback`.
WideString GetAbsolutePathFromEnvironment(const char* name, const wchar_t* fallback);

// The environment variable that names the public application-data directory.
constexpr char kPublicAppDataDirVariable[] = "OXPUBAPPDATADIR";

// "OXPUBAPPDATADIR" when it is set and absolute (returned as it stands, no separator added),
// otherwise "/var/local/oxlabs/".
WideString GetPublicAppDataDir();

// The strftime formats of the locale's date ("%x") and time ("%X"). They do not touch the
// process's locale.
WideString GetLocaleDateFormat();
WideString GetLocaleTimeFormat();

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
