// The names of a program's trace log files: see LogFilePaths.h.
#include "logwell/LogFilePaths.h"

#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/path.h"

namespace ox {
namespace logwell {

using kem::WideString;

WideString TraceLogDirectory() {
    return kem::osdep::JoinPath(kem::osdep::GetPublicAppDataDir(), WideString(L"tracelogs"));
}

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

}  // namespace logwell
}  // namespace ox
