// Diagnosis: why a process cannot log, as one line per cause that names the path, the reason and
// the fix. The diagnostics object that clients get for request 3001 (ILogwellDiagnostics) and the
// configuration tool logwell-config both take their findings and their words from here, so that a
// program and the tool never say different things about the same file.
//
// Everything here only looks: it examines paths, opens logwell.ini read-only and reads it with the
// library's reader, and never creates, changes or locks anything, nor starts the engine or loads
// the process's options. Any thread may call it; nothing raises except where noted.
#ifndef OX_LOGWELL_DIAGNOSIS_H
#define OX_LOGWELL_DIAGNOSIS_H

#include <stddef.h>
#include <stdint.h>

#include "kem/RefCounted.h"
#include "kem/StringBase.h"
#include "logwell/ILogwellDiagnostics.h"
#include "logwell/LogFilePaths.h"
#include "logwell/config/Options.h"

namespace ox {
namespace logwell {

// What a path is to a program of this user, as a phrase that follows the path ("does not exist",
// "exists; this user cannot write it", ...).
struct PathDescription {
    bool usable;  // the engine can use it as it stands (for a file: also when not created yet)
    int error;    // the examination's error number, 0 when it was examined
    char state[256];
};

// A directory that must exist and take new files.
PathDescription DescribeDirectory(const char* path);
// A file the engine opens for writing (creating it when missing) without following a link.
PathDescription DescribeFile(const char* path);

// text in double quotes, with quotes, backslashes and control bytes escaped, cut after `limit`
// bytes with "..."; written to out (capacity bytes, always terminated). Returns the length the
// whole quotation has (it may exceed capacity).
size_t QuoteText(char* out, size_t capacity, const char* text, size_t length, size_t limit);

// The findings, each true when it applies (and then *out is filled), false when all is well.
bool DiagnoseLogDirectory(const char* directory, LogwellDiagnosis* out);
bool DiagnoseLogFile(const char* path, LogwellDiagnosis* out);
// A log, backup (up to the oldest of `backups`) or lock file whose name or path is longer than the
// system takes: the engine refuses to start (kStatusPathTooLong).
bool DiagnoseTooLongPath(const LogFilePaths& paths, int32_t backups, LogwellDiagnosis* out);
// A configuration file as OpenConfigFile judged it and the reader read it (readStatus: an
// IniStatus of the read, or 0 when it was not read).
bool DiagnoseConfigFile(const char* path, const ConfigFileCheck& check, int32_t readStatus,
                        LogwellDiagnosis* out);
// The phrase for an integer option whose value (already quoted) is out of range.
void FormatOutOfRange(char* out, size_t capacity, const char* key, const char* quotedValue);

// Every finding for the program named `program` (its file name) in this process's environment;
// see ILogwellDiagnostics::Diagnose. Raises nothing.
uint32_t Diagnose(const kem::WideString& program, int32_t engineStatus, uint32_t flags,
                  LogwellDiagnosis* records, uint32_t capacity) noexcept;

// The object handed out for request 3001: static, never destroyed.
class Diagnostics
    : public kem::RefCountedImplementation<ILogwellDiagnostics, kem::RefCountedStaticPolicy> {
  public:
    static Diagnostics* Instance() noexcept;

    // Diagnose for the running executable.
    uint32_t Diagnose(int32_t engineStatus, uint32_t flags, LogwellDiagnosis* records,
                      uint32_t capacity) override;
};

}  // namespace logwell
}  // namespace ox

#endif
