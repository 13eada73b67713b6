// The process's one engine and the lock that guards it. GetEngine builds the engine on first use
// and returns it without a reference; the engine's last Release destroys it under EngineLock, and
// its destructor calls ForgetEngine. Any thread may call these. GetEngine and GetConfiguration
// raise what building the engine or loading the options raises (library exceptions,
// std::bad_alloc).
//
// EngineLock is created when the library is loaded and is never destroyed: a client's static
// destructor may drop the last reference after the library's own exit handlers have run.
// Lock order: EngineLock is the outermost lock of the library. Around fork, the engine's fork
// participant (registered at load) holds EngineLock and then the engine's own locks, so that a
// child never inherits them held. The whole order is in logwell/LogwellImpl.h.
#ifndef OX_LOGWELL_GETENGINE_H
#define OX_LOGWELL_GETENGINE_H

#include "kem/osdep/CriticalSection.h"

namespace ox {
namespace logwell {

class LogwellImpl;
class Options;

kem::osdep::CriticalSection& EngineLock();

// The engine, built under EngineLock when none exists. Never null; raises when building fails, and
// then no engine is stored.
LogwellImpl* GetEngine();

// Clears the stored engine if it is this one. Called by the engine's destructor with EngineLock
// held.
void ForgetEngine(LogwellImpl* engine);

// The configuration object, after loading the options once. The outcome of loading is not reported;
// only exceptions are. Never null.
Options* GetConfiguration();

}  // namespace logwell
}  // namespace ox

#endif
