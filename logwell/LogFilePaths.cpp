// The names of a program's trace log files: see LogFilePaths.h.
#include "logwell/LogFilePaths.h"

#include <limits.h>
#include <string.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/path.h"
#include "logwell/BackupNames.h"

namespace ox {
namespace logwell {

using kem::WideString;

WideString TraceLogDirectory() {
    return kem::osdep::JoinPath(kem::osdep::GetPublicAppDataDir(), WideString(L"tracelogs"));
}

// Log and backup grow from one base, so they always share a directory and rotation can rename one
// to the other without crossing directories.
LogFilePaths GetLogFilePaths(const WideString& program) {
    LogFilePaths paths;
    paths.directory = TraceLogDirectory();
    WideString base = kem::osdep::JoinPath(paths.directory, program);
    base += L"_trace";
    paths.log = base + WideString(L".log");
    paths.backup = base + WideString(L".bak");
    paths.lockName = program;
    paths.lockName += L"_logwell";
    paths.lockFile =
        kem::osdep::JoinPath(kem::osdep::GetSharedDirectory(WideString(L"mutex")), paths.lockName);
    return paths;
}

TooLongPath FindTooLongPath(const LogFilePaths& paths, int32_t backups) {
    // Measured as narrow strings because the limits count bytes: a non-ASCII character can take
    // several, so counting wide characters could pass a name that does not fit.
    const kem::NarrowString backup = kem::osdep::PathWideToNarrow(paths.backup);
    // The order decides which file is reported when several are too long. Backup ages count from
    // 0: keeping 3 checks age 2, while 1 or less checks age 0.
    const kem::NarrowString files[] = {
        kem::osdep::PathWideToNarrow(paths.log),
        BackupName(backup, backups > 1 ? backups - 1 : 0),
        kem::osdep::PathWideToNarrow(paths.lockFile),
    };
    TooLongPath found;
    for (const kem::NarrowString& file : files) {
        const char* slash = strrchr(file.CStr(), '/');
        const size_t name = strlen(slash != nullptr ? slash + 1 : file.CStr());
        // Tested before the whole path, so a file that breaks both limits is reported for its
        // name.
        if (name > NAME_MAX) {
            found.name = true;
            found.length = name;
            found.limit = NAME_MAX;
        } else if (file.Length() >= PATH_MAX) {
            // PATH_MAX includes the terminating NUL: with 4096, a path of 4095 bytes passes and
            // one of 4096 is reported.
            found.length = file.Length();
            found.limit = PATH_MAX - 1;
        } else {
            continue;
        }
        // Set only for a file that failed; CheckPathLengths takes a non-empty path as the sign to
        // raise.
        found.path = file;
        break;
    }
    return found;
}

void CheckPathLengths(const LogFilePaths& paths, int32_t backups) {
    const TooLongPath found = FindTooLongPath(paths, backups);
    if (!found.path.IsEmpty()) {
        OX_RAISE(kem::exception::PathTooLong(found.path.CStr()));
    }
}

}  // namespace logwell
}  // namespace ox
