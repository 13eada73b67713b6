// GetFileSize: the size in bytes of the entry a path names (links followed); the path need not be
// absolute. Callable from any thread. Raises PosixError with the error number of a failed stat, and
// what path conversion raises.
#ifndef OX_KEM_OSDEP_GETFILESIZE_H
#define OX_KEM_OSDEP_GETFILESIZE_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

int64_t GetFileSize(const WideString& path);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
