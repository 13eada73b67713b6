// Operations on a file that several processes append to and that others may delete, rename or
// replace under them: an append-only open (or creation) that never follows a link, the identity of
// an open file
// and whether a path still names it, one byte read at an offset, a truncate and one write call.
// Each is a single system call (or two) retried on EINTR; none keeps state, takes a lock or
// raises, so any thread may call them. Failures return -1 (or false) with errno set.
#ifndef OX_KEM_OSDEP_SHAREDFILEOPS_H
#define OX_KEM_OSDEP_SHAREDFILEOPS_H

#include <stddef.h>
#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

// What identifies an open file, and what it holds now.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    uint64_t links = 0;  // names the file has; 0 once the last one is gone
};

// Opens the path for reading and appending (every write lands at the current end), creating it
// with `mode` less the umask. A symbolic link in the last component is refused (ELOOP), and so is
// anything but a regular file (EINVAL), since a FIFO would block the writer. The descriptor is
// close-on-exec; its identity is stored in *identity. Returns the descriptor, or -1.
int OpenAppendOnly(const char* path, uint32_t mode, FileIdentity* identity);

// The same for a file that must not exist yet (O_EXCL): fails with EEXIST when anything, a link
// included, stands at the path.
int CreateAppendOnly(const char* path, uint32_t mode, FileIdentity* identity);

// fstat of the descriptor: 0, or -1.
int DescribeDescriptor(int fd, FileIdentity* identity);

// False when the path is missing or names another file than `opened`; with followLinks false a
// symbolic link at the path is another file. A path that cannot be examined for another reason
// counts as naming it, since opening it would fail as well.
bool PathNamesFile(const char* path, const FileIdentity& opened, bool followLinks);

// The same for an open descriptor; a descriptor that cannot be examined counts as named.
bool PathNamesDescriptor(const char* path, int fd, bool followLinks);

// Reads the byte at `offset` without moving the file position: 1 when read, 0 past the end, -1.
int ReadByteAt(int fd, int64_t offset, char* byte);

// Cuts (or extends) the file to `length` bytes: 0, or -1.
int TruncateDescriptor(int fd, int64_t length);

// One write call of `size` bytes (repeated only on EINTR before anything was written): the bytes
// written, which may be fewer, or -1.
int64_t WriteOnce(int fd, const void* data, size_t size);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
