// ILogwellDiagnostics: why this process cannot log, in words a person can act on. GetInterface
// hands it out for request 3001. Like the configuration object it is static (AddRef and Release do
// nothing, it lives as long as the library) and it is there also when the engine cannot start, so
// that a program can say why. It looks at what the engine of this process uses, as the environment
// gives it now: the trace log directory, the log file, the lock-file directory and "logwell.ini"
// (its trust and, for a refused start, the value that stopped it). It changes nothing on disk and
// never starts the engine. The texts are those that logwell-config prints for the same findings.
//
// Slot order (binary interface): AddRef, Release, Diagnose, then the implementation's virtual
// destructor. Any thread may call it; it never throws.
#ifndef LOGWELL_ILOGWELLDIAGNOSTICS_H
#define LOGWELL_ILOGWELLDIAGNOSTICS_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/IRefCounted.h"

namespace ox {
namespace logwell {

constexpr int32_t kRequestLogwellDiagnostics = 3001;

// The causes, stable numbers (each names one thing to fix; a program reports each once).
constexpr uint32_t kCauseEngineNotStarted = 1;      // the engine did not start; the code says why
constexpr uint32_t kCauseOptionOutOfRange = 2;      // an integer in logwell.ini stopped the engine
constexpr uint32_t kCauseConfigNotTrusted = 3;      // logwell.ini is passed over: owner or mode
constexpr uint32_t kCauseConfigLink = 4;            // logwell.ini is a symbolic link, passed over
constexpr uint32_t kCauseConfigUnreadable = 5;      // logwell.ini exists but cannot be opened
constexpr uint32_t kCauseConfigEncoding = 6;        // logwell.ini is UTF-16 or UTF-32: nothing read
constexpr uint32_t kCauseLogDirectoryMissing = 7;   // "tracelogs" does not exist
constexpr uint32_t kCauseLogDirectoryUnusable = 8;  // it is no directory, or cannot take files
constexpr uint32_t kCauseLogFileUnusable = 9;       // the log cannot be written or cannot exist
constexpr uint32_t kCauseLockDirectory = 10;        // the lock files have no usable directory
constexpr uint32_t kCauseMessagesDropped = 11;      // messages were dropped at the memory bound
constexpr uint32_t kCauseCount = 12;                // causes are below this number

// Diagnose's flags.
constexpr uint32_t kDiagnoseDrops = 1u << 0;  // messages were dropped: say why and what helps

constexpr size_t kDiagnosisTextSize = 1016;

// One finding: its cause and one line of text (UTF-8 as the paths are, NUL-terminated, no line
// feed) that names the path, the reason and the fix. Binary interface.
struct LogwellDiagnosis {
    uint32_t cause;
    uint32_t reserved;  // 0
    char text[kDiagnosisTextSize];
};

static_assert(sizeof(LogwellDiagnosis) == 1024, "binary interface");
static_assert(offsetof(LogwellDiagnosis, cause) == 0, "binary interface");
static_assert(offsetof(LogwellDiagnosis, text) == 8, "binary interface");

class ILogwellDiagnostics : public kem::RefCountedInterface<ILogwellDiagnostics> {
  public:
    // Looks for what stops this process from logging. engineStatus is the code GetInterface gave
    // for the engine (0 when it started), which tells Diagnose where to look for a refused start.
    // Fills up to capacity records, in a fixed order of causes, at most one per cause, and returns
    // how many findings there are (also those beyond capacity); 0 when nothing is wrong. records
    // may be null when capacity is 0.
    virtual uint32_t Diagnose(int32_t engineStatus, uint32_t flags, LogwellDiagnosis* records,
                              uint32_t capacity) = 0;  // slot 2

  protected:
    ~ILogwellDiagnostics() = default;
};

}  // namespace logwell
}  // namespace ox

#endif
