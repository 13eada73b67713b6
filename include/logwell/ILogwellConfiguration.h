// ILogwellConfiguration: the engine's configuration, handed out by GetInterface for request 1000.
// The object is static: AddRef and Release do nothing. Slot order: AddRef, Release,
// DisableLogHeaderFooter, then the implementation's virtual destructor.
#ifndef LOGWELL_ILOGWELLCONFIGURATION_H
#define LOGWELL_ILOGWELLCONFIGURATION_H

#include "logwell/IRefCounted.h"

namespace ox {
namespace logwell {

class ILogwellConfiguration : public kem::RefCountedInterface<ILogwellConfiguration> {
  public:
    // Switches the log header and footer off, if called before the process's first engine start;
    // afterwards it has no effect. Never fails.
    virtual void DisableLogHeaderFooter() = 0;

  protected:
    ~ILogwellConfiguration() = default;
};

}  // namespace logwell
}  // namespace ox

#endif
