// File handles, the closing rule and whole-file copying: see BinaryFile.h.
#include "kem/osdep/BinaryFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/IsRealTimeKernel.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"
#include "kem/osdep/path.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr mode_t kCreateMode = 0600;
constexpr size_t kCopyBlockSize = 4096;
// Bytes asked of one copy_file_range call.
constexpr size_t kKernelCopySize = size_t{1} << 30;

int TranslateOpenMode(uint32_t mode) {
    int flags = 0;
    if (mode & BinaryFile::OpenRead) {
        flags |= O_RDONLY;
    }
    if (mode & BinaryFile::OpenWrite) {
        flags |= O_WRONLY;
    }
    if (mode & BinaryFile::OpenReadWrite) {
        flags |= O_RDWR;
    }
    if (mode & BinaryFile::OpenTruncate) {
        flags |= O_TRUNC;
    }
    if (mode & BinaryFile::OpenCreate) {
        flags |= O_CREAT;
    }
    return flags;
}

// open, repeated on EINTR, always close-on-exec; the permission is passed only with O_CREAT.
int OpenRetrying(const char* path, int flags) {
    flags |= O_CLOEXEC;
    if (flags & O_CREAT) {
        return RetryOnEintr([&] { return ::open(path, flags, kCreateMode); });
    }
    return RetryOnEintr([&] { return ::open(path, flags); });
}

// Owns a descriptor for the length of a copy; closes it through CloseFile unless closed already.
class ScopedDescriptor {
  public:
    explicit ScopedDescriptor(int fd) : fd_(fd) {}
    ~ScopedDescriptor() { Close(); }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

