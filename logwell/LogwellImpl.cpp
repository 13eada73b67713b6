// The engine: starting and stopping the logging pipeline, and the operations clients call. See
// LogwellImpl.h for the threading contract.
#include "logwell/LogwellImpl.h"

#include <cxxabi.h>

#include "logwell/GetEngine.h"
#include "logwell/LoggingThread.h"
#include "logwell/MessageQueue.h"
#include "logwell/StatusRecord.h"
#include "logwell/TraceLogBufferFactory.h"
#include "logwell/config/EffectiveOptions.h"
#include "logwell/config/Options.h"

namespace ox {
namespace logwell {

LogwellImpl::LogwellImpl() : RefCountedImplementationEx(EngineLock()) {
    try {
        Initialize();
    } catch (...) {
        // Undo what the start had done; logFile_ is closed as a member when the exception leaves.
        Shutdown();
        throw;
    }
}

LogwellImpl::~LogwellImpl() {
    ForgetEngine(this);
    Shutdown();
}

int32_t LogwellImpl::Initialize() {
    LocalStatusRecord status;
    options_ = LoadOptionsOnce(&status);
    options_->AddRef();
    FreezeLogHeaderFooter();
    logFile_.Configure();
    blockFactory_.reset(new TraceLogBufferFactory());
    queue_.reset(new MessageQueue());
    if (Failed(&status)) {
        // The options could not be loaded: the engine works without a writer, and submitted
        // blocks go straight back to the factory.
        return -1;
    }
    writerThread_.reset(new LoggingThread(&logFile_, queue_.get()));
    writerThread_->Start("TraceLogger", 0);
    return 0;
}

void LogwellImpl::Shutdown() noexcept {
    if (writerThread_ != nullptr) {
        // Closes the queue; the thread writes everything queued before it ends, and the
        // destructor joins it. A writer that never started is not waited for.
        writerThread_->RequestStop();
        writerThread_.reset();
    }
    queue_.reset();
    // Stops and joins the pruner and frees the cached blocks; every queued block is back by now.
    blockFactory_.reset();
    if (options_ != nullptr) {
        options_->Release();
        options_ = nullptr;
    }
}

void LogwellImpl::ReturnBlock(LoggingBlock* block) noexcept {
    ILoggingBlockFactory* owner = block->owner != nullptr ? block->owner : blockFactory_.get();
    if (owner != nullptr) {
        owner->ReleaseLoggingBlock(block);
    }
}

void LogwellImpl::SubmitLoggingBlock(LoggingBlock* block) {
    if (block == nullptr) {
        return;
    }
    try {
        if (writerThread_ != nullptr) {
            LocalStatusRecord status;
            writerThread_->EnqueueBlock(block, &status);
            if (!Failed(&status)) {
                return;
            }
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Not queued (the queue could not grow): the block goes back like a refused one.
    }
    ReturnBlock(block);
}

LoggingBlock* LogwellImpl::GetLoggingBlock() {
    try {
        return blockFactory_ != nullptr ? blockFactory_->GetLoggingBlock() : nullptr;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Out of memory for a new block: to the client this is the memory bound.
        return nullptr;
    }
}

bool LogwellImpl::GetLogTagNames() {
    return EffectiveLogTagNames();
}

void LogwellImpl::GetLogDirectory(kem::WideStringData* out) {
    if (out == nullptr) {
        return;
    }
    try {
        kem::WideString directory;
        TraceLogFile::GetLogDirectory(directory);
        kem::WideString::FromData(*out).Assign(directory);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The caller's string keeps its contents.
    }
}

void LogwellImpl::MarkLoggingOverflow() {
    try {
        if (queue_ != nullptr) {
            queue_->MarkNewestOverflow();
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void LogwellImpl::Reserved() {}

}  // namespace logwell
}  // namespace ox
