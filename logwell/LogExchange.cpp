// The new log for rotation by exchange: see LogExchange.h.
#include "logwell/LogExchange.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kem/osdep/MonotonicClock.h"

namespace ox {
namespace logwell {

namespace {

// Temporary names tried before giving up: a name taken already (left by a process that died
// between making it and the exchange) is skipped.
constexpr int kNameAttempts = 8;

}  // namespace

bool CreateNewLogBeside(const kem::NarrowString& logPath, NewLogFile* created) {
    const char* path = logPath.CStr();
    const char* slash = strrchr(path, '/');
    const kem::NarrowString directory(
        path, static_cast<uint32_t>(slash != nullptr ? slash + 1 - path : 0));
    const char* name = slash != nullptr ? slash + 1 : path;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%08x",
                 static_cast<unsigned>(kem::osdep::MonotonicNanoseconds() / 1000 + attempt));
        kem::NarrowString candidate = directory;
        candidate += ".";
        candidate += name;
        candidate += suffix;
        // Created 0666 less the umask, as the log itself.
        const int fd = kem::osdep::CreateAppendOnly(candidate.CStr(), 0666, &created->identity);
        if (fd >= 0) {
            created->fd = fd;
            created->path.Swap(candidate);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace logwell
}  // namespace ox
