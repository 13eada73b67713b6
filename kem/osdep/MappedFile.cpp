// Mapped files of the shared directory: see MappedFile.h.
#include "kem/osdep/MappedFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

void CloseQuietly(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

}  // namespace

int CreateMappedFile(const char* path, size_t size, MappedFile* file) {
    const int descriptor = RetryOnEintr(
        [&] { return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (descriptor < 0) {
        return errno;
    }
    int error = 0;
    // The umask cannot widen 0600, but a narrower one would leave the owner unable to read it back.
    if (fchmod(descriptor, 0600) != 0 || flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
    } else {
        // Every page reserved now: a page of a full file system would otherwise fail on first
        // touch with SIGBUS, inside a logging call.
        do {
            error = posix_fallocate(descriptor, 0, static_cast<off_t>(size));
        } while (error == EINTR);
    }
    void* base = MAP_FAILED;
    if (error == 0) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (base == MAP_FAILED) {
            error = errno;
        }
    }
    if (error != 0) {
        unlink(path);
        CloseQuietly(descriptor);
        return error;
    }
    file->base = base;
    file->size = size;
    file->descriptor = descriptor;
    return 0;
}

MappedFileOpen OpenMappedFile(const char* path, size_t minSize, size_t maxSize, MappedFile* file,
                              int* error) {
    *error = 0;
    // O_NONBLOCK: a FIFO planted under the name must not hold the open up.
    const int descriptor = RetryOnEintr(
        [&] { return open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (descriptor < 0) {
        *error = errno;
        if (errno == ENOENT) {
            return MappedFileOpen::kGone;
        }
        return errno == ELOOP || errno == EACCES || errno == EPERM ? MappedFileOpen::kForeign
                                                                   : MappedFileOpen::kFailed;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        *error = errno;
        CloseQuietly(descriptor);
        return MappedFileOpen::kFailed;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 07777) != 0600) {
        CloseQuietly(descriptor);
        return MappedFileOpen::kForeign;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        CloseQuietly(descriptor);
        return *error == EWOULDBLOCK ? MappedFileOpen::kBusy : MappedFileOpen::kFailed;
    }
    // Looked at again under the lock: a recoverer that finished before it removed the file.
    if (fstat(descriptor, &status) != 0 || status.st_nlink == 0) {
        CloseQuietly(descriptor);
        return MappedFileOpen::kGone;
    }
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) < minSize ||
        static_cast<uint64_t>(status.st_size) > maxSize) {
        CloseQuietly(descriptor);
        return MappedFileOpen::kDamaged;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (base == MAP_FAILED) {
        *error = errno;
        CloseQuietly(descriptor);
        return MappedFileOpen::kDamaged;
    }
    file->base = base;
    file->size = size;
    file->descriptor = descriptor;
    return MappedFileOpen::kOpened;
}

void CloseMappedFile(MappedFile* file) noexcept {
    if (file->base != nullptr) {
        munmap(file->base, file->size);
        file->base = nullptr;
        file->size = 0;
    }
    CloseMappedDescriptor(file);
}

void CloseMappedDescriptor(MappedFile* file) noexcept {
    CloseQuietly(file->descriptor);
    file->descriptor = -1;
}

namespace {

// Word by word with relaxed atomic loads: threads of the parent may still be storing into the
// range (atomically) while it is copied.
void CopyWords(void* to, const void* from, size_t size) noexcept {
    uint64_t* out = static_cast<uint64_t*>(to);
    const uint64_t* in = static_cast<const uint64_t*>(from);
    for (size_t i = 0; i < size / sizeof(uint64_t); ++i) {
        out[i] = __atomic_load_n(&in[i], __ATOMIC_RELAXED);
    }
}

}  // namespace

void* TakeForkSnapshot(const MappedFile& file) noexcept {
    if (file.base == nullptr) {
        return nullptr;
    }
    void* copy =
        mmap(nullptr, file.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) {
        return nullptr;
    }
    CopyWords(copy, file.base, file.size);
    return copy;
}

void DropForkSnapshot(const MappedFile& file, void* snapshot) noexcept {
    if (snapshot != nullptr) {
        munmap(snapshot, file.size);
    }
}

bool PrivatizeInChild(MappedFile* file, void* snapshot) noexcept {
    if (file->base == nullptr) {
        return true;
    }
    void* copy = snapshot != nullptr ? snapshot : TakeForkSnapshot(*file);
    if (copy == nullptr) {
        return false;
    }
    // Moved over the range in one step, so that the addresses of blocks that threads hold stay
    // valid.
    void* moved = mremap(copy, file->size, file->size, MREMAP_MAYMOVE | MREMAP_FIXED, file->base);
    if (moved == MAP_FAILED) {
        munmap(copy, file->size);
        return false;
    }
    CloseMappedDescriptor(file);
    return true;
}

std::vector<std::string> ListDirectory(const char* directory) {
    std::vector<std::string> names;
    DIR* stream = opendir(directory);
    if (stream == nullptr) {
        return names;
    }
    while (const struct dirent* entry = readdir(stream)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    closedir(stream);
    return names;
}

uint64_t WallClockNanoseconds() noexcept {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int FreeBytesInDirectory(const char* directory, uint64_t* freeBytes) {
    struct statvfs status;
    if (statvfs(directory, &status) != 0) {
        return errno;
    }
    *freeBytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
    return 0;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
