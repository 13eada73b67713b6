// The size of a file: see GetFileSize.h.
#include "kem/osdep/GetFileSize.h"

#include <errno.h>
#include <sys/stat.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

int64_t GetFileSize(const WideString& path) {
    const NarrowString narrow = PathWideToNarrow(path);
    struct stat info;
    if (RetryOnEintr([&] { return ::stat(narrow.CStr(), &info); }) != 0) {
        OX_RAISE(PosixError(errno));
    }
    return static_cast<int64_t>(info.st_size);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
