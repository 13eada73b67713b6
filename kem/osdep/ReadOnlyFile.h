// ReadOnlyFile: a regular file opened for reading only, with the owner, mode and size found on its
// descriptor when it was opened. A path that names anything else (a directory, FIFO, device or
// socket, or a symbolic link where links are not followed) is never kept open, and opening never
// blocks, so a FIFO planted in a file's place cannot stall the caller. The descriptor is
// close-on-exec and closed through CloseFile (kem/osdep/BinaryFile.h). One thread at a time;
// nothing raises.
#ifndef OX_KEM_OSDEP_READONLYFILE_H
#define OX_KEM_OSDEP_READONLYFILE_H

#include <stddef.h>
#include <stdint.h>

#include "kem/osdep/FileOwnership.h"

namespace ox {
namespace kem {
namespace osdep {

class ReadOnlyFile {
  public:
    enum OpenStatus : int32_t {
        Opened = 0,
        Absent = 1,        // nothing of that name (ENOENT), or a path component is no directory
        NotRegular = 2,    // a directory, FIFO, device or socket
        SymbolicLink = 3,  // a symbolic link in the last component, which was not to be followed
        NotOpened = 4,     // any other failure, for example no permission: see Error()
    };

    ReadOnlyFile() = default;  // closed
    ~ReadOnlyFile();           // Close()
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens path (narrow, NUL-terminated) read-only and without blocking; with followLinks false a
    // symbolic link in the last component is refused (directories above it may still be links).
    // The descriptor's fstat (repeated on EINTR) decides: only a regular file stays open. A handle
    // that is already open is closed first.
    OpenStatus Open(const char* path, bool followLinks);

    // One read of up to size bytes, repeated on EINTR: bytes read, 0 at the end of the file, -1
    // with errno set on failure (EBADF when closed).
    int64_t Read(void* buffer, size_t size);

    // CloseFile of the descriptor when open; 0 when already closed.
    int Close();

    bool IsOpen() const { return fd_ != -1; }
    // Of the open file, as fstat found it at the open.
    const FileOwnership& Ownership() const { return ownership_; }
    int64_t Size() const { return size_; }
    // The error number of the open that gave NotOpened, else 0.
    int Error() const { return error_; }

  private:
    int fd_ = -1;
    FileOwnership ownership_ = {};
    int64_t size_ = 0;
    int error_ = 0;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
