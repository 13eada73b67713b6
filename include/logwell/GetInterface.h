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
constexpr int32_t kRequestLogwell = 0;                  // ILogwell
constexpr int32_t kRequestLogwellConfiguration = 1000;  // ILogwellConfiguration
constexpr int32_t kRequestLogwell2 = 2000;              // ILogwell2, the same object as 0

// Status codes that GetInterface stores. Codes of failures inside the library are negative
// (0x8ABC70xx); operating-system failures are reported as 7 (no such file or directory) or 42.
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusUnexpected = static_cast<int32_t>(0x80004005u);
constexpr int32_t kStatusUnknownRequest = static_cast<int32_t>(0x8ABC7001u);
constexpr int32_t kStatusStandardException = static_cast<int32_t>(0x8ABC7010u);

using GetInterfaceFunction = void* (*)(int32_t id, StatusRecord* status);

}  // namespace logwell
}  // namespace ox

extern "C" __attribute__((visibility("default"))) void* GetInterface(
    int32_t id, ox::logwell::StatusRecord* status);

#endif
