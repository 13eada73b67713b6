// LogFilePaths: where the files of one program's trace log live. The log and its backup are
// "<program>_trace.log" and "<program>_trace.bak" in "tracelogs" under the public application-data
// directory; the cross-process lock of the log is the named mutex "<program>_logwell", whose file
// is in "mutex" under the shared temporary directory. The engine and the configuration tool both
// take the names from here. Callable from any thread; creates nothing. Raises what path conversion
// raises and std::bad_alloc.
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

}  // namespace logwell
}  // namespace ox

#endif
