// LogExchange: starting a new trace log at the log's path in one step, for rotation by rename. The
// new log is made beside the log under a hidden temporary name (".<log name>.<8 hex digits>", which
// no follower configured for the log's name or its backups matches), with the log's own mode rule
// (0666 less the umask) and never through a link; its owner writes the header into it; then one
// renameat2 call with RENAME_EXCHANGE gives the new log the log's name and the old log the
// temporary one, from which it moves on to the backup's name. A reader that opens the log by name
// finds a log there at every moment, and never one half made.
//
// Where the file system cannot exchange names (or the new log cannot be made), the caller rotates
// the old way: the log renamed to the backup, then a new one created at the path. Callers hold the
// log's cross-process lock. Stateless; nothing raises but std::bad_alloc.
#ifndef OX_LOGWELL_LOGEXCHANGE_H
#define OX_LOGWELL_LOGEXCHANGE_H

#include "kem/StringBase.h"
#include "kem/osdep/SharedFileOps.h"

namespace ox {
namespace logwell {

// A new, empty file beside the log.
struct NewLogFile {
    int fd = -1;             // open for appending, close-on-exec; the caller closes it
    kem::NarrowString path;  // its temporary name
    kem::osdep::FileIdentity identity;
};

// Creates the new log beside logPath under a temporary name that nothing has yet. False when it
// cannot be made (a directory this user may not change, a name too long, a full disk).
bool CreateNewLogBeside(const kem::NarrowString& logPath, NewLogFile* created);

}  // namespace logwell
}  // namespace ox

#endif
