// Files shared by every user: see CreateSharedUnixFile.h.
#include "kem/osdep/CreateSharedUnixFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"
#include "kem/osdep/SleepMilliseconds.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr mode_t kSharedFileMode = 0666;
constexpr int kAccessAttempts = 3;
constexpr uint32_t kAccessRetryMs = 1;

}  // namespace

int CreateSharedUnixFile(const char* path) {
    int refused = 0;
    for (;;) {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSharedFileMode);
        if (fd >= 0) {
            // The umask applied at creation; give every user read and write. EPERM: the file
            // belongs to another user, who has set its mode.
            if (RetryOnEintr([&] { return ::fchmod(fd, kSharedFileMode); }) != 0 &&
                errno != EPERM) {
                CloseFile(fd);
                OX_RAISE(PosixError(EPERM));
            }
            return fd;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EACCES) {
            OX_RAISE(PosixError(error));
        }
        // Refused: another process may have created the file a moment ago, before setting its
        // mode.
        SleepMilliseconds(kAccessRetryMs);
        if (++refused >= kAccessAttempts) {
            OX_RAISE(PosixError(EACCES));
        }
    }
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
