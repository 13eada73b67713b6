// BackupNames: the names of a trace log's backups and the shift that frees the newest name before
// a rotation. The newest backup is always "<program>_trace.bak"; with more than one kept, the older
// ones are "<program>_trace.bak.1" (the second newest), ".bak.2", ... up to ".bak.<count - 1>".
// Both rotation modes use it: copy-and-truncate copies into the freed name, rotation by rename
// renames the log to it.
//
// Entries are moved as they stand: a symbolic link, FIFO or anything else planted at a backup name
// is renamed or replaced like a backup, never opened or followed. Names numbered at or beyond the
// count (left by an earlier, larger count) are never touched. Callers hold the log's named mutex,
// so that two processes never shift at once. Nothing raises but std::bad_alloc.
#ifndef OX_LOGWELL_BACKUPNAMES_H
#define OX_LOGWELL_BACKUPNAMES_H

#include <stdint.h>

#include "kem/StringBase.h"

namespace ox {
namespace logwell {

// The path of the backup of the given age: 0 is the newest (`newest` itself), 1 the one before it.
kem::NarrowString BackupName(const kem::NarrowString& newest, int32_t age);

// Makes room for a new newest backup among `count` kept (less than 1 counts as 1): each backup
// from the newest up to the first free age moves one age older, and when every age below the
// oldest is taken, the oldest is replaced. With a count of 1 nothing moves: the new backup
// replaces the old one. A move that fails leaves that entry in place and the shift goes on, so a
// failure costs at most the backup it could not move (the new backup then replaces it).
void ShiftBackups(const kem::NarrowString& newest, int32_t count);

}  // namespace logwell
}  // namespace ox

#endif
