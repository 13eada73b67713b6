// The process's engine singleton and its lock. See GetEngine.h.
#include "logwell/GetEngine.h"

#include <stdlib.h>

#include "kem/osdep/AtFork.h"
#include "kem/osdep/SleepMilliseconds.h"
#include "logwell/LogwellImpl.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/WriteGate.h"
#include "logwell/config/Options.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSection;
using kem::osdep::CriticalSectionLock;

namespace {

// The engine, or null when none exists. Guarded by EngineLock().
LogwellImpl* theEngine = nullptr;

// Builds the lock when the library is loaded, before any client thread can ask for the engine.
// Should that run out of memory, the first use tries again.
struct BuildAtLoad {
    BuildAtLoad() {
        try {
            EngineLock();
        } catch (...) {
        }
    }
} buildAtLoad;

// Takes EngineLock and the engine's locks across fork, before every other lock of the library, so
// that a child inherits none of them held by a thread it does not have. Registered when the
// library is loaded.
class EngineForkParticipant : public kem::osdep::ForkParticipant {
  public:
    EngineForkParticipant() noexcept : ForkParticipant(kRankEngine) {}

    void PrepareFork() noexcept override {
        try {
            lock_ = &EngineLock();
        } catch (...) {
            lock_ = nullptr;  // no lock, so no engine either
            return;
        }
        lock_->Lock();
        engine_ = theEngine;
        if (engine_ != nullptr) {
            engine_->PrepareFork();
        }
    }
    void ParentAfterFork() noexcept override {
        if (engine_ != nullptr) {
            engine_->ParentAfterFork();
        }
        if (lock_ != nullptr) {
            lock_->Unlock();
        }
    }
    void ChildAfterFork() noexcept override {
        if (engine_ != nullptr) {
            engine_->ChildAfterFork();
        }
        if (lock_ != nullptr) {
            lock_->ResetInForkChild();
        }
    }

  private:
    kem::osdep::CriticalSection* lock_ = nullptr;
    LogwellImpl* engine_ = nullptr;  // the engine whose locks PrepareFork took
};

EngineForkParticipant engineForkParticipant;

// How long the exit of a process with an engine alive may take to write what was queued before it.
constexpr uint32_t kExitWriteMs = 2000;
// How long the writes under way at the very end may take to finish.
constexpr uint32_t kExitGateMs = 500;

// Registered with atexit when the first engine is made, so that it runs before the destructors of
// what the library made before it. The lines queued before exit are written, within a bound. Every
// wait is bounded: a client thread stopped while it holds EngineLock, or another process that
// holds the log's lock, costs the time-out and no more.
void WriteQueuedAtExit() {
    CriticalSection& lock = EngineLock();
    uint32_t waited = 0;
    bool locked = false;
    for (; waited < kExitWriteMs; ++waited) {
        locked = lock.TryLock();
        if (locked) {
            break;
        }
        kem::osdep::SleepMilliseconds(1);
    }
    if (locked) {
        if (theEngine != nullptr) {
            theEngine->WriteQueuedAtExit(kExitWriteMs - waited);
        }
        lock.Unlock();
    }
}

// Runs when the process ends, after every exit handler and static destructor (a client's static
// destructor may still log and release the engine, which writes everything before it returns).
// A writer that is still running then must not be cut off inside a write, which would leave part
// of a line in the shared file: the gate closes, writes under way may finish, later ones are
// dropped whole.
__attribute__((destructor)) void CloseWritesAtProcessEnd() {
    WriteGate::CloseForExit(kExitGateMs);
}

bool exitHandlerRegistered = false;  // guarded by EngineLock()

}  // namespace

CriticalSection& EngineLock() {
    // Made once and never destroyed: the last Release may come from a client's static destructor
    // after the library's exit handlers have run.
    static CriticalSection* const lock = new CriticalSection();
    return *lock;
}

LogwellImpl* GetEngine() {
    CriticalSectionLock hold(EngineLock());
    if (theEngine == nullptr) {
        // Allocated on the C heap (DLLAlloced); a constructor that raises frees it again, and no
        // engine is stored.
        theEngine = new LogwellImpl();
        if (!exitHandlerRegistered) {
            // Fails only when memory runs out; the exit then stays as it would be without.
            exitHandlerRegistered = atexit(&WriteQueuedAtExit) == 0;
        }
    }
    return theEngine;
}

void ForgetEngine(LogwellImpl* engine) {
    CriticalSectionLock hold(EngineLock());
    if (theEngine == engine) {
        theEngine = nullptr;
    }
}

Options* GetConfiguration() {
    LocalStatusRecord status;
    return LoadOptionsOnce(&status);
}

}  // namespace logwell
}  // namespace ox
