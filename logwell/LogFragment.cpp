// The piece of a line that a killed writer leaves: see LogFragment.h.
#include "logwell/LogFragment.h"

#include "kem/osdep/SharedFileOps.h"

namespace ox {
namespace logwell {

bool EndsInsideALine(int fd, int64_t size) {
    if (size <= 0) {
        return false;
    }
    char last = '\n';
    return kem::osdep::ReadByteAt(fd, size - 1, &last) == 1 && last != '\n';
}

}  // namespace logwell
}  // namespace ox
