// File handles of the OS layer: BinaryFile (one owned descriptor), CloseFile (the closing rule for
// every descriptor of the layer) and whole-file copying. A BinaryFile is used by one thread at a
// time; the free functions may be called from any thread. Every descriptor opened here is
// close-on-exec. Failures raise PosixError, InvalidArgument, FileAlreadyExists, FileReadFailed or
// FileWriteFailed as each operation says, and what path conversion raises.
#ifndef OX_KEM_OSDEP_BINARYFILE_H
#define OX_KEM_OSDEP_BINARYFILE_H

#include <stddef.h>
#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace kem {
namespace osdep {

// Closes a descriptor with one close call (never repeated, also after EINTR, which counts as
// success: the descriptor is released either way). On a real-time kernel a writable descriptor is
// fsync'ed first (repeated on EINTR); the descriptor is closed also when that fails. Returns 0, or
// -1 with errno set when fsync or close failed.
int CloseFile(int fd);

class BinaryFile {
  public:
    // Open modes, translated bit by bit into open flags; other bits are ignored. OpenRead adds
    // nothing (O_RDONLY is 0), so OpenRead | OpenWrite is write-only: use OpenReadWrite for both.
    enum : uint32_t {
        OpenRead = 0x01,       // O_RDONLY
        OpenWrite = 0x02,      // O_WRONLY
        OpenReadWrite = 0x04,  // O_RDWR
        OpenTruncate = 0x08,   // O_TRUNC
        OpenCreate = 0x10,     // O_CREAT, permission 0600 less the umask
    };

    BinaryFile() = default;  // closed
    // Opens the path; a failed open raises PosixError of its error number unless quiet is set, in
    // which case the handle stays closed.
    BinaryFile(const WideString& path, uint32_t mode, bool quiet = false);
    ~BinaryFile();  // Close(); never raises
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // 0 on success; -1 with errno set on failure (EINVAL when the handle is already open, which
    // leaves the open descriptor alone).
    int32_t Open(const WideString& path, uint32_t mode);
    // One read or write call each: bytes moved, 0 at end of file, -1 on error (also EINTR, and
    // with errno EBADF when the handle is closed). Short transfers are not repeated.
    int64_t Read(void* buffer, size_t size);
    int64_t Write(const void* data, size_t size);
    // CloseFile of the descriptor when open; the handle is closed afterwards whatever the result.
    // Returns CloseFile's result (0 when already closed).
    int Close();

    bool IsOpen() const { return fd_ != -1; }
    int Descriptor() const { return fd_; }

  private:
    int fd_ = -1;
};

// Copies the file at source (absolute) to destination (absolute), inside the kernel
// (copy_file_range) where it can, else in blocks of 4096 bytes through a buffer:
// - either path relative: InvalidArgument;
// - destination is a regular file and overwrite is false: FileAlreadyExists;
// - equal path texts, or both paths naming the same file: nothing is done;
// - opening the source or the destination fails: PosixError. The destination is never reached
//   through a symbolic link in its last component (a link there fails with ELOOP and its target is
//   left untouched); a new destination gets 0600 less the umask, an existing one keeps its mode and
//   owner and is emptied when overwrite is true;
// - a short write: FileWriteFailed; a read error: FileReadFailed; closing the destination fails
//   after all was written: FileWriteFailed.
// Both files are closed, the destination first, also on failure; after a failure the destination
// keeps what was written so far.
void CopyFile(const WideString& source, const WideString& destination, bool overwrite);

// As CopyFile, from a descriptor the caller keeps open and owns (read from offset 0 with pread, so
// its file position is untouched; flush any stream buffered on it first) into the destination path.
// An existing destination is written over from its start and then cut to the copied length (also
// after a failure, so that it holds what was copied so far), rather than emptied first.
// A destination that is the source's own file raises InvalidArgument (and is not emptied); so does
// a negative descriptor. When destinationMode is not negative it is set on the destination through
// its descriptor once everything is copied (EPERM, a file of another user, is accepted; other
// failures raise PosixError). Only the destination is closed. Returns the number of bytes copied,
// which is the whole of the source up to its end: a return means the copy is complete.
int64_t CopyFileFromDescriptor(int source, const WideString& destination, bool overwrite,
                               int32_t destinationMode = -1);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
