// LogFragment: the beginning of a line that a writer killed in the middle of its write call leaves
// at the end of the shared trace log. Every live writer writes whole lines under the log's lock
// and cuts a write that stops part-way back to its last whole line, so a last byte that is not a
// line feed, found under the lock, is such a piece (or one that something else wrote). The next
// writer ends the piece with a line feed before it writes anything, so that no line of its own is
// joined to it, and counts the line it was as lost.
//
// The piece is ended, not cut off: followers that read the log by name (tail -F, rsyslog's imfile)
// rely on the log only growing between rotations, and a log that shrinks under them makes them
// read it again from its start or skip the first bytes of the next line.
//
// Callable from any thread while the caller holds the log's lock; raises nothing.
#ifndef OX_LOGWELL_LOGFRAGMENT_H
#define OX_LOGWELL_LOGFRAGMENT_H

#include <stdint.h>

namespace ox {
namespace logwell {

// True when the file open at fd, `size` bytes long, ends inside a line: it is not empty and its
// last byte is no line feed. A byte that cannot be read counts as a line feed (nothing is added).
bool EndsInsideALine(int fd, int64_t size);

}  // namespace logwell
}  // namespace ox

#endif
