// The side-by-side program's quill column, built only when the build is given quill's public
// headers (LOGWELL_BENCH_QUILL_INCLUDE): quill's file sink with the pattern "%(time) | %(message)"
// and the time as "%m/%d/%y %H:%M:%S", so that its file holds the same 58-byte lines as the
// others, and quill's defaults otherwise (a queue of its own per thread that grows and then
// blocks, a backend thread that polls every 100 microseconds, the time-stamp counter as clock),
// but for its notes on a queue's growth, which are left out.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "Loggers.h"
#include "quill/Backend.h"
#include "quill/Frontend.h"
#include "quill/LogMacros.h"
#include "quill/Logger.h"
#include "quill/sinks/FileSink.h"

namespace bench {
namespace {

class QuillLogger : public Logger {
  public:
    QuillLogger() {
        path_ = std::string(getenv("OXPUBAPPDATADIR")) + "quill.log";
        quill::BackendOptions options;
        // The notes on each growth of a thread's queue would mix with the progress on standard
        // error; errors still go there.
        options.error_notifier = [](const std::string& message) {
            if (message.find("Allocated a new SPSC queue") == std::string::npos) {
                fprintf(stderr, "%s\n", message.c_str());
            }
        };
        quill::Backend::start(options);
        std::shared_ptr<quill::Sink> sink =
            quill::Frontend::create_or_get_sink<quill::FileSink>(path_);
        logger_ = quill::Frontend::create_or_get_logger(
            "bench", std::move(sink),
            quill::PatternFormatterOptions("%(time) | %(message)", "%m/%d/%y %H:%M:%S"));
    }

    bool Log(uint64_t i) override {
        LOG_INFO(logger_, "message {} with some payload text", MessageNumber(i));
        return true;
    }
    void Push() override { logger_->flush_log(); }
    void Finish() override {
        if (logger_ != nullptr) {
            logger_->flush_log();
            quill::Backend::stop();
            logger_ = nullptr;
        }
    }
    std::string Path() const override { return path_; }

  private:
    std::string path_;
    quill::Logger* logger_ = nullptr;
};

}  // namespace

std::unique_ptr<Logger> MakeQuillLogger() {
    return std::unique_ptr<Logger>(new QuillLogger());
}

std::string QuillVersion() {
    return std::to_string(quill::VersionMajor) + "." + std::to_string(quill::VersionMinor) + "." +
           std::to_string(quill::VersionPatch);
}

}  // namespace bench
