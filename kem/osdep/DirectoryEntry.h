// DirectoryEntry: operations on a name in a directory that never follow a symbolic link at that
// name: whether something is there, moving it to another name, removing it. A link, FIFO or device
// at the name is treated as the entry itself, never as what it points at. Narrow paths, passed to
// the system as they stand. No state, no lock; callable from any thread. Nothing here raises.
#ifndef OX_KEM_OSDEP_DIRECTORYENTRY_H
#define OX_KEM_OSDEP_DIRECTORYENTRY_H

namespace ox {
namespace kem {
namespace osdep {

// True when the path names an entry of any type (a dangling link included). A failure to look
// other than "no such entry" also gives true, so that callers never take the name for free.
bool EntryExists(const char* path);

// Gives the entry at `from` the name `to`, replacing what `to` named (the replacement is atomic: a
// reader of `to` sees the old entry or the new one, never none). 0, or the error number.
int RenameEntry(const char* from, const char* to);

// Removes the entry (not a directory). 0, or the error number; ENOENT when there was none.
int RemoveEntry(const char* path);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
