// The loggers of the side-by-side program.
#include "Loggers.h"

#include <dlfcn.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "logwell/Client.h"
#include "logwell/logwell.h"

#ifdef LOGWELL_COMPARE_WITH_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace bench {
namespace {

// Drives the raw interface: take a block, fill it, submit it. The constructor takes one reference
// to the engine and Finish gives it back, so logging is only allowed between the two.
class LogwellLogger : public Logger {
  public:
    explicit LogwellLogger(const std::string& library) : path_(LogwellLogPath()) {
        const ox::logwell::GetInterfaceFunction getInterface = LoadLogwell(library);
        ox::logwell::StatusRecord status = {0, nullptr, nullptr};
        engine_ = static_cast<ox::logwell::ILogwell2*>(
            getInterface(ox::logwell::kRequestLogwell2, &status));
        // Either sign of failure ends the program with status 2, so the other methods need no
        // check after construction.
        if (engine_ == nullptr || status.code < 0) {
            fprintf(stderr, "GetInterface failed: %d\n", status.code);
            exit(2);
        }
        engine_->AddRef();
    }

    bool Log(uint64_t i) override {
        ox::logwell::LoggingBlock* block = engine_->GetLoggingBlock();
        // No block is free: the message is given up, and the engine is told so that the loss can
        // be marked.
        if (block == nullptr) {
            engine_->MarkLoggingOverflow();
            return false;
        }
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, kMessageFormat, MessageNumber(i));
        block->timestamp = ox::logwell::CurrentAbsTime();
        // Text and time must be complete before this call, which hands the block over; it is not
        // touched afterwards.
        engine_->SubmitLoggingBlock(block);
        return true;
    }

    void LogWaiting(uint64_t i) override {
        ox::logwell::LoggingBlock* block;
        // Yields the processor between tries so that the writer can run and free blocks. Nothing
        // is lost on this path, so no overflow is marked, unlike in Log.
        while ((block = engine_->GetLoggingBlock()) == nullptr) {
            sched_yield();
        }
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, kMessageFormat, MessageNumber(i));
        block->timestamp = ox::logwell::CurrentAbsTime();
        engine_->SubmitLoggingBlock(block);
    }

    void Finish() override {
        // The null check makes a second Finish do nothing.
        if (engine_ != nullptr) {
            engine_->Release();
            engine_ = nullptr;
        }
    }
    std::string Path() const override { return path_; }

  private:
    std::string path_;
    ox::logwell::ILogwell2* engine_ = nullptr;
};

#ifdef LOGWELL_COMPARE_WITH_SPDLOG
// Writes through one file sink, either from the pool's worker thread or, when synchronous, from
// the calling thread.
class SpdlogLogger : public Logger {
  public:
    // async: one worker and a queue of 8192 with the given overflow policy; otherwise synchronous.
    SpdlogLogger(bool async, spdlog::async_overflow_policy policy) {
        // The directory must end in a slash, since the name is simply appended; RunConfiguration
        // sets it that way. The sink's second argument, true, empties an existing file, so sizes
        // count from zero.
        path_ = std::string(getenv("OXPUBAPPDATADIR")) + "spdlog.log";
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path_, true);
        if (async) {
            // The async logger keeps only a weak reference to its pool, so pool_ has to hold it
            // for as long as messages are logged.
            pool_ = std::make_shared<spdlog::details::thread_pool>(8192, 1);
            logger_ = std::make_shared<spdlog::async_logger>("bench", sink, pool_, policy);
        } else {
            logger_ = std::make_shared<spdlog::logger>("bench", sink);
        }
        // Date and time take 17 bytes, the separator 3, the message 37 and the newline 1: the 58
        // of kLineBytes, on which the waits for a file size rely.
        logger_->set_pattern("%D %T | %v");
    }

    // Returns true even under the overrunning policy: there a loss happens later, to an older
    // message in the queue, and shows only in Overruns.
    bool Log(uint64_t i) override {
        logger_->info("message {} with some payload text", MessageNumber(i));
        return true;
    }
    void Push() override { logger_->flush(); }
    void Finish() override {
        // The worker writes what is queued before the pool's threads end; the sink closes its file
        // when the last reference (the logger's, or a queued message's) goes.
        logger_.reset();
        pool_.reset();
    }
    std::string Path() const override { return path_; }
    // The counter lives in the pool, so it has to be read before Finish drops the pool; after
    // that, and for the synchronous logger, the answer is 0.
    uint64_t Overruns() override { return pool_ != nullptr ? pool_->overrun_counter() : 0; }

  private:
    std::string path_;
    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::shared_ptr<spdlog::logger> logger_;
};
#endif

