// CrashHandler: what the engine does when its process dies by a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS). Installed when the engine starts, unless
// "TraceLog_WriteOnCrash" is off or the program opted out (ILogwellConfiguration2), and removed
// before it stops. The handler, on the thread that received the signal:
//
//   1. keeps the writer out of the log: it asks the writer to stop between two groups of lines
//      and waits at most kWriterWaitMs for it to write out its batch and let the log's lock go;
//   2. tries the log file's own lock and the queue's (a thread that crashed inside a queue
//      operation, or another thread in it, leaves the queue's blocks unwritten) and waits at most
//      kLockWaitMs for the log's cross-process lock;
//   3. writes every line queued before the signal (the rings and the queue, in the writer's order,
//      then the messages held for their last record as they stand) and a last line naming the
//      signal, through the writer's own code and the log's line renderer, with times made without
//      the C library's time zone or locale and no memory allocated;
//   4. puts back the disposition the program had and passes the signal on: the program's own
//      handler runs as before, or the default action ends the process with a core dump.
//
// When the writer does not leave the log in time, or the log's lock cannot be had, nothing is
// written (never two writers in the file at once). A crash of the writer thread itself goes on at
// once, as does a second crash inside the handler; a crash of another thread while the handler
// runs waits for it to end the process. Everything the handler does is async-signal-safe, but for
// the lock-file's lock (a bounded flock loop), which may allocate once after a fork.
#ifndef OX_LOGWELL_CRASHHANDLER_H
#define OX_LOGWELL_CRASHHANDLER_H

#include <stdint.h>

namespace ox {
namespace logwell {

class LoggingThread;
class MessageQueue;
class TraceLogFile;

class CrashHandler {
  public:
    static constexpr uint32_t kWriterWaitMs = 2500;
    static constexpr uint32_t kLockWaitMs = 2000;
    static constexpr uint32_t kStateLockWaitMs = 200;

    // Reserves the room the handler renders lines in, in the log's renderer, and takes the local
    // zone's offset, when the handler is to be installed: before the writer starts, which renders
    // in that renderer and reads the zone from then on. Raises std::bad_alloc.
    static void PrepareLog(TraceLogFile* log);
    // Installs the handler for the engine's writer, log and queue when "TraceLog_WriteOnCrash" is
    // on and the program did not opt out; gives the calling thread an alternate signal stack.
    // The log must be configured and prepared (PrepareLog) and the writer started.
    static void Install(LoggingThread* writer, TraceLogFile* log, MessageQueue* queue);
    // Puts back what the program had installed and forgets the engine. Before the writer stops.
    static void Uninstall() noexcept;
    // Called when a thread claims its ring: an alternate signal stack of its own, so that the
    // handler runs after a stack overflow too, while the handler is installed.
    static void ThreadStartsLogging() noexcept;
};

}  // namespace logwell
}  // namespace ox

#endif
