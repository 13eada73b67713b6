// The fatal-signal handler: see CrashHandler.h.
#include "logwell/CrashHandler.h"

#include <string.h>

#include <atomic>

#include "kem/osdep/AtFork.h"
#include "kem/osdep/FatalSignals.h"
#include "kem/osdep/ThreadIdentity.h"
#include "logwell/LineFormat.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/NumberText.h"
#include "logwell/SubmitClock.h"
#include "logwell/TraceLogFile.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

namespace {

// Room each of the line renderer's buffers gets ahead: every line of a block, and a JSON message
// held in parts up to about this size, render without memory.
constexpr size_t kRendererRoom = 32 * 1024;
// The handler's bytes go out in writes of at most this much.
constexpr size_t kOutputBytes = 64 * 1024;

struct Engine {
    LoggingThread* writer;
    TraceLogFile* log;
    MessageQueue* queue;
    kem::osdep::ZoneSnapshot zone;
    uint64_t generation;  // the fork generation of the writer
};

Engine engine;
// The zone taken when the log was prepared, before the writer started.
kem::osdep::ZoneSnapshot preparedZone;
std::atomic<bool> installed{false};

// The thread that is handling a fatal signal, 0 before, kHandled after.
constexpr int32_t kHandled = -1;
std::atomic<int32_t> handlingThread{0};

char output[kOutputBytes];

// The lines of the handler: rendered by the log's own renderer into `output`, appended to the
// log's path (opened afresh: another process may have rotated the log away from the writer's
// descriptor) after a line feed that ends a piece of a line another process's death left.
class CrashOutput final : public LineDivert {
  public:
    explicit CrashOutput(TraceLogFile* log) : log_(log) {}
    CrashOutput(const CrashOutput&) = delete;
    CrashOutput& operator=(const CrashOutput&) = delete;

    void Line(const LineFields& line) noexcept override {
        LineRenderer& renderer = log_->Renderer();
        if (!renderer.FitsWithoutGrowing(line)) {
            return;  // a line longer than the room set aside: left out rather than allocated
        }
        const RenderedLines rendered = renderer.Render(line);
        Append(rendered.bytes, rendered.length);
    }

    // The rest of the bytes, and the log closed again.
    void Finish() noexcept {
        const RenderedLines rest = log_->Renderer().FinishPending();
        Append(rest.bytes, rest.length);
        WriteOut(output, used_);
        used_ = 0;
        if (fd_ >= 0) {
            kem::osdep::SignalSafeClose(fd_);
            fd_ = -1;
        }
    }

  private:
    void Append(const char* bytes, size_t length) noexcept {
        if (length > kOutputBytes - used_) {
            WriteOut(output, used_);
            used_ = 0;
        }
        if (length > kOutputBytes) {
            WriteOut(bytes, length);
            return;
        }
        memcpy(output + used_, bytes, length);
        used_ += length;
    }

    void WriteOut(const char* bytes, size_t length) noexcept {
        if (length == 0 || failed_) {
            return;
        }
        if (fd_ < 0) {
            fd_ = kem::osdep::SignalSafeOpenAppend(log_->LogPathText());
            if (fd_ < 0) {
                failed_ = true;
                return;
            }
            if (!kem::osdep::SignalSafeEndsWithLineFeed(fd_)) {
                kem::osdep::SignalSafeWriteAll(fd_, "\n", 1);
            }
        }
        if (!kem::osdep::SignalSafeWriteAll(fd_, bytes, length)) {
            failed_ = true;
        }
    }

