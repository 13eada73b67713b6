// Recovery: the lines of processes that died before their writer wrote them, taken from the files
// they left (logwell/ProcessMapping.h) and written to their log.
//
// A file is recovered only when its flock can be taken (its owner is gone, and no other recoverer
// is at it), it is a regular file of the caller's user with mode 0600, and its header names the
// log being recovered into. Everything read from it is treated as outside input: sizes, offsets,
// counts and indices are checked against the file's own size before anything is read through
// them, values are read once and copied before they are used, a cell's block must be one of the
// slab's places, a site table is copied and each entry checked before a line is made from it, and
// a damaged part is skipped (a damaged header: the whole file) rather than trusted.
//
// The submitted cells of every ring are put in the order of their stamps (a thread's own order
// kept) and written under the log's lock, in the log's line format, with their own times, after
// one note line: "Note: N lines recovered from process P, which ended before they were written."
// At most once: before a run of lines is written, the count of lines taken is raised in the file's
// header, so a recoverer killed part-way leaves the rest to the next one and a line it had marked
// but not written is lost rather than written twice. The file is removed once all of it is taken.
//
// Runs on the writer thread of a starting engine, before its own lines, and in logwell-config
// --recover. Raises std::bad_alloc; everything else is reported through the outcome.
#ifndef OX_LOGWELL_RECOVERY_H
#define OX_LOGWELL_RECOVERY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ox {
namespace logwell {

class TraceLogFile;

struct RecoveredFile {
    std::string name;  // the file's name in the mappings' directory
    int32_t processId = 0;
    uint64_t lines = 0;  // lines written now
    bool removed = false;
    std::string problem;  // why it was left or removed unread, empty when recovered
};

struct RecoveryOutcome {
    std::vector<RecoveredFile> files;  // every file looked at that was not a live process's
    uint64_t lines = 0;
    uint32_t busy = 0;     // files of live processes (or another recoverer's): left alone
    uint32_t foreign = 0;  // another user's, links, wrong modes: never read
};

struct RecoveryOptions {
    // The log whose lines are recovered (as the files' headers name it); empty for every log of
    // the caller's files, each written to the log it names (logwell-config --recover).
    std::string logPath;
    bool tagNames = false;       // "TraceLog_LogTagNames" for records' lines
    uint32_t lockWaitMs = 1000;  // the longest wait for the log's lock, per file
    // Nanoseconds per tick of the stamp clock, as the caller has measured it; 0: measured here
    // (about a millisecond) when there is a file to recover.
    double nsPerTick = 0;
};

// The mappings' directory (made when missing), ending in '/'.
std::string MappingDirectory();

// Recovers into log (configured for options.logPath), or, with an empty logPath, into each file's
// own log (opened here). Never touches the calling process's own file.
RecoveryOutcome RecoverUnwritten(TraceLogFile* log, const RecoveryOptions& options);

}  // namespace logwell
}  // namespace ox

#endif
