// The loggers of the side-by-side program behind one small face, so that every scenario drives
// each the same way: Logwell through liblogwell.so's GetInterface (dlopen), as a client would,
// through the C++ helper's `{}` macro (HelperLogger.cpp) or the raw interface;
// spdlog (when built with it) through its async logger (one worker, a queue of 8192, a basic file
// sink, pattern "%D %T | %v") or its synchronous file sink; quill (when built with its headers,
// QuillLogger.cpp); and "none", the client's own work with no library (the text and the time
// written into a block that is never handed over), the floor of what a calling thread can cost.
// All log the same text, so the files hold the same 58-byte lines (60 with the helper's level
// mark).
#ifndef OX_BENCH_LOGGERS_H
#define OX_BENCH_LOGGERS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "logwell/GetInterface.h"

namespace bench {

// The N of message i: always six digits, so every line has the same 58 bytes.
inline int MessageNumber(uint64_t i) {
    return 100000 + static_cast<int>(i % 900000);
}
constexpr const char* kMessageFormat = "message %d with some payload text";
constexpr size_t kLineBytes = 17 + 3 + 37 + 1;  // "12/18/26 19:05:32 | " ... "\n"

class Logger {
  public:
    virtual ~Logger() = default;
    // Logs message i; false when the message was dropped.
    virtual bool Log(uint64_t i) = 0;
    // Logs message i, waiting (yielding) for room instead of dropping it.
    virtual void LogWaiting(uint64_t i) { Log(i); }
    // Makes everything logged so far reach the file (lines are then counted by size).
    virtual void Push() {}
    // Writes everything and closes the file.
    virtual void Finish() = 0;
    virtual std::string Path() const = 0;
    virtual uint64_t Overruns() { return 0; }
    // The bytes of each line in its file.
    virtual size_t LineBytes() const { return kLineBytes; }
};

// kind: "logwell" (the C++ helper's `{}` macro with an integer argument, where the program is
// built with {fmt}), "logwell-raw" (the raw interface: snprintf into a block), "none", with spdlog
// "spdlog-async", "spdlog-async-overrun" (drops the oldest queued message instead of waiting) and
// "spdlog-sync", and with quill "quill". Exits the program with status 2 for an unknown kind or a
// library that does not load.
std::unique_ptr<Logger> MakeLogger(const std::string& kind, const std::string& library);

// The GetInterface of the liblogwell.so at that path, loaded for the rest of the process; exits
// with status 2 when it does not load.
ox::logwell::GetInterfaceFunction LoadLogwell(const std::string& library);
// The trace log of this program in the engine's directories (OXPUBAPPDATADIR).
std::string LogwellLogPath();

#ifdef LOGWELL_COMPARE_WITH_HELPER
// HelperLogger.cpp: Logwell through the C++ helper, a Client of the library at that path.
std::unique_ptr<Logger> MakeHelperLogger(const std::string& library);
#endif

#ifdef LOGWELL_COMPARE_WITH_QUILL
// QuillLogger.cpp: quill's logger, and its version as "major.minor.patch".
std::unique_ptr<Logger> MakeQuillLogger();
std::string QuillVersion();
#endif

}  // namespace bench

#endif
