// Client: a header-only helper for logging from C++. A Client holds one counted reference to the
// engine for its lifetime (AddRef when made, Release when destroyed; move-only), and each logging
// call takes a block, writes the message as one line, stamps the current time and submits it. When
// no block is free the message is dropped, the loss is marked in the log (an overflow line after
// the newest queued message) and the call says so in its result.
//
// Logging calls never throw and may run on any number of threads at once on one Client; moving,
// assigning, resetting or destroying that Client must not race with them. A message is written as
// one line: a line feed, carriage return or NUL inside it is written as the two characters \n, \r
// or \0, and a message longer than kMaxMessageBytes is cut before the first character (or escape)
// that does not fit, never inside a UTF-8 sequence. The helper works with a program linked against
// liblogwell.so (Client::Linked()) and with one that loads it with dlopen (Client(getInterface)).
// It needs only the public headers and the C and C++ standard libraries.
#ifndef LOGWELL_CLIENT_H
#define LOGWELL_CLIENT_H

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <string>
#include <string_view>

#include "logwell/logwell.h"

namespace ox {
namespace logwell {

// Longest message, in bytes, that a block holds (the text array less its terminator).
constexpr size_t kMaxMessageBytes = kLoggingBlockTextSize - 1;

enum class LogResult {
    kLogged,       // submitted whole
    kTruncated,    // submitted, cut to fit the block
    kDropped,      // no block was free: not logged, the loss is marked in the log
    kNoEngine,     // the Client holds no engine: not logged
    kFormatError,  // the printf form could not format its arguments: not logged
};

// True when the message is on its way to the log, whole or cut.
inline bool Submitted(LogResult result) noexcept {
    return result == LogResult::kLogged || result == LogResult::kTruncated;
}

// The time t (seconds and nanoseconds since 1970-01-01 00:00:00 UTC, as clock_gettime gives it) as
// an AbsTime, converted the way the library converts its own clock readings: the nanoseconds go
// through the double nanoseconds / 1e9, whose 53 significant bits become the 64-bit binary
// fraction (truncated below 2^-64 s). Nanoseconds outside [0, 1e9) are clamped into it.
inline kem::AbsTime AbsTimeFromTimespec(const timespec& t) noexcept {
    long nanoseconds = t.tv_nsec;
    if (nanoseconds < 0) {
        nanoseconds = 0;
    } else if (nanoseconds > 999999999) {
        nanoseconds = 999999999;
    }
    const double fraction = static_cast<double>(nanoseconds) / 1e9;
    kem::AbsTime time;
    // fraction < 1, so scaling by 2^64 is exact and stays below 2^64.
    time.fraction = static_cast<uint64_t>(fraction * 18446744073709551616.0);
    time.seconds = static_cast<int64_t>(static_cast<uint64_t>(t.tv_sec) +
                                        static_cast<uint64_t>(kem::kUnixEpochOffsetSeconds));
    return time;
}

// The current time of CLOCK_REALTIME as an AbsTime.
inline kem::AbsTime CurrentAbsTime() noexcept {
    timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return AbsTimeFromTimespec(now);
}

// What WriteMessageText did.
struct MessageFit {
    size_t length;  // bytes written before the terminating NUL
    bool cut;       // some of the text (or, with inputCut, text beyond it) is not in the result
};

namespace client_detail {

// Bytes of the character that starts at text[0], given `left` bytes from there on. A byte that does
// not start a well-formed UTF-8 sequence (ASCII, a stray continuation byte, text in another
// encoding) counts as a character of its own and is copied as it is. 0 means that a sequence runs
// past the end of input that was itself cut there: its remaining bytes are gone, so it is dropped.
inline size_t CharacterLength(const unsigned char* text, size_t left, bool inputCut) noexcept {
    const unsigned char lead = text[0];
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= left) {
            return inputCut ? 0 : 1;
        }
        if ((text[i] & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

}  // namespace client_detail

// Writes length bytes of text into out (capacity bytes, at least 1) as one line, always terminated:
// a line feed, carriage return or NUL becomes the two characters \n, \r or \0, and the text is cut
// before the first character or escape that would not fit with the terminator. inputCut says that
// text is itself the beginning of a longer text (a cut printf result), so that a UTF-8 sequence
// broken off at its end is dropped rather than copied in part.
inline MessageFit WriteMessageText(char* out, size_t capacity, const char* text, size_t length,
                                   bool inputCut = false) noexcept {
    MessageFit fit = {0, length > 0 || inputCut};
    if (capacity == 0) {
        return fit;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    const size_t room = capacity - 1;
    size_t written = 0;
    size_t read = 0;
    while (read < length) {
        const unsigned char c = in[read];
        char escape = 0;
        if (c == '\n') {
            escape = 'n';
        } else if (c == '\r') {
            escape = 'r';
        } else if (c == '\0') {
            escape = '0';
        }
        if (escape != 0) {
            if (room - written < 2) {
                break;
            }
            out[written++] = '\\';
            out[written++] = escape;
            ++read;
            continue;
        }
        const size_t character = client_detail::CharacterLength(in + read, length - read, inputCut);
        if (character == 0 || room - written < character) {
            break;
        }
        memcpy(out + written, in + read, character);
        written += character;
        read += character;
    }
    out[written] = '\0';
    fit.length = written;
    fit.cut = read < length || inputCut;
    return fit;
}

class Client {
  public:
    // Holds no engine; every logging call returns kNoEngine.
    Client() noexcept = default;

    // Asks getInterface (GetInterface of a loaded liblogwell.so, found with dlsym) for the engine
    // and takes a reference. When the engine cannot be had, the Client holds none and Status()
    // gives the code that getInterface reported (a negative code, or 7 or 42).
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
        engine_ = static_cast<ILogwell2*>(engine);
        engine_->AddRef();
    }

    // Takes a reference of its own to an engine obtained elsewhere (request 0 or 2000); null
    // makes an empty Client.
    explicit Client(ILogwell2* engine) noexcept : engine_(engine) {
        if (engine_ != nullptr) {
            engine_->AddRef();
        }
    }

    // A Client of the engine of the liblogwell.so that the program is linked against.
    static Client Linked() noexcept { return Client(&::GetInterface); }

    ~Client() { Reset(); }

    Client(Client&& other) noexcept : engine_(other.engine_), status_(other.status_) {
        other.engine_ = nullptr;
        other.status_ = kStatusSuccess;
    }
    Client& operator=(Client&& other) noexcept {
        if (this != &other) {
            Reset();
            engine_ = other.engine_;
            status_ = other.status_;
            other.engine_ = nullptr;
            other.status_ = kStatusSuccess;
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

    // Logs message (a null pointer is the empty message).
    LogResult Log(const char* message) const noexcept {
        return Log(message != nullptr ? std::string_view(message) : std::string_view());
    }

    LogResult Log(std::string_view message) const noexcept {
        return Submit(message.data(), message.size(), false);
    }

    // Logs the text that printf would print for format and its arguments.
    __attribute__((format(printf, 2, 3))) LogResult Logf(const char* format, ...) const noexcept {
        va_list arguments;
        va_start(arguments, format);
        const LogResult result = VLogf(format, arguments);
        va_end(arguments);
        return result;
    }

    __attribute__((format(printf, 2, 0))) LogResult VLogf(const char* format,
                                                          va_list arguments) const noexcept {
        if (engine_ == nullptr) {
            return LogResult::kNoEngine;
        }
        if (format == nullptr) {
            return LogResult::kFormatError;
        }
        // Escapes only lengthen the text, so the first kMaxMessageBytes bytes of the formatted text
        // are all that can reach the block.
        char formatted[kLoggingBlockTextSize];
        const int total = vsnprintf(formatted, sizeof formatted, format, arguments);
        if (total < 0) {
            return LogResult::kFormatError;
        }
        const size_t length = static_cast<size_t>(total) < sizeof formatted
                                  ? static_cast<size_t>(total)
                                  : sizeof formatted - 1;
        return Submit(formatted, length, length < static_cast<size_t>(total));
    }

    // The value of the option "TraceLog_LogTagNames"; false without an engine.
    bool LogTagNames() const noexcept { return engine_ != nullptr && engine_->GetLogTagNames(); }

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
                // The library keeps a byte that the locale refuses as the character 0xDC00 + byte.
                if (c >= 0xDC80 && c <= 0xDCFF) {
                    narrow += static_cast<char>(c - 0xDC00);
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
    LogResult Submit(const char* text, size_t length, bool inputCut) const noexcept {
        if (engine_ == nullptr) {
            return LogResult::kNoEngine;
        }
        LoggingBlock* block = engine_->GetLoggingBlock();
        if (block == nullptr) {
            engine_->MarkLoggingOverflow();
            return LogResult::kDropped;
        }
        const MessageFit fit =
            WriteMessageText(block->text, sizeof block->text, text, length, inputCut);
        block->textOffset = 0;
        block->timestamp = CurrentAbsTime();
        engine_->SubmitLoggingBlock(block);
        return fit.cut ? LogResult::kTruncated : LogResult::kLogged;
    }

    ILogwell2* engine_ = nullptr;
    int32_t status_ = kStatusSuccess;
};

}  // namespace logwell
}  // namespace ox

#endif
