// Opening and reading a regular file: see ReadOnlyFile.h.
#include "kem/osdep/ReadOnlyFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

ReadOnlyFile::OpenStatus ReadOnlyFile::Open(const char* path, bool followLinks) {
    Close();
    error_ = 0;
    // Without O_NONBLOCK a FIFO would block the open; the fstat below then refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = RetryOnEintr([&] { return ::open(path, flags); });
    if (fd < 0) {
        // Copied at once, before another call can change errno. Absent and SymbolicLink leave
        // error_ at 0, because the status already says everything.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return Absent;
        }
        // When links are followed, ELOOP means the links could not be resolved, and it is reported
        // as NotOpened with that error number.
        if (error == ELOOP && !followLinks) {
            return SymbolicLink;
        }
        error_ = error;
        return NotOpened;
    }
    struct stat info;
    if (RetryOnEintr([&] { return ::fstat(fd, &info); }) != 0) {
        // Saved before CloseFile, which may overwrite errno.
        error_ = errno;
        CloseFile(fd);
        return NotOpened;
    }
    if (!S_ISREG(info.st_mode)) {
        CloseFile(fd);
        return NotRegular;
    }
    fd_ = fd;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644. Owner, mode and size are stored only on success.
    ownership_ = {static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid),
                  static_cast<uint32_t>(info.st_mode & 07777)};
    size_ = static_cast<int64_t>(info.st_size);
    return Opened;
}

int64_t ReadOnlyFile::Read(void* buffer, size_t size) {
    if (fd_ == -1) {
        errno = EBADF;
        return -1;
    }
    return RetryOnEintr([&] { return ::read(fd_, buffer, size); });
}

int ReadOnlyFile::Close() {
    if (fd_ == -1) {
        return 0;
    }
    const int result = CloseFile(fd_);
    // Cleared even when CloseFile reports an error, so a later Close or the destructor cannot
    // close a number the system has since given to another file.
    fd_ = -1;
    return result;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
