// File operations for shared, appended files: see SharedFileOps.h.
#include "kem/osdep/SharedFileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

void Fill(const struct stat& info, FileIdentity* identity) {
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    identity->size = static_cast<int64_t>(info.st_size);
    identity->links = static_cast<uint64_t>(info.st_nlink);
}

// Opens with the given extra flags, then as OpenAppendOnly.
int OpenAppending(const char* path, int flags, uint32_t mode, FileIdentity* identity) {
    // O_RDWR rather than write-only, so that ReadByteAt can use the same descriptor. O_APPEND
    // makes the kernel move to the current end as part of each write, which keeps several
    // processes from overwriting one another.
    const int fd = RetryOnEintr([&] {
        return ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags,
                      static_cast<mode_t>(mode));
    });
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (RetryOnEintr([&] { return ::fstat(fd, &info); }) != 0) {
        // CloseFile may change errno, so the fstat error is put back for the caller.
        const int error = errno;
        CloseFile(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        CloseFile(fd);
        // Set after CloseFile for the same reason. *identity is filled only on success.
        errno = EINVAL;
        return -1;
    }
    Fill(info, identity);
    return fd;
}

}  // namespace

int OpenAppendOnly(const char* path, uint32_t mode, FileIdentity* identity) {
    return OpenAppending(path, 0, mode, identity);
}

int CreateAppendOnly(const char* path, uint32_t mode, FileIdentity* identity) {
    return OpenAppending(path, O_EXCL, mode, identity);
}

int DescribeDescriptor(int fd, FileIdentity* identity) {
    struct stat info;
    if (RetryOnEintr([&] { return ::fstat(fd, &info); }) != 0) {
        return -1;
    }
    Fill(info, identity);
    return 0;
}

bool PathNamesFile(const char* path, const FileIdentity& opened, bool followLinks) {
    struct stat named;
    // lstat describes the link itself, whose inode differs from the opened file's, so an
    // unfollowed link compares as another file.
    const int result =
        RetryOnEintr([&] { return followLinks ? ::stat(path, &named) : ::lstat(path, &named); });
    if (result != 0) {
        return errno != ENOENT && errno != ENOTDIR;
    }
    // Inode numbers repeat across file systems, so the device must match too. Size and link count
    // are left out because appends and renames may change them while the file stays the same.
    return static_cast<uint64_t>(named.st_dev) == opened.device &&
           static_cast<uint64_t>(named.st_ino) == opened.inode;
}

bool PathNamesDescriptor(const char* path, int fd, bool followLinks) {
    FileIdentity opened;
    if (DescribeDescriptor(fd, &opened) != 0) {
        // True here keeps the caller from treating a failed fstat as proof that the file was
        // replaced.
        return true;
    }
    return PathNamesFile(path, opened, followLinks);
}

int ReadByteAt(int fd, int64_t offset, char* byte) {
    // pread returns 0 at or past the end and then leaves *byte unset, so callers check for 1
    // before using it.
    const ssize_t n =
        RetryOnEintr([&] { return ::pread(fd, byte, 1, static_cast<off_t>(offset)); });
    return n < 0 ? -1 : static_cast<int>(n);
}

int TruncateDescriptor(int fd, int64_t length) {
    return RetryOnEintr([&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int64_t WriteOnce(int fd, const void* data, size_t size) {
    // A short write is returned as it is: 60 of 100 bytes gives 60. Writing the other 40 takes a
    // second append, and another process's data may land between the two.
    return RetryOnEintr([&] { return static_cast<int64_t>(::write(fd, data, size)); });
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
