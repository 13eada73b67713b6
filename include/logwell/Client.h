// Client: a header-only helper for logging from C++. A Client holds one counted reference to the
// engine for its lifetime (AddRef when made, Release when destroyed; move-only), and each logging
// call takes a block, writes the message as one line (MessageText.h), stamps the current time
// (TimeConversion.h) and submits it. When no block is free the message is dropped, the loss is
// marked in the log (an overflow line after the newest queued message) and the call says so in its
// result.
//
// Levelled messages (Write, Writef, the LOGWELL_* macros, and Format in Format.h) start with a
// level mark and may carry a tag and the source location:
//
//   MARK [TAG] FILE:LINE: MESSAGE
//
// MARK is one letter and a blank: "T " trace, "D " debug, "I " info, "W " warning, "E " error,
// "F " fatal. "[TAG] " is written only when the option "TraceLog_LogTagNames" is true and the
// message has a tag. "FILE:LINE: " (the base name of the source file) is written only for the
// macros, when the Client's SetSourceLocations(true) was called or the program was compiled with
// LOGWELL_SOURCE_LOCATIONS=1. Log and Logf write the message alone, as they always have.
//
// A levelled message below the Client's threshold is filtered on the calling thread before any
// block is taken or anything is formatted; the macros do not even evaluate its arguments. The
// threshold starts at info, or at the level that the environment variable LOGWELL_LEVEL names
// (trace, debug, info, warning, error or fatal, in any case), read once per process; an unknown
// value is reported once on standard error and info kept. SetThreshold changes it at any time.
//
// Logging calls never throw and may run on any number of threads at once on one Client; moving,
// assigning, resetting or destroying that Client must not race with them. The helper works with a
// program linked against liblogwell.so (Client::Linked(), DefaultClient()) and with one that loads
// it with dlopen (Client(getInterface)). It needs only the public headers and the C and C++
// standard libraries; `{}` formatting (Format.h) is used only when the program opts into it.
#ifndef LOGWELL_CLIENT_H
#define LOGWELL_CLIENT_H

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>
#if __has_include(<version>)
#include <version>
#endif

#include "logwell/MessageText.h"
#include "logwell/TimeConversion.h"
#include "logwell/logwell.h"

namespace ox {
namespace logwell {

enum class LogResult {
    kLogged,       // submitted whole
    kTruncated,    // submitted, cut to fit the block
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

enum class Level { kTrace, kDebug, kInfo, kWarning, kError, kFatal };

constexpr Level kDefaultThreshold = Level::kInfo;

// "trace", "debug", "info", "warning", "error" or "fatal".
inline const char* LevelName(Level level) noexcept {
    static const char* const names[] = {"trace", "debug", "info", "warning", "error", "fatal"};
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof names / sizeof names[0] ? names[index] : "?";
}

// The level that text names (a LevelName in any case); false for anything else.
inline bool ParseLevel(std::string_view text, Level* level) noexcept {
    for (int i = 0; i <= static_cast<int>(Level::kFatal); ++i) {
        const char* name = LevelName(static_cast<Level>(i));
        if (text.size() != strlen(name)) {
            continue;
        }
        bool same = true;
        for (size_t j = 0; j < text.size() && same; ++j) {
            const char c = text[j];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == name[j];
        }
        if (same) {
            *level = static_cast<Level>(i);
            return true;
        }
    }
    return false;
}

// Where a levelled message comes from. tag and file are NUL-terminated texts that must outlive the
// call (string literals, as the macros give); either may be null.
struct Site {
    Site(Level level_, const char* tag_ = nullptr, const char* file_ = nullptr, int line_ = 0,
         bool alwaysLocate_ = false) noexcept
        : level(level_), tag(tag_), file(file_), line(line_), alwaysLocate(alwaysLocate_) {}

