// LineFacts: what the writer knows of the line it writes, gathered in one place per line so that
// every line format renders from the same facts (logwell/LineFormat.h): the message's time, who
// submitted it, and the site's level, tag and location. The texts point into the site table or the
// block and are valid while the line is written. Lines of the raw interface have no level, tag or
// location; a tag is given only where the line is to show it ("TraceLog_LogTagNames").
#ifndef OX_LOGWELL_LINEFACTS_H
#define OX_LOGWELL_LINEFACTS_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/AbsTime.h"
#include "logwell/ILogwell3.h"

namespace ox {
namespace logwell {

struct LineFacts {
    kem::AbsTime time = kem::NoTime;  // the message's time (the stamp of its first record)
    int32_t processId = 0;
    int32_t threadId = 0;          // kernel thread id of the submitting thread; 0 unknown
    uint8_t level = kSiteNoLevel;  // 0 (trace) to 5 (fatal), or kSiteNoLevel
    bool located = false;          // the line names the site's file and line
    bool continued = false;        // the next line continues this message
    const char* tag = nullptr;     // tagLength bytes; none (or not shown) when tagLength is 0
    size_t tagLength = 0;
    const char* file = nullptr;  // base name of the source file, fileLength bytes; 0: none
    size_t fileLength = 0;
    int32_t line = 0;
};

// The two characters that end every line of a message but its last, by which a reader joins them.
constexpr char kContinuationMark[] = "\\+";
constexpr size_t kContinuationMarkLength = 2;

// Longest message text of one line that the writer splits a formatted message into, as the helper
// keeps one message within a block.
constexpr size_t kMaxLinePieceBytes = 515;

}  // namespace logwell
}  // namespace ox

#endif
