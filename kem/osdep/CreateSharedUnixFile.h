// CreateSharedUnixFile: opens, creating it if needed, a file that every user of the machine may
// read and write (mode 0666 whatever the umask). Callable from any thread; touches no contents.
// Raises PosixError.
#ifndef OX_KEM_OSDEP_CREATESHAREDUNIXFILE_H
#define OX_KEM_OSDEP_CREATESHAREDUNIXFILE_H

namespace ox {
namespace kem {
namespace osdep {

// Returns a read-write, close-on-exec descriptor that the caller owns (close it with CloseFile).
// A symbolic link in the file's place is never followed: PosixError(ELOOP). EACCES (another
// process created the file a moment ago and has not set its mode yet) is tried 3 times, 1 ms apart,
// before PosixError(EACCES); other open failures raise PosixError of their number. A mode that
// cannot be set for another reason than EPERM (another user's file, accepted) closes the descriptor
// and raises PosixError(1).
int CreateSharedUnixFile(const char* path);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
