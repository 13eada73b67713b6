// The running executable's absolute path and file name, read from "/proc/self/exe" on every call.
// Callable from any thread. Raises PosixError when the link cannot be read (PosixError(12) when the
// buffer cannot grow further), and what path conversion raises.
#ifndef OX_KEM_OSDEP_GETEXEPATH_H
#define OX_KEM_OSDEP_GETEXEPATH_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

WideString GetExePath();
// GetFileName(GetExePath()): the file name with any extension kept.
WideString GetExeName();

namespace detail {

// Reads the symbolic link at `link`, starting with a buffer of firstSize bytes and growing it to
// twice its size plus one while the text may have been cut short. When attempts is not null it
// receives the number of readlink calls made. GetExePath is ReadLinkPath("/proc/self/exe", 255).
WideString ReadLinkPath(const char* link, uint32_t firstSize, uint32_t* attempts);

}  // namespace detail

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
