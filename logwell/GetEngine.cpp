// The process's engine singleton and its lock. See GetEngine.h.
#include "logwell/GetEngine.h"

#include "kem/osdep/AtFork.h"
#include "logwell/LogwellImpl.h"
#include "logwell/StatusRecordOps.h"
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