// The client's work for one message with no library: the text and the time into a block that
// stays warm in the cache, and nothing handed over. Nothing reaches a file.
class NoLibraryLogger : public Logger {
  public:
    bool Log(uint64_t i) override {
        block_.textOffset = 0;
        snprintf(block_.text, sizeof block_.text, kMessageFormat, MessageNumber(i));
        block_.timestamp = ox::logwell::CurrentAbsTime();
        // Keeps the stores: nothing else reads the block.
        asm volatile("" : : "r"(&block_) : "memory");
        return true;
    }
    void Finish() override {}
    // An empty path tells RunBursts that there is no file whose growth it could wait for.
    std::string Path() const override { return std::string(); }

  private:
    ox::logwell::LoggingBlock block_{};
};

}  // namespace

ox::logwell::GetInterfaceFunction LoadLogwell(const std::string& library) {
    // RTLD_NOW binds every function at load, so a missing symbol fails here and no measured call
    // pays for lazy binding. The handle is never closed, which keeps the returned pointer valid.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
        exit(2);
    }
    auto getInterface =
        reinterpret_cast<ox::logwell::GetInterfaceFunction>(dlsym(handle, "GetInterface"));
    if (getInterface == nullptr) {
        fprintf(stderr, "no GetInterface in %s\n", library.c_str());
        exit(2);
    }
    return getInterface;
}

// Builds the path from the program's own file name: for a program /opt/compare and the directory
// /tmp/a/ it is /tmp/a/tracelogs/compare_trace.log.
std::string LogwellLogPath() {
    char exe[4096];
    // readlink does not terminate its result, so one byte is kept back for the zero written next;
    // a failure gives an empty name.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    const char* name = strrchr(exe, '/');
    return std::string(getenv("OXPUBAPPDATADIR")) + "tracelogs/" +
           (name != nullptr ? name + 1 : exe) + "_trace.log";
}

// Which kinds exist depends on the build; one that is not compiled in ends as unknown, with status
// 2.
std::unique_ptr<Logger> MakeLogger(const std::string& kind, const std::string& library) {
    if (kind == "none") {
        return std::unique_ptr<Logger>(new NoLibraryLogger());
    }
    if (kind == "logwell-raw") {
        return std::unique_ptr<Logger>(new LogwellLogger(library));
    }
#ifdef LOGWELL_COMPARE_WITH_HELPER
    if (kind == "logwell") {
        return MakeHelperLogger(library);
    }
#else
    // Without the helper, "logwell" is the same logger as "logwell-raw".
    if (kind == "logwell") {
        return std::unique_ptr<Logger>(new LogwellLogger(library));
    }
#endif
#ifdef LOGWELL_COMPARE_WITH_SPDLOG
    if (kind == "spdlog-async") {
        return std::unique_ptr<Logger>(
            new SpdlogLogger(true, spdlog::async_overflow_policy::block));
    }
    if (kind == "spdlog-async-overrun") {
        return std::unique_ptr<Logger>(
            new SpdlogLogger(true, spdlog::async_overflow_policy::overrun_oldest));
    }
    // The policy is ignored here, since no queue is made.
    if (kind == "spdlog-sync") {
        return std::unique_ptr<Logger>(
            new SpdlogLogger(false, spdlog::async_overflow_policy::block));
    }
#endif
#ifdef LOGWELL_COMPARE_WITH_QUILL
    if (kind == "quill") {
        return MakeQuillLogger();
    }
#endif
    fprintf(stderr, "unknown logger %s\n", kind.c_str());
    exit(2);
}

}  // namespace bench