    int Get() const { return fd_; }
    // Hands the descriptor to the caller.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int Close() {
        if (fd_ == -1) {
            return 0;
        }
        const int result = CloseFile(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

bool SameFile(int a, int b, struct stat* infoOfB) {
    struct stat infoOfA;
    if (::fstat(a, &infoOfA) != 0 || ::fstat(b, infoOfB) != 0) {
        OX_RAISE(PosixError(errno));
    }
    return infoOfA.st_dev == infoOfB->st_dev && infoOfA.st_ino == infoOfB->st_ino;
}

// Opens a copy's destination read-write, created 0600 less the umask, never through a symbolic
// link in its last component. Emptying is left to the caller, after it has made sure the
// destination is not the source. The open does not block and the destination must be a regular
// file: a FIFO or device planted in its place (the backup lives in a shared directory) would
// otherwise stall the copy forever while its caller holds the log's lock.
int OpenCopyDestination(const WideString& destination) {
    const NarrowString narrow = PathWideToNarrow(destination);
    const int fd = OpenRetrying(narrow.CStr(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        OX_RAISE(PosixError(errno));
    }
    ScopedDescriptor owned(fd);
    struct stat info;
    if (RetryOnEintr([&] { return ::fstat(fd, &info); }) != 0) {
        OX_RAISE(PosixError(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        OX_RAISE(PosixError(EINVAL));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        OX_RAISE(PosixError(errno));
    }
    return owned.Release();
}

void Truncate(int fd, const struct stat& info) {
    // Only regular files are emptied: O_TRUNC has no effect on others either.
    if (S_ISREG(info.st_mode) && info.st_size != 0 &&
        RetryOnEintr([&] { return ::ftruncate(fd, 0); }) != 0) {
        OX_RAISE(PosixError(errno));
    }
}

// Up to `size` bytes from source to destination by copy_file_range, which copies inside the
// kernel; from and at the given offsets when they are not null, else at the files' positions.
// Returns what it copied, 0 at the source's end, or -1 when it cannot be used here (another file
// system, an old kernel, a descriptor it refuses): the caller then copies through a buffer, which
// also tells a read failure from a write failure.
ssize_t CopyInKernel(int source, loff_t* sourceOffset, int destination, loff_t* destinationOffset,
                     size_t size) {
    return RetryOnEintr([&] {
        return ::copy_file_range(source, sourceOffset, destination, destinationOffset, size, 0);
    });
}

// The copy loop of both forms: from source (at increasing offsets when positional, else from its
// current position) to destination at its current position, until the source's end. The kernel
// copies while it can; the rest goes in blocks of up to 4096 bytes through a buffer. A short
// write raises FileWriteFailed, a read error FileReadFailed; interrupted calls moved nothing and
// are repeated. *copied counts the bytes copied, also when a failure is raised.
void CopyBlocks(int source, bool positional, int destination, int64_t* copied) {
    *copied = 0;
    for (;;) {
        loff_t offset = static_cast<loff_t>(*copied);
        const ssize_t moved = CopyInKernel(source, positional ? &offset : nullptr, destination,
                                           nullptr, kKernelCopySize);
        if (moved < 0) {
            break;
        }
        if (moved == 0) {
            return;
        }
        *copied += moved;
    }
    char block[kCopyBlockSize];
    for (;;) {
        const ssize_t got = RetryOnEintr([&] {
            return positional ? ::pread(source, block, sizeof block, static_cast<off_t>(*copied))
                              : ::read(source, block, sizeof block);
        });
        if (got < 0) {
            OX_RAISE(exception::FileReadFailed());
        }
        if (got == 0) {
            return;
        }
        const ssize_t put =
            RetryOnEintr([&] { return ::write(destination, block, static_cast<size_t>(got)); });
        if (put > 0) {
            *copied += put;
        }
        if (put != got) {
            OX_RAISE(exception::FileWriteFailed());
        }
    }
}

int64_t CopyBlocks(int source, bool positional, int destination) {
    int64_t copied = 0;
    CopyBlocks(source, positional, destination, &copied);
    return copied;
}

void RequireAbsolute(const WideString& path) {
    if (!IsAbsolutePath(path)) {
        OX_RAISE(exception::InvalidArgument());
    }
}

void RequireAbsentUnlessOverwrite(const WideString& destination, bool overwrite) {
    if (!overwrite && IsFile(destination)) {
        OX_RAISE(exception::FileAlreadyExists());
    }
}

// Closes a destination whose every byte was written; a failure there may have lost data.
void CloseCopiedDestination(ScopedDescriptor& destination) {
    if (destination.Close() != 0) {
        OX_RAISE(exception::FileWriteFailed());
    }
}

}  // namespace

int CloseFile(int fd) {
    int error = 0;
    if (IsRealTimeKernel()) {
        const int flags = RetryOnEintr([&] { return ::fcntl(fd, F_GETFL); });
        // A descriptor whose flags cannot be read counts as writable.
        const bool writable = flags == -1 || (flags & O_ACCMODE) != O_RDONLY;
        if (writable && RetryOnEintr([&] { return ::fsync(fd); }) != 0) {
            error = errno;
        }
    }
    // Called once: after EINTR the descriptor is released on Linux, and a second close could hit a
    // descriptor that another thread has opened meanwhile.
    if (::close(fd) != 0 && errno != EINTR && error == 0) {
        error = errno;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

BinaryFile::BinaryFile(const WideString& path, uint32_t mode, bool quiet) {
    if (Open(path, mode) != 0 && !quiet) {
        OX_RAISE(PosixError(errno));
    }
}

BinaryFile::~BinaryFile() {
    Close();
}

int32_t BinaryFile::Open(const WideString& path, uint32_t mode) {
    if (fd_ != -1) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    int error;
    {
        const NarrowString narrow = PathWideToNarrow(path);
        fd = OpenRetrying(narrow.CStr(), TranslateOpenMode(mode));
        error = errno;
    }
    if (fd < 0) {
        fd_ = -1;
        errno = error;
        return -1;
    }
    fd_ = fd;
    return 0;
}

int64_t BinaryFile::Read(void* buffer, size_t size) {
    if (fd_ == -1) {
        errno = EBADF;
        return -1;
    }
    return ::read(fd_, buffer, size);
}

int64_t BinaryFile::Write(const void* data, size_t size) {
    if (fd_ == -1) {
        errno = EBADF;
        return -1;
    }
    return ::write(fd_, data, size);
}

int BinaryFile::Close() {
    if (fd_ == -1) {
        return 0;
    }
    const int result = CloseFile(fd_);
    fd_ = -1;
    return result;
}

void CopyFile(const WideString& source, const WideString& destination, bool overwrite) {
    RequireAbsolute(source);
    RequireAbsolute(destination);
    RequireAbsentUnlessOverwrite(destination, overwrite);
    if (source == destination) {
        return;
    }
    BinaryFile in(source, BinaryFile::OpenRead);
    ScopedDescriptor out(OpenCopyDestination(destination));
    struct stat outInfo;
    if (SameFile(in.Descriptor(), out.Get(), &outInfo)) {
        // Two texts of one file: emptying the destination would destroy the source.
        return;
    }
    if (overwrite) {
        Truncate(out.Get(), outInfo);
    }
    CopyBlocks(in.Descriptor(), false, out.Get());
    CloseCopiedDestination(out);
}

int64_t CopyFileFromDescriptor(int source, const WideString& destination, bool overwrite,
                               int32_t destinationMode) {
    RequireAbsolute(destination);
    if (source < 0) {
        OX_RAISE(exception::InvalidArgument());
    }
    RequireAbsentUnlessOverwrite(destination, overwrite);
    ScopedDescriptor out(OpenCopyDestination(destination));
    struct stat outInfo;
    if (SameFile(source, out.Get(), &outInfo)) {
        OX_RAISE(exception::InvalidArgument());
    }
    // An existing destination is written over from its start and then cut to what was copied,
    // rather than emptied first: the same bytes in the end (also after a failure, which leaves
    // what was copied so far), but an old backup's blocks are reused instead of freed and
    // allocated again, and a file emptied and rewritten is not forced to disk at its close.
    int64_t copied = 0;
    try {
        CopyBlocks(source, true, out.Get(), &copied);
    } catch (...) {
        if (overwrite && outInfo.st_size > copied) {
            RetryOnEintr([&] { return ::ftruncate(out.Get(), static_cast<off_t>(copied)); });
        }
        throw;
    }
    if (overwrite && outInfo.st_size > copied) {
        if (RetryOnEintr([&] { return ::ftruncate(out.Get(), static_cast<off_t>(copied)); }) != 0) {
            OX_RAISE(PosixError(errno));
        }
    }
    if (destinationMode >= 0 &&
        RetryOnEintr([&] { return ::fchmod(out.Get(), static_cast<mode_t>(destinationMode)); }) !=
            0 &&
        errno != EPERM) {
        OX_RAISE(PosixError(errno));
    }
    CloseCopiedDestination(out);
    return copied;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
