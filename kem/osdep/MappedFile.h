// MappedFile: a file of the shared directory mapped into memory with MAP_SHARED, held under an
// exclusive flock for as long as its descriptor is open. The owner of a file creates it (mode 0600,
// never through a symbolic link, its whole size reserved so that a full file system refuses the
// start rather than a later page); a recoverer opens one that another process made, takes its lock
// only without waiting (a lock it cannot take belongs to a live owner or another recoverer), and
// accepts it only when it is a regular file of the caller's own user with mode 0600.
//
// The kernel drops the flock when the last descriptor of the open file description closes, at any
// death: an flock that can be taken means that no process holds the file any more. The descriptor
// is close-on-exec; a child of fork calls PrivatizeInChild before anything of it writes the
// memory, so that it never writes its parent's file and never keeps its parent's lock alive.
//
// The functions raise nothing; errors come back as errno values.
#ifndef OX_KEM_OSDEP_MAPPEDFILE_H
#define OX_KEM_OSDEP_MAPPEDFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ox {
namespace kem {
namespace osdep {

struct MappedFile {
    void* base = nullptr;
    size_t size = 0;
    int descriptor = -1;
};

// What OpenMappedFile found.
enum class MappedFileOpen {
    kOpened,   // mapped and locked
    kBusy,     // its lock is held: a live owner, or another recoverer
    kForeign,  // not a regular file of the caller's user with mode 0600, or a symbolic link
    kGone,     // no longer there (removed meanwhile, or no longer named by its path)
    kDamaged,  // too small, too large, or it cannot be mapped
    kFailed,   // another error (the errno value in *error)
};

// Creates path (which must not exist) with mode 0600, locks it, reserves and maps size bytes of
// zeros. 0, or the errno value of the step that failed (nothing is left behind then).
int CreateMappedFile(const char* path, size_t size, MappedFile* file);

// Opens a file that another process created, for recovery: see MappedFileOpen. Files of more than
// maxSize bytes, or fewer than minSize, are kDamaged.
MappedFileOpen OpenMappedFile(const char* path, size_t minSize, size_t maxSize, MappedFile* file,
                              int* error);

// Unmaps and closes (which drops the lock).
void CloseMappedFile(MappedFile* file) noexcept;
// Closes the descriptor (the lock goes with the last one) and keeps the memory mapped.
void CloseMappedDescriptor(MappedFile* file) noexcept;

// Fork: the parent copies the memory into private pages just before fork (TakeForkSnapshot, with
// every lock that guards the memory's state held), the child puts that copy in place of the range
// (PrivatizeInChild) and the parent frees it (DropForkSnapshot). The child so sees the range as it
// was at the fork, never writes the parent's file and never keeps the parent's lock alive (the
// inherited descriptor is closed). Null when no copy could be made.
void* TakeForkSnapshot(const MappedFile& file) noexcept;
void DropForkSnapshot(const MappedFile& file, void* snapshot) noexcept;
// Without a snapshot, the range is copied here (while the parent may still change it). False when
// the range could not be replaced: it is then left mapped from the file, and the caller must not
// write it.
bool PrivatizeInChild(MappedFile* file, void* snapshot) noexcept;

// Names of the regular entries of directory (no "." or ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const char* directory);

// The real-time clock in nanoseconds since 1970: part of a file's name that a reused process id
// cannot repeat.
uint64_t WallClockNanoseconds() noexcept;
// Whether the file system of directory could hold a mapping of size bytes now (free space for
// unprivileged users); 0, or the errno value of statvfs.
int FreeBytesInDirectory(const char* directory, uint64_t* freeBytes);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
