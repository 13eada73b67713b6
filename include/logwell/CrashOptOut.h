// CrashOptOut: the helper's way to keep the engine from installing its handler for fatal signals
// (the one that writes every queued line and a line naming the signal when the process crashes,
// then hands the signal on to the program's own handler or its default action). It works only
// before the process's engine starts; an engine already running keeps its handler.
//
//   - The environment variable LOGWELL_WRITE_ON_CRASH set to "0", "off", "false" or "no" (any
//     letter case): every Client, the process-wide one included, opts out before it asks for the
//     engine.
//   - LOGWELL_NO_WRITE_ON_CRASH defined before including <logwell/Client.h> in a program linked
//     against liblogwell.so: the program opts out while its static objects are made, before main
//     (put it in the file with main, ahead of any static object that logs).
//   - OptOutOfWriteOnCrash(getInterface), called before the first logging call.
//
// The engine's own switch is the option "TraceLog_WriteOnCrash" of logwell.ini.
#ifndef LOGWELL_CRASHOPTOUT_H
#define LOGWELL_CRASHOPTOUT_H

#include <stdlib.h>
#include <strings.h>

#include "logwell/ILogwellConfiguration2.h"
#include "logwell/logwell.h"

namespace ox {
namespace logwell {

// Asks the engine of getInterface not to install its crash handler; false when the library has no
// such request (an older engine, whose handler does not exist).
inline bool OptOutOfWriteOnCrash(GetInterfaceFunction getInterface) noexcept {
    if (getInterface == nullptr) {
        return false;
    }
    StatusRecord status = {kStatusSuccess, nullptr, nullptr};
    auto* configuration =
        static_cast<ILogwellConfiguration2*>(getInterface(kRequestLogwellConfiguration2, &status));
    if (configuration == nullptr) {
        return false;
    }
    configuration->DisableWriteOnCrash();
    return true;
}

namespace client_detail {

// LOGWELL_WRITE_ON_CRASH names an opt-out.
inline bool EnvironmentOptsOutOfWriteOnCrash() noexcept {
    const char* value = getenv("LOGWELL_WRITE_ON_CRASH");
    if (value == nullptr) {
        return false;
    }
    for (const char* no : {"0", "off", "false", "no"}) {
        if (strcasecmp(value, no) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace client_detail

#if defined(LOGWELL_NO_WRITE_ON_CRASH)
namespace {
// One per file that defines the macro: internal, so that files may differ.
struct WriteOnCrashOptOut {
    WriteOnCrashOptOut() noexcept { OptOutOfWriteOnCrash(&::GetInterface); }
} const writeOnCrashOptOut;
}  // namespace
#endif

}  // namespace logwell
}  // namespace ox

#endif
