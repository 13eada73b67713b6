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

// Gives the entry at `a` the name `b` and the entry at `b` the name `a` in one step (renameat2 with
// RENAME_EXCHANGE): a reader of either name sees the old entry or the new one, never none. 0, or
// the error number; EINVAL (or ENOSYS) where the file system or the kernel cannot exchange names,
// and then nothing changed.
int ExchangeEntries(const char* a, const char* b);

// Removes the entry (not a directory). 0, or the error number; ENOENT when there was none.
int RemoveEntry(const char* path);

// For tests only (the shared library exports nothing but GetInterface): while refused is true,
// ExchangeEntries fails with EINVAL as on a file system that cannot exchange names.
void RefuseExchangesForTesting(bool refused);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
