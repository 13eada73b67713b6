// GetInterface: the library's one exported function. It returns the interface asked for by number,
// or null, and reports the outcome in the caller's status record (never by an exception). It takes
// no reference: a client calls AddRef on the engine and holds that reference for as long as it
// logs. A client must not let the last reference go between another thread's GetInterface and
// AddRef.
#ifndef LOGWELL_GETINTERFACE_H
#define LOGWELL_GETINTERFACE_H

#include <stdint.h>

#include "logwell/StatusRecord.h"

namespace ox {
namespace logwell {

// Request numbers.
constexpr int32_t kRequestLogwell = 0;                   // ILogwell
constexpr int32_t kRequestLogwellConfiguration = 1000;   // ILogwellConfiguration
constexpr int32_t kRequestLogwellConfiguration2 = 1001;  // ILogwellConfiguration2, the same object
constexpr int32_t kRequestLogwell2 = 2000;               // ILogwell2, the same object as 0
// Also 3000 (ILogwell3, logwell/ILogwell3.h), a view of the same engine, and 3001
// (ILogwellDiagnostics, logwell/ILogwellDiagnostics.h), there also when the engine cannot start.

// Status codes that GetInterface stores, and so the codes a Client's Status() may give. Test the
// returned pointer, not the sign of the code: failures inside the library are negative
// (0x8ABC70xx), but operating-system failures are reported as the positive 7 and 42. Print a code
// as hex ("0x%08X" of its uint32_t) to look it up here.
constexpr int32_t kStatusSuccess = 0;
// Nothing known was raised: the default that every call stores first.
constexpr int32_t kStatusUnexpected = static_cast<int32_t>(0x80004005u);
// The request number is none of those above.
constexpr int32_t kStatusUnknownRequest = static_cast<int32_t>(0x8ABC7001u);
// A standard exception, for example memory ran out or the block cache could not be reserved.
constexpr int32_t kStatusStandardException = static_cast<int32_t>(0x8ABC7010u);
// An integer in logwell.ini is out of range.
constexpr int32_t kStatusUnableToConvert = static_cast<int32_t>(0x8ABC7034u);
// A directory on the way to the lock files cannot be made.
constexpr int32_t kStatusAccessDenied = static_cast<int32_t>(0x8ABC7019u);
// Something that is no directory stands where a lock-file directory belongs.
constexpr int32_t kStatusObjectAlreadyExists = static_cast<int32_t>(0x8ABC7009u);
// A file of the log cannot exist: the name of the log, a backup or the lock file is longer than a
// file system takes (255 bytes), or its path longer than the system takes (PATH_MAX).
constexpr int32_t kStatusPathTooLong = static_cast<int32_t>(0x8ABC7040u);
// Operating-system failures: a file or directory is missing, or any other error.
constexpr int32_t kStatusFileNotFound = 7;
constexpr int32_t kStatusSystemError = 42;

using GetInterfaceFunction = void* (*)(int32_t id, StatusRecord* status);

}  // namespace logwell
}  // namespace ox

extern "C" __attribute__((visibility("default"))) void* GetInterface(
    int32_t id, ox::logwell::StatusRecord* status);

#endif
