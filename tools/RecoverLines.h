// logwell-config --recover: writes the lines that dead processes of one program left unwritten
// (see logwell/Recovery.h) to that program's log, for a program that never runs again.
#ifndef LOGWELL_TOOLS_RECOVERLINES_H
#define LOGWELL_TOOLS_RECOVERLINES_H

#include "ConfigReport.h"

namespace logwell_config {

// Recovers the files of the program named by --exe (this tool's own without it), prints one line
// per file and a total, and returns the exit status: 0 when every file of a dead process was
// recovered or none was there, 1 when one was left (the log's lock was not free, the file could
// not be read). Raises what the library's modules raise, such as std::bad_alloc.
int RunRecover(const Arguments& arguments);

}  // namespace logwell_config

#endif
