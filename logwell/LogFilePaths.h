// LogFilePaths: where the files of one program's trace log live. The log and its backup are
// "<program>_trace.log" and "<program>_trace.bak" in "tracelogs" under the public application-data
// directory; the cross-process lock of the log is the named mutex "<program>_logwell", whose file
// is in "mutex" under the shared temporary directory. The engine and the configuration tool both
// take the names from here, and learn from here whether those files can exist at all. Callable
// from any thread; creates nothing. Raises what path conversion raises and std::bad_alloc.
#ifndef OX_LOGWELL_LOGFILEPATHS_H
#define OX_LOGWELL_LOGFILEPATHS_H

#include "kem/StringBase.h"

namespace ox {
namespace logwell {

struct LogFilePaths {
    kem::WideString directory;  // the trace log directory, no trailing separator
    kem::WideString log;
    kem::WideString backup;
    kem::WideString lockName;  // the name of the log's named mutex
    kem::WideString lockFile;  // the file of that mutex
};

// The trace log directory (no trailing separator), from the environment as it is now.
kem::WideString TraceLogDirectory();

// The paths for the program whose file name (no directory) is `program`.
LogFilePaths GetLogFilePaths(const kem::WideString& program);

// A file of the log that cannot exist because its name is longer than a file system takes
// (NAME_MAX, 255 bytes) or its path longer than the system takes (PATH_MAX less its NUL).
struct TooLongPath {
    kem::NarrowString path;  // empty when every file fits
    bool name = false;       // the file name is too long (else the whole path)
    size_t length = 0;       // bytes of that name or path
    size_t limit = 0;        // the most bytes it may have
};

// The first of the log, its oldest backup (of `backups` kept) and the lock file that cannot exist,
// as a narrow path; an empty path when all of them can.
TooLongPath FindTooLongPath(const LogFilePaths& paths, int32_t backups);

// Raises kem::exception::PathTooLong, naming the path, when FindTooLongPath finds one.
void CheckPathLengths(const LogFilePaths& paths, int32_t backups);

}  // namespace logwell
}  // namespace ox

#endif
