// Options: the engine's fifteen settings, the process-wide option table they are loaded into once
// from section "Logwell" of "logwell.ini" in the trace log directory, and the configuration object
// handed to clients as ILogwellConfiguration.
//
// Any thread may call LoadOptionsOnce, DisableLogHeaderFooter, FreezeLogHeaderFooter and
// IsLogHeaderFooterEnabled at any time; they serialise on the options lock, a leaf lock (nothing
// else is taken while it is held) that lives until the process ends. The table's other fields are
// written only while loading and read without a lock once LoadOptionsOnce has returned. Loading
// raises UnableToConvert for an integer out of range, and InvalidLocale or std::bad_alloc from text
// conversion; a load that raised is tried again by the next caller.
#ifndef LOGWELL_CONFIG_OPTIONS_H
#define LOGWELL_CONFIG_OPTIONS_H

#include <stdint.h>

#include "kem/RefCounted.h"
#include "kem/StringBase.h"
#include "kem/osdep/FileOwnership.h"
#include "kem/osdep/ReadOnlyFile.h"
#include "logwell/ILogwellConfiguration.h"
#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

struct IniReader;

enum OptionKind : int32_t {
    OptionKindInteger = 1,
    OptionKindBoolean = 2,
    OptionKindWord = 3,  // one of the entry's words, matched without regard to letter case
};

struct OptionEntry {
    kem::WideString valueText;  // the text last loaded (the file's value or the default); empty
                                // until loaded
    int32_t intValue;           // integer options: the parsed value; word options: the index in
                                // `words` of the word the text is, or -1 when it is none of
                                // them; 0 until loaded
    bool boolValue;             // boolean options: the parsed value; true until loaded
    int32_t valueKind;          // OptionKind
    const char* keyName;        // the key in the INI file
    const char* defaultText;    // used when the file does not give the key
    // Word options: the accepted words, ending with null; null for the others.
    const char* const* words = nullptr;
};

// Positions in optionTable; consumers address entries by position.
enum OptionIndex : uint32_t {
    kOptionLogTagNames = 0,              // "TraceLog_LogTagNames", boolean, "False"
    kOptionBuffersToCache = 1,           // "TraceLogBufferFactory_BuffersToCache", "5"
    kOptionPruningTimerSecs = 2,         // "TraceLogBufferFactory_PruningTimerSecs", "10"
    kOptionInitialReserveCount = 3,      // "TraceLogBufferFactory_InitialReserveCount", "128"
    kOptionWriteLogHeaderFooter = 4,     // "TraceLog_WriteLogHeaderFooter", boolean, "False"
    kOptionMaxAllocatedBytes = 5,        // "TraceLog_MaxAllocatedBytes", "512000"
    kOptionMaxFileSizeBytes = 6,         // "TraceLog_MaxFileSizeBytes", "65536"
    kOptionFlushAfterEveryWrite = 7,     // "TraceLog_FlushAfterEveryWrite", boolean, "False"
    kOptionMaxMessagesPerYield = 8,      // "TraceLogThread_MaxMessagesPerYield", "50"
    kOptionQueuedMessagesThreshold = 9,  // "TraceLogThread_QueuedMessagesThreshold", "20"
    kOptionFlushTimerSecs = 10,          // "TraceLogThread_FlushTimerSecs", "10"
    kOptionRotateByRename = 11,          // "TraceLog_RotateByRename", boolean, "False"
    kOptionBackupCount = 12,             // "TraceLog_BackupCount", "1"
    kOptionLogDroppedCount = 13,         // "TraceLog_LogDroppedCount", boolean, "False"
    kOptionLineFormat = 14,              // "TraceLog_LineFormat", word, "Classic"
    kOptionCount = 15,
};

// The section of "logwell.ini" that holds the options.
extern const char kOptionsSection[];

extern OptionEntry optionTable[kOptionCount];

// The configuration object handed to clients. There is one instance, which is never destroyed (a
// client's static destructor may still call it); under the static policy AddRef and Release do
// nothing. It has no state of its own: it serves the process-wide option state.
class Options
    : public kem::RefCountedImplementation<ILogwellConfiguration, kem::RefCountedStaticPolicy> {
  public:
    // The one instance.
    static Options* Instance();

    // As the free function DisableLogHeaderFooter. Never fails.
    void DisableLogHeaderFooter() override;
};

// Loads the options once per process (double-checked, acquire/release) and returns the one
// configuration object, never null. When status->code is already negative nothing is loaded and
// the options stay unloaded, so that the next caller loads them. A load that raises leaves the
// options unloaded and passes the exception on. status may be null.
Options* LoadOptionsOnce(StatusRecord* status);

// Loads every entry from the configuration file (see LoadOptionsFrom), unless status->code is
// negative. A missing, unreadable, unsupported or untrusted file (see OpenConfigFile), and a reader
// that cannot be made for lack of memory, leave every entry at its default; none of them is
// reported. status may be null.
void LoadOptions(StatusRecord* status);

// What the configuration file is to the engine.
struct ConfigFileCheck {
    kem::osdep::ReadOnlyFile::OpenStatus open;
    int openError;                        // with NotOpened, the error number
    kem::osdep::FileOwnership ownership;  // when opened, as found on the descriptor
    kem::osdep::FileTrust trust;          // when opened, judged for effectiveUser
    uint32_t effectiveUser;

    // The file is read only when it is a regular file that only root or the process's effective
    // user can have written: a file another user may change would let that user decide the
    // engine's memory bound and whether it starts at all.
    bool Usable() const {
        return open == kem::osdep::ReadOnlyFile::Opened && trust == kem::osdep::FileTrusted;
    }
};

// Opens the configuration file at path without following a symbolic link in its last component
// and judges its owner and mode on the open descriptor; file stays open only when the result is
// Usable(). Raises nothing.
ConfigFileCheck OpenConfigFile(const char* path, kem::osdep::ReadOnlyFile& file);

// Loads entry from reader's section "Logwell", or from its default text when the key is absent or
// reader is null; true when the value came from the reader. On UnableToConvert the entry keeps its
// new valueText and its previous intValue. A word option's text is compared with its words as it
// stands (after the reader's removal of blanks and quotes around it), without regard to case. Works
// on any entry, also a copy of a table entry.
bool LoadOption(OptionEntry& entry, IniReader* reader);

// Runs LoadOption for every entry in table order.
void LoadOptionsFrom(IniReader* reader);

// "logwell.ini" in "tracelogs" under the public application-data directory, as a narrow path.
kem::NarrowString ConfigFilePath();

// Switches the header and footer off unless an engine has started in this process. Never fails.
void DisableLogHeaderFooter();
// Called at every engine start: from then on DisableLogHeaderFooter has no effect.
void FreezeLogHeaderFooter();
// The loaded "TraceLog_WriteLogHeaderFooter", as DisableLogHeaderFooter left it. Does not load.
bool IsLogHeaderFooterEnabled();

// Values of the loaded table, for readers after LoadOptionsOnce has returned.
inline int32_t OptionInt(OptionIndex index) {
    return optionTable[index].intValue;
}
inline bool OptionBool(OptionIndex index) {
    return optionTable[index].boolValue;
}

// For tests only (the shared library exports nothing but GetInterface): puts the table and the
// process-wide flags back into their state at library load, so that loading runs again.
void ResetOptionsForTesting();

}  // namespace logwell
}  // namespace ox

#endif