    TraceLogFile* log_;
    size_t used_ = 0;
    int fd_ = -1;
    bool failed_ = false;
};

// A lock of this process that a thread stopped inside it may hold: tried until waitMs have passed.
bool TryFor(kem::osdep::CriticalSection& lock, uint32_t waitMs) noexcept {
    const int64_t deadline =
        kem::osdep::SignalSafeMonotonicNanoseconds() + static_cast<int64_t>(waitMs) * 1000000;
    for (;;) {
        if (lock.TryLock()) {
            return true;
        }
        if (kem::osdep::SignalSafeMonotonicNanoseconds() >= deadline) {
            return false;
        }
        kem::osdep::SignalSafeSleepMicroseconds(200);
    }
}

// Under the log's cross-process lock: every queued line and the signal's line.
void WriteEverything(const Engine& crashed, int signal, int32_t thread, uint64_t horizon,
                     bool withQueue) noexcept {
    CrashOutput out(crashed.log);
    LineRenderer& renderer = crashed.log->Renderer();
    renderer.UseSignalSafeTimes(&crashed.zone);
    crashed.log->DivertLines(&out);
    // The signal's line has the time of the crash as the queued lines' times are made.
    const kem::AbsTime when = crashed.writer->WriteQueuedOnCrash(horizon, thread, withQueue);
    const char* name = kem::osdep::FatalSignalName(signal);
    LineFields line;
    line.event = LineEvent::kCrash;
    line.facts.time = when;
    line.facts.processId = kem::osdep::CurrentProcessId();
    line.facts.threadId = thread;
    line.count = signal;
    line.text = name;
    line.length = strlen(name);
    crashed.log->Write(line);
    out.Finish();
    crashed.log->DivertLines(nullptr);
    renderer.UseSignalSafeTimes(nullptr);
}

void WriteOnCrash(const Engine& crashed, int signal, int32_t thread) noexcept {
    // Taken first: what was submitted before the signal is older than this.
    const uint64_t horizon = SubmitStampNow();
    UseSignalSafeFloatText();
    if (!crashed.writer->KeepOutForCrash(CrashHandler::kWriterWaitMs)) {
        return;
    }
    // The file's own lock keeps out the exit's look at the queue and fork's preparation. A
    // thread that crashed holding it was in the middle of one of those: nothing is written.
    kem::osdep::CriticalSection& fileState = crashed.log->StateLock();
    if (fileState.IsHeldByCurrentThread() || !TryFor(fileState, CrashHandler::kStateLockWaitMs)) {
        return;
    }
    // The queue's lock, held by a thread in the middle of a push or a drop's mark: its blocks
    // stay unwritten, the rings' are written.
    kem::osdep::CriticalSection& queueState = crashed.queue->StateLock();
    const bool withQueue =
        !queueState.IsHeldByCurrentThread() && TryFor(queueState, CrashHandler::kStateLockWaitMs);
    kem::osdep::NamedMutex& shared = crashed.log->CrossProcessMutex();
    bool locked = false;
    try {
        locked = shared.TryLockFor(CrashHandler::kLockWaitMs);
    } catch (...) {
        // The lock file cannot be locked: nothing is written beside another process.
    }
    if (locked) {
        WriteEverything(crashed, signal, thread, horizon, withQueue);
        try {
            shared.Unlock();
        } catch (...) {
        }
    }
    if (withQueue) {
        queueState.Unlock();
    }
    fileState.Unlock();
}

void OnFatalSignal(int signal, bool fault) {
    const int32_t self = kem::osdep::SignalSafeThreadId();
    int32_t expected = 0;
    if (!handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A crash inside the handler: the process ends now, the log as it stands.
            kem::osdep::EndByFatalSignal(signal);
        }
        if (expected != kHandled) {
            // Another thread is writing: it ends the process when it is done.
            for (int i = 0; i < 10000 && handlingThread.load() != kHandled; ++i) {
                kem::osdep::SignalSafeSleepMicroseconds(1000);
            }
        }
        kem::osdep::PassFatalSignalOn(signal, fault);
        return;
    }
    // In a child of fork that has not adopted the engine, what is queued is the parent's.
    if (installed.load(std::memory_order_acquire) &&
        engine.generation == kem::osdep::ForkGeneration() &&
        engine.writer->WriterThreadId() != self) {
        // The writer's own crash goes on at once: what it was writing stays as it is.
        WriteOnCrash(engine, signal, self);
    }
    handlingThread.store(kHandled);
    kem::osdep::PassFatalSignalOn(signal, fault);
}

}  // namespace

void CrashHandler::PrepareLog(TraceLogFile* log) {
    if (EffectiveWriteOnCrash()) {
        log->Renderer().ReserveForSignals(kRendererRoom);
        // The C library's zone, read before the writer reads it too.
        preparedZone = kem::osdep::TakeZoneSnapshot();
    }
}

void CrashHandler::Install(LoggingThread* writer, TraceLogFile* log, MessageQueue* queue) {
    if (writer == nullptr || !EffectiveWriteOnCrash()) {
        return;
    }
    engine = Engine{writer, log, queue, preparedZone, kem::osdep::ForkGeneration()};
    installed.store(true, std::memory_order_release);
    handlingThread.store(0);
    kem::osdep::InstallFatalSignalHandler(&OnFatalSignal);
    kem::osdep::EnsureAlternateSignalStack();
}

void CrashHandler::Uninstall() noexcept {
    if (!installed.load(std::memory_order_acquire)) {
        return;
    }
    kem::osdep::RestoreFatalSignalActions();
    installed.store(false, std::memory_order_release);
}

void CrashHandler::ThreadStartsLogging() noexcept {
    if (installed.load(std::memory_order_relaxed)) {
        kem::osdep::EnsureAlternateSignalStack();
    }
}

}  // namespace logwell
}  // namespace ox