    Level level;
    const char* tag;
    const char* file;
    int line;
    bool alwaysLocate;  // write the location even when the Client's switch is off
};

namespace client_detail {

// The starting threshold of every Client: LOGWELL_LEVEL, read the first time it is needed.
inline Level EnvironmentThreshold() noexcept {
    static const Level threshold = [] {
        const char* value = getenv("LOGWELL_LEVEL");
        Level level = kDefaultThreshold;
        if (value != nullptr && value[0] != '\0' && !ParseLevel(value, &level)) {
            fprintf(stderr,
                    "logwell: LOGWELL_LEVEL=\"%s\" is not one of trace, debug, info, warning, "
                    "error, fatal; keeping %s\n",
                    value, LevelName(kDefaultThreshold));
            level = kDefaultThreshold;
        }
        return level;
    }();
    return threshold;
}

// The part of path after its last slash.
inline const char* BaseName(const char* path) noexcept {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace client_detail

class Client {
  public:
    // Holds no engine; every logging call returns kNoEngine.
    Client() noexcept = default;

    // Asks getInterface (GetInterface of a loaded liblogwell.so, found with dlsym) for the engine
    // and takes a reference. When the engine cannot be had, the Client holds none and Status()
    // gives the code that getInterface reported (see GetInterface.h).
    explicit Client(GetInterfaceFunction getInterface) noexcept {
        if (getInterface == nullptr) {
            status_ = kStatusUnexpected;
            return;
        }
        StatusRecord status = {kStatusSuccess, nullptr, nullptr};
        void* engine = getInterface(kRequestLogwell2, &status);
        // The library never fills description or details; nothing is left to release.
        if (engine == nullptr) {
            status_ = status.code != kStatusSuccess ? status.code : kStatusUnexpected;
            return;
        }
        Hold(static_cast<ILogwell2*>(engine));
    }

    // Takes a reference of its own to an engine obtained elsewhere (request 0 or 2000); null
    // makes an empty Client.
    explicit Client(ILogwell2* engine) noexcept { Hold(engine); }

    // A Client of the engine of the liblogwell.so that the program is linked against.
    static Client Linked() noexcept { return Client(&::GetInterface); }

    ~Client() { Reset(); }

    Client(Client&& other) noexcept { Take(other); }
    Client& operator=(Client&& other) noexcept {
        if (this != &other) {
            Reset();
            Take(other);
        }
        return *this;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Gives the reference back now. The engine's last Release writes every queued message and
    // closes the log.
    void Reset() noexcept {
        if (engine_ != nullptr) {
            ILogwell2* engine = engine_;
            engine_ = nullptr;
            engine->Release();
        }
    }

    bool IsOpen() const noexcept { return engine_ != nullptr; }
    explicit operator bool() const noexcept { return IsOpen(); }
    // The code that GetInterface reported when this Client could not get the engine; 0 otherwise.
    int32_t Status() const noexcept { return status_; }
    // The engine, for the raw interface; null when the Client holds none. Valid while the Client
    // holds its reference.
    ILogwell2* Engine() const noexcept { return engine_; }

    // True when a message of this level passes the threshold.
    bool Enabled(Level level) const noexcept {
        return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed);
    }
    Level Threshold() const noexcept {
        return static_cast<Level>(threshold_.load(std::memory_order_relaxed));
    }
    void SetThreshold(Level level) noexcept {
        threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
    }
    // Whether the macros write the file and line of every message.
    bool SourceLocations() const noexcept { return locations_.load(std::memory_order_relaxed); }
    void SetSourceLocations(bool on) noexcept { locations_.store(on, std::memory_order_relaxed); }

    // Logs message (a null pointer is the empty message).
    LogResult Log(const char* message) const noexcept {
        return Log(message != nullptr ? std::string_view(message) : std::string_view());
    }

    LogResult Log(std::string_view message) const noexcept { return Copy(nullptr, message); }

    // Logs the text that printf would print for format and its arguments.
    __attribute__((format(printf, 2, 3))) LogResult Logf(const char* format, ...) const noexcept {
        va_list arguments;
        va_start(arguments, format);
        const LogResult result = Print(nullptr, format, arguments);
        va_end(arguments);
        return result;
    }

    __attribute__((format(printf, 2, 0))) LogResult VLogf(const char* format,
                                                          va_list arguments) const noexcept {
        return Print(nullptr, format, arguments);
    }

    // Logs message at site's level, with its mark, tag and location.
    LogResult Write(const Site& site, std::string_view message) const noexcept {
        return Enabled(site.level) ? Copy(&site, message) : LogResult::kFiltered;
    }

    __attribute__((format(printf, 3, 4))) LogResult Writef(const Site& site, const char* format,
                                                           ...) const noexcept {
        if (!Enabled(site.level)) {
            return LogResult::kFiltered;
        }
        va_list arguments;
        va_start(arguments, format);
        const LogResult result = Print(&site, format, arguments);
        va_end(arguments);
        return result;
    }

    __attribute__((format(printf, 3, 0))) LogResult VWritef(const Site& site, const char* format,
                                                            va_list arguments) const noexcept {
        return Enabled(site.level) ? Print(&site, format, arguments) : LogResult::kFiltered;
    }

    // Takes a block, writes site's prefix (none for a null site), and lets write fill the rest:
    // write(char* out, size_t capacity, MessageFit* fit) writes a line of at most capacity bytes
    // with its terminator, as WriteMessageText does, and returns false when it could not format
    // (the block then goes back unsubmitted and the result is kFormatError). The threshold is the
    // caller's to check. This is the one path by which every form fills its block.
    template <typename WriteText>
    LogResult Compose(const Site* site, WriteText&& write) const noexcept {
        if (engine_ == nullptr) {
            return LogResult::kNoEngine;
        }
        LoggingBlock* block = engine_->GetLoggingBlock();
        if (block == nullptr) {
            engine_->MarkLoggingOverflow();
            return LogResult::kDropped;
        }
        const size_t used = site != nullptr ? WritePrefix(block->text, *site) : 0;
        MessageFit fit = {0, false};
        if (!write(block->text + used, sizeof block->text - used, &fit)) {
            if (block->owner != nullptr) {
                block->owner->ReleaseLoggingBlock(block);
            }
            return LogResult::kFormatError;
        }
        block->textOffset = 0;
        block->timestamp = CurrentAbsTime();
        engine_->SubmitLoggingBlock(block);
        return fit.cut ? LogResult::kTruncated : LogResult::kLogged;
    }

    // The value of the option "TraceLog_LogTagNames" (read when the Client took the engine; the
    // options load once per process); false without an engine.
    bool LogTagNames() const noexcept { return engine_ != nullptr && tagNames_; }

    // The trace log directory, in the program's current locale. Bytes of the path that the locale
    // cannot represent come back as they are; false without an engine or memory.
    bool LogDirectory(std::string* out) const noexcept {
        std::wstring wide;
        if (out == nullptr || !LogDirectory(&wide)) {
            return false;
        }
        try {
            std::string narrow;
            mbstate_t state = mbstate_t();
            char bytes[MB_LEN_MAX];
            for (const wchar_t c : wide) {
                if (c >= kem::kEscapedByteFirst && c <= kem::kEscapedByteLast) {
                    narrow += static_cast<char>(c - kem::kEscapedByteBase);
                    continue;
                }
                const size_t n = wcrtomb(bytes, c, &state);
                if (n == static_cast<size_t>(-1)) {
                    narrow += '?';
                    state = mbstate_t();
                } else {
                    narrow.append(bytes, n);
                }
            }
            *out = std::move(narrow);
            return true;
        } catch (...) {
            return false;
        }
    }

    bool LogDirectory(std::wstring* out) const noexcept {
        if (engine_ == nullptr || out == nullptr) {
            return false;
        }
        kem::WideStringData directory;
        if (!kem::MakeEmptyWideString(&directory)) {
            return false;
        }
        engine_->GetLogDirectory(&directory);
        bool copied = true;
        try {
            out->assign(directory.begin, directory.end);
        } catch (...) {
            copied = false;
        }
        kem::FreeWideString(&directory);
        return copied;
    }

  private:
    void Hold(ILogwell2* engine) noexcept {
        engine_ = engine;
        if (engine_ != nullptr) {
            engine_->AddRef();
            tagNames_ = engine_->GetLogTagNames();
        }
    }

    void Take(Client& other) noexcept {
        engine_ = other.engine_;
        status_ = other.status_;
        tagNames_ = other.tagNames_;
        threshold_.store(other.threshold_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        locations_.store(other.locations_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        other.engine_ = nullptr;
        other.status_ = kStatusSuccess;
    }

    LogResult Copy(const Site* site, std::string_view message) const noexcept {
        return Compose(site, [message](char* out, size_t capacity, MessageFit* fit) noexcept {
            *fit = WriteMessageText(out, capacity, message.data(), message.size());
            return true;
        });
    }

    // printf formats straight into the block; the escapes and the cut are then made in place.
    __attribute__((format(printf, 3, 0))) LogResult Print(const Site* site, const char* format,
                                                          va_list arguments) const noexcept {
        if (engine_ == nullptr) {
            return LogResult::kNoEngine;
        }
        if (format == nullptr) {
            return LogResult::kFormatError;
        }
        return Compose(site, [&](char* out, size_t capacity, MessageFit* fit) noexcept {
            const int total = vsnprintf(out, capacity, format, arguments);
            if (total < 0) {
                return false;
            }
            const size_t length = static_cast<size_t>(total);
            *fit = length < capacity ? FitMessageTextInPlace(out, capacity, length, false)
                                     : FitMessageTextInPlace(out, capacity, capacity - 1, true);
            return true;
        });
    }

    // Writes "MARK [TAG] FILE:LINE: " as far as the block allows; returns the bytes written (at
    // most kMaxMessageBytes, so that the message always has room for its terminator).
    size_t WritePrefix(char* text, const Site& site) const noexcept {
        static const char marks[] = "TDIWEF";
        const unsigned level = static_cast<unsigned>(site.level);
        text[0] = level < sizeof marks - 1 ? marks[level] : '?';
        text[1] = ' ';
        size_t used = 2;
        const auto append = [&](const char* piece, size_t length) noexcept {
            used +=
                WriteMessageText(text + used, kLoggingBlockTextSize - used, piece, length).length;
        };
        if (site.tag != nullptr && tagNames_) {
            append("[", 1);
            append(site.tag, strlen(site.tag));
            append("] ", 2);
        }
        if (site.file != nullptr && (site.alwaysLocate || SourceLocations())) {
            const char* base = client_detail::BaseName(site.file);
            append(base, strlen(base));
            char number[16];
            const int length = snprintf(number, sizeof number, ":%d: ", site.line);
            append(number, length > 0 ? static_cast<size_t>(length) : 0);
        }
        return used;
    }

    ILogwell2* engine_ = nullptr;
    int32_t status_ = kStatusSuccess;
    bool tagNames_ = false;
    std::atomic<int> threshold_{static_cast<int>(client_detail::EnvironmentThreshold())};
    std::atomic<bool> locations_{false};
};

// The process's own Client of the linked liblogwell.so: made on first use, from any thread and
// also from the constructor of a static object, and released when the program exits (as static
// objects are destroyed), so that queued lines are written. Its object is never destroyed: a call
// after the release, for example from the destructor of a static object made before the first
// use, finds a Client without an engine and returns kNoEngine. Threads must have stopped logging
// through it by the time the program exits.
inline Client& DefaultClient() noexcept {
    alignas(Client) static unsigned char storage[sizeof(Client)];
    struct Owner {
        Owner() noexcept { new (storage) Client(Client::Linked()); }
        ~Owner() { std::launder(reinterpret_cast<Client*>(storage))->Reset(); }
    };
    static Owner owner;
    return *std::launder(reinterpret_cast<Client*>(storage));
}

// Logs message without formatting. With Format.h, calls with arguments format them with `{}`.
inline LogResult Format(const Client& client, const Site& site, std::string_view message) noexcept {
    return client.Write(site, message);
}

}  // namespace logwell
}  // namespace ox

// Macros that log at a level, with the source location, and evaluate nothing of a filtered
// message but the client. LOGWELL_TRACE(...) to LOGWELL_FATAL(...) use DefaultClient() and no tag;
// LOGWELL_LOG(LEVEL, TAG, ...) takes a level name (kTrace .. kFatal) and a tag (or nullptr);
// the _TO forms log through the Client they are given (evaluated up to twice: give a name). The
// message is a text, or with Format.h a `{}` format and its arguments; the LOGF forms take a
// printf format and its arguments.
#ifndef LOGWELL_SOURCE_LOCATIONS
#define LOGWELL_SOURCE_LOCATIONS 0
#endif

#define LOGWELL_SITE_(level, tag)                                             \
    ::ox::logwell::Site(::ox::logwell::Level::level, tag, __FILE__, __LINE__, \
                        LOGWELL_SOURCE_LOCATIONS != 0)
#define LOGWELL_LOG_TO(client, level, tag, ...)                                    \
    ((client).Enabled(::ox::logwell::Level::level)                                 \
         ? ::ox::logwell::Format((client), LOGWELL_SITE_(level, tag), __VA_ARGS__) \
         : ::ox::logwell::LogResult::kFiltered)
#define LOGWELL_LOGF_TO(client, level, tag, ...)                   \
    ((client).Enabled(::ox::logwell::Level::level)                 \
         ? (client).Writef(LOGWELL_SITE_(level, tag), __VA_ARGS__) \
         : ::ox::logwell::LogResult::kFiltered)
#define LOGWELL_LOG(level, tag, ...) \
    LOGWELL_LOG_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_LOGF(level, tag, ...) \
    LOGWELL_LOGF_TO(::ox::logwell::DefaultClient(), level, tag, __VA_ARGS__)
#define LOGWELL_TRACE(...) LOGWELL_LOG(kTrace, nullptr, __VA_ARGS__)
#define LOGWELL_DEBUG(...) LOGWELL_LOG(kDebug, nullptr, __VA_ARGS__)
#define LOGWELL_INFO(...) LOGWELL_LOG(kInfo, nullptr, __VA_ARGS__)
#define LOGWELL_WARNING(...) LOGWELL_LOG(kWarning, nullptr, __VA_ARGS__)
#define LOGWELL_ERROR(...) LOGWELL_LOG(kError, nullptr, __VA_ARGS__)
#define LOGWELL_FATAL(...) LOGWELL_LOG(kFatal, nullptr, __VA_ARGS__)

// `{}` formatting when the program has included {fmt}, asked for it with LOGWELL_WITH_FMT, or has
// a standard library with std::format.
#if defined(FMT_VERSION) || defined(LOGWELL_WITH_FMT) || \
    (defined(__cpp_lib_format) && __cpp_lib_format >= 202106L)
#include "logwell/Format.h"
#endif

#endif
