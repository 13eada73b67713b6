// logwell-config --recover: see RecoverLines.h.
#include "RecoverLines.h"

#include <stdio.h>
#include <stdlib.h>

#include "kem/osdep/IConv.h"
#include "logwell/Recovery.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/TraceLogFile.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/Options.h"

namespace logwell_config {

// Writes the lines that dead processes left behind into the log of the program that owned them,
// and reports each file. The directory is chosen first, then the options are loaded, and the log
// is set up from the effective values before RecoverUnwritten does the work. The result comes back
// as a list of files with totals, from which both the printout and the exit status are made.
int RunRecover(const Arguments& arguments) {
    using namespace ox::logwell;
    if (arguments.dirGiven) {
        // The final 1 lets --dir replace a value already in the environment. This precedes every
        // library call here, so they all run with the same directory.
        setenv("OXPUBAPPDATADIR", arguments.dir.c_str(), 1);
    }
    LocalStatusRecord status;
    Options* options = LoadOptionsOnce(&status);
    // The load can yield null, and recovery then goes on without a reference. The same test guards
    // the matching Release at the end.
    if (options != nullptr) {
        options->AddRef();
    }
    int exitStatus = 0;
    {
        // The enclosing block destroys the log before the options are released.
        TraceLogFile log(arguments.exeGiven ? ox::kem::osdep::NarrowToWide(arguments.exe.c_str())
                                            : ox::kem::WideString());
        // No header or footer of this tool's own in the program's log; its size and rotation
        // rules as the program keeps them.
        log.SetRotation(EffectiveRotateByRename(), EffectiveBackupCount());
        log.Configure(false, EffectiveMaxFileSizeBytes(), false);
        RecoveryOptions recovery;
        recovery.logPath = ox::kem::osdep::PathWideToNarrow(log.LogPath()).CStr();
        recovery.tagNames = EffectiveLogTagNames();
        recovery.lockWaitMs = TraceLogFile::kCloseLockWaitMs;
        printf("Files of unwritten lines: %s\n", MappingDirectory().c_str());
        printf("Log: %s\n", recovery.logPath.c_str());
        const RecoveryOutcome outcome = RecoverUnwritten(&log, recovery);
        for (const RecoveredFile& file : outcome.files) {
            if (file.problem.empty()) {
                printf("  %s: %llu lines of process %d recovered\n", file.name.c_str(),
                       static_cast<unsigned long long>(file.lines),
                       static_cast<int>(file.processId));
            } else {
                printf("  %s: %s (%s)\n", file.name.c_str(), file.problem.c_str(),
                       file.removed ? "removed" : "left");
                // A file with a problem that was removed keeps the status as it is; one that was
                // left sets 1, and no later file resets it to 0.
                exitStatus = file.removed ? exitStatus : 1;
            }
        }
        printf(
            "%llu lines recovered; %u files of live processes left alone, %u of other users "
            "not read\n",
            static_cast<unsigned long long>(outcome.lines), outcome.busy, outcome.foreign);
    }
    if (options != nullptr) {
        options->Release();
    }
    return exitStatus;
}

}  // namespace logwell_config
