// ILogwellConfiguration2: the engine's configuration with the crash handler's opt-out, handed out
// by GetInterface for request 1001. The same static object as request 1000 (AddRef and Release do
// nothing). Slot order: AddRef, Release, DisableLogHeaderFooter, DisableWriteOnCrash, then the
// implementation's virtual destructor.
#ifndef LOGWELL_ILOGWELLCONFIGURATION2_H
#define LOGWELL_ILOGWELLCONFIGURATION2_H

#include "logwell/ILogwellConfiguration.h"

namespace ox {
namespace logwell {

class ILogwellConfiguration2 : public ILogwellConfiguration {
  public:
    // Keeps the engine from installing its handler for fatal signals (which writes every queued
    // line and a last line naming the signal before the signal goes on to the program's own
    // handler or its default action), when called before the process's engine starts; an engine
    // already running keeps its handler until it stops. Never fails.
    virtual void DisableWriteOnCrash() = 0;

  protected:
    ~ILogwellConfiguration2() = default;
};

}  // namespace logwell
}  // namespace ox

#endif
