// The side-by-side program's Logwell column as a user logs: a Client of the loaded liblogwell.so
// and the helper's `{}` macro with an integer argument, the call beside quill's and spdlog's same
// call. Built where {fmt} is installed. Its lines carry the level mark ("I "), two bytes more
// than the others'.
#include <fmt/format.h>  // first: the helper's `{}` forms need it

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "Loggers.h"
#include "logwell/Client.h"

namespace bench {
namespace {

class HelperLogger : public Logger {
  public:
    explicit HelperLogger(const std::string& library)
        : client_(LoadLogwell(library)), path_(LogwellLogPath()) {
        if (!client_) {
            fprintf(stderr, "GetInterface failed: %d\n", client_.Status());
            exit(2);
        }
    }

    bool Log(uint64_t i) override {
        return LOGWELL_LOG_TO(client_, kInfo, nullptr, "message {} with some payload text",
                              MessageNumber(i)) == ox::logwell::LogResult::kLogged;
    }

    void Finish() override { client_.Reset(); }
    std::string Path() const override { return path_; }
    size_t LineBytes() const override { return kLineBytes + 2; }

  private:
    ox::logwell::Client client_;
    std::string path_;
};

}  // namespace

std::unique_ptr<Logger> MakeHelperLogger(const std::string& library) {
    return std::unique_ptr<Logger>(new HelperLogger(library));
}

}  // namespace bench
