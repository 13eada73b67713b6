// FatalSignals: the system's side of writing what is queued when the process dies by a signal.
// Installing a handler for the signals that end a process with a core dump (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) on the alternate signal stack, with every one of them
// blocked while it runs; putting back what the program had installed before; passing a signal on
// once the handler is done; an alternate stack for a thread that has none; and the few calls the
// handler makes (write, the thread id, a bounded sleep, a look at a file's last byte, the end of
// the process), each async-signal-safe. Also the local time's offset from UTC, taken outside any
// handler, and a time as text made from it without the C library's time zone or locale.
#ifndef OX_KEM_OSDEP_FATALSIGNALS_H
#define OX_KEM_OSDEP_FATALSIGNALS_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/AbsTime.h"

namespace ox {
namespace kem {
namespace osdep {

// The signals, in this order; kFatalSignalCount of them.
constexpr uint32_t kFatalSignalCount = 7;
extern const int kFatalSignals[kFatalSignalCount];

// "SIGSEGV" and so on for the signals above, "SIG?" for any other.
const char* FatalSignalName(int signal) noexcept;

// The handler's form: the signal, and whether the system raised it for a fault of the thread (the
// faulting instruction runs again when the handler returns) rather than a sender (kill, raise,
// abort).
using FatalSignalHandler = void (*)(int signal, bool fault);

// Installs handler for every signal above, keeping what was installed before. Only one handler
// is installed at a time; a second install replaces the function and keeps the first one's saved
// actions. False when sigaction failed for a signal (those installed stay).
bool InstallFatalSignalHandler(FatalSignalHandler handler) noexcept;
// Puts back the actions saved by the install, for every signal whose action is still ours.
void RestoreFatalSignalActions() noexcept;

// From the handler: puts back the action saved for this signal and hands the signal on as it came,
// so that the program's own handler runs or the default action ends the process (with a core
// dump): a fault runs again once the handler returns; a signal that was sent, or one after which
// the program would go on (SIGTRAP, SIGSYS), is raised again for the thread and arrives when the
// handler returns.
void PassFatalSignalOn(int signal, bool fault) noexcept;
// From the handler: the default action for this signal, at once (a second crash, the writer's
// own): the process ends with the signal, without returning to the code that crashed.
[[noreturn]] void EndByFatalSignal(int signal) noexcept;

// Gives the calling thread an alternate signal stack of its own when it has none, so that the
// handler runs after a stack overflow too. Freed when the thread ends. False when the thread has
// one already (the program's) or none could be made.
bool EnsureAlternateSignalStack() noexcept;

// Async-signal-safe calls for the handler.
int32_t SignalSafeThreadId() noexcept;
// Writes every byte (again after a short write or EINTR); false on a failure.
bool SignalSafeWriteAll(int fd, const char* bytes, size_t length) noexcept;
// Opens path for appending without following a symbolic link; -1 on failure.
int SignalSafeOpenAppend(const char* path) noexcept;
void SignalSafeClose(int fd) noexcept;
// Whether the file ends in a line feed or is empty; true also when it cannot be read.
bool SignalSafeEndsWithLineFeed(int fd) noexcept;
void SignalSafeSleepMicroseconds(uint32_t us) noexcept;
int64_t SignalSafeMonotonicNanoseconds() noexcept;

// The local time's offset from UTC now, and whether the time zone calls itself UTC. Not signal
// safe (the C library's time zone): taken when the handler is installed.
struct ZoneSnapshot {
    int64_t offsetSeconds = 0;
    bool utc = false;
};
ZoneSnapshot TakeZoneSnapshot() noexcept;

// A time as the log's Classic lines show it in the "C" locale ("12/25/26 19:43:49", the second
// moved on in the last half millisecond) and as its ISO lines do
// ("2026-12-25T19:43:49.123456+01:00"), at the snapshot's offset. out has room for 48 bytes; no
// terminator; 0 for NoTime.
size_t ClassicTimeAtOffset(const kem::AbsTime& time, const ZoneSnapshot& zone, char* out) noexcept;
size_t IsoTimeAtOffset(const kem::AbsTime& time, const ZoneSnapshot& zone, char* out) noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
