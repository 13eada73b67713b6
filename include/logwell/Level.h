// Level: the levels of the client helper (logwell/Client.h), their names as LOGWELL_LEVEL and
// LOGWELL_FLUSH_LEVEL take them, and the results of a logging call and of a flush. Needs only the
// C and C++ standard libraries.
#ifndef LOGWELL_LEVEL_H
#define LOGWELL_LEVEL_H

// Below C++17 the compiler says this and nothing else about the helper.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Logwell's C++ helper needs C++17 or later: compile with -std=c++17 (or newer)"
#else

#include <stddef.h>
#include <string.h>

#include <string_view>

namespace ox {
namespace logwell {

enum class LogResult {
    kLogged,       // submitted whole
    kTruncated,    // submitted, cut to fit
    kDropped,      // no block was free: not logged, the loss is marked in the log
    kNoEngine,     // the Client holds no engine: not logged
    kFormatError,  // the arguments could not be formatted: not logged
    kFiltered,     // below the Client's threshold: not logged
};

// True when the message is on its way to the log, whole or cut.
inline bool Submitted(LogResult result) noexcept {
    return result == LogResult::kLogged || result == LogResult::kTruncated;
}

// "logged", "truncated", "dropped", "no-engine", "format-error" or "filtered".
inline const char* LogResultName(LogResult result) noexcept {
    switch (result) {
        case LogResult::kLogged:
            return "logged";
        case LogResult::kTruncated:
            return "truncated";
        case LogResult::kDropped:
            return "dropped";
        case LogResult::kNoEngine:
            return "no-engine";
        case LogResult::kFormatError:
            return "format-error";
        case LogResult::kFiltered:
            return "filtered";
    }
    return "?";
}

// The levels of messages, lowest first. kOff is only a threshold: above every level, so that no
// levelled message passes; a message is never of level kOff.
enum class Level { kTrace, kDebug, kInfo, kWarning, kError, kFatal, kOff };

constexpr Level kDefaultThreshold = Level::kInfo;
// The level at and above which messages are written at once unless LOGWELL_FLUSH_LEVEL says
// otherwise.
constexpr Level kDefaultFlushLevel = Level::kError;

// "trace", "debug", "info", "warning", "error", "fatal" or "off".
inline const char* LevelName(Level level) noexcept {
    static const char* const names[] = {"trace", "debug", "info", "warning",
                                        "error", "fatal", "off"};
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof names / sizeof names[0] ? names[index] : "?";
}

// The names ParseLevel takes, for messages that list them.
constexpr const char* kLevelNames =
    "trace, debug, info, warning (warn), error (err), fatal (critical), off";

// The level that text names, in any letter case: a LevelName, or warn, err or critical (the
// names other C++ loggers use for warning, error and fatal); false for anything else.
inline bool ParseLevel(std::string_view text, Level* level) noexcept {
    struct Name {
        const char* text;
        Level level;
    };
    static const Name names[] = {
        {"trace", Level::kTrace},     {"debug", Level::kDebug},  {"info", Level::kInfo},
        {"warning", Level::kWarning}, {"warn", Level::kWarning}, {"error", Level::kError},
        {"err", Level::kError},       {"fatal", Level::kFatal},  {"critical", Level::kFatal},
        {"off", Level::kOff},
    };
    for (const Name& name : names) {
        if (text.size() != strlen(name.text)) {
            continue;
        }
        bool same = true;
        for (size_t j = 0; j < text.size() && same; ++j) {
            const char c = text[j];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == name.text[j];
        }
        if (same) {
            *level = name.level;
            return true;
        }
    }
    return false;
}

// What Client::Flush found.
enum class FlushResult {
    kWritten,      // every line the calling thread submitted before the call is in the file
    kTimedOut,     // the wait ran out first; the lines are still queued
    kNoWriter,     // the engine has no writer (an engine inherited through fork, not adopted)
    kUnsupported,  // the library is older and cannot flush on request
    kNoEngine,     // the Client holds no engine
};

// "written", "timed-out", "no-writer", "unsupported" or "no-engine".
inline const char* FlushResultName(FlushResult result) noexcept {
    switch (result) {
        case FlushResult::kWritten:
            return "written";
        case FlushResult::kTimedOut:
            return "timed-out";
        case FlushResult::kNoWriter:
            return "no-writer";
        case FlushResult::kUnsupported:
            return "unsupported";
        case FlushResult::kNoEngine:
            return "no-engine";
    }
    return "?";
}

}  // namespace logwell
}  // namespace ox

#endif  // C++17

#endif
