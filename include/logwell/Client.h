// Client: a header-only helper for logging from C++. A Client holds one counted reference to the
// engine for its lifetime (AddRef when made, Release when destroyed; move-only), and each logging
// call takes a block, writes the message (MessageText.h) and submits it. When no block is free the
// message is dropped, the loss is marked in the log (an overflow line after the newest queued
// message), counted (DroppedMessages) and the call says so in its result.
//
// Levelled messages (Write, Writef, the LOGWELL_* macros, and Format in Format.h) start with a
// level mark and may carry a tag and the source location:
//
//   MARK [TAG] FILE:LINE: MESSAGE
//
// MARK is one letter and a blank: "T " trace, "D " debug, "I " info, "W " warning, "E " error,
// "F " fatal. "[TAG] " is written only when the option "TraceLog_LogTagNames" is true and the
// message has a tag. "FILE:LINE: " (the base name of the source file) is written only for the
// macros, when the Client's SetSourceLocations(true) was called, the program was compiled with
// LOGWELL_SOURCE_LOCATIONS=1, or the call is a _HERE form. Log and Logf write the message alone,
// as they always have.
//
// With an engine that takes records (request 3000, ILogwell3) the Client also holds that view:
// each macro's call site is registered once (CallSite.h) and its messages go as records of their
// site, whose mark, tag and location the writer writes (the same bytes); a message longer than one
// block goes as consecutive records that the writer writes as consecutive lines, every one but the
// last ending in "\+", up to kMaxLongMessageBytes of text; Flush waits for the calling thread's
// lines; messages at or above FlushLevel() are written at once. With an older engine the Client
// works as before: a long message is cut to one block, Flush says kUnsupported.
//
// A levelled message below the Client's threshold is filtered on the calling thread before any
// block is taken or anything is formatted; the macros do not even evaluate its arguments. The
// threshold starts at info, or at the level that the environment variable LOGWELL_LEVEL names
// (Level.h's names, in any case), read once per process; an unknown value is reported once on
// standard error and info kept. SetThreshold changes it at any time. The flush level starts at
// error, or at LOGWELL_FLUSH_LEVEL (off: never at once).
//
// The process-wide client (DefaultClient) and a Client made with Report::kToStderr tell on
// standard error, once per cause and process, why they cannot log (ClientReport.h).
//
// Logging calls never throw and may run on any number of threads at once on one Client; moving,
// assigning, resetting or destroying that Client must not race with them. The helper works with a
// program linked against liblogwell.so (Client::Linked(), DefaultClient()) and with one that loads
// it with dlopen (Client(getInterface)). It needs only the public headers and the C and C++
// standard libraries; `{}` formatting (Format.h) is used only when the program opts into it.
#ifndef LOGWELL_CLIENT_H
#define LOGWELL_CLIENT_H

// Below C++17 the compiler says this and nothing else about the helper.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Logwell's C++ helper needs C++17 or later: compile with -std=c++17 (or newer)"
#else

#include "logwell/Level.h"

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#if __has_include(<version>)
#include <version>
#endif

#include "logwell/CallSite.h"
#include "logwell/ClientMacros.h"
#include "logwell/ClientReport.h"
#include "logwell/CrashOptOut.h"
#include "logwell/MessageText.h"
#include "logwell/TimeConversion.h"
#include "logwell/logwell.h"

namespace ox {
namespace logwell {

// Most bytes of message text (after escapes) that one call logs with an engine that takes
// records; the rest is cut and the call says kTruncated.
constexpr size_t kMaxLongMessageBytes = 64 * 1024;
// How long Flush() waits by default.
constexpr uint32_t kDefaultFlushTimeoutMs = 2000;

class Client {
  public:
    // Holds no engine; every logging call returns kNoEngine.
    Client() noexcept = default;

    // Asks getInterface (GetInterface of a loaded liblogwell.so, found with dlsym) for the engine
    // and takes a reference, and also for the record view when the library has one. When the
    // engine cannot be had, the Client holds none and Status() gives the code that getInterface
    // reported (see GetInterface.h). With Report::kToStderr it tells on standard error why it
    // cannot log (ClientReport.h).
    explicit Client(GetInterfaceFunction getInterface, Report report = Report::kSilent) noexcept
        : tell_(report == Report::kToStderr) {
        if (getInterface == nullptr) {
            status_ = kStatusUnexpected;
            return;
        }
        if (client_detail::EnvironmentOptsOutOfWriteOnCrash()) {
            OptOutOfWriteOnCrash(getInterface);  // before the engine starts (CrashOptOut.h)
        }
        StatusRecord status = {kStatusSuccess, nullptr, nullptr};
        void* engine = getInterface(kRequestLogwell2, &status);
        // The library never fills description or details; nothing is left to release.
        if (engine == nullptr) {
            status_ = status.code != kStatusSuccess ? status.code : kStatusUnexpected;
            if (tell_) {
                client_detail::TellDiagnosis(getInterface, status_, 0);
            }
            return;
        }
        Hold(static_cast<ILogwell2*>(engine));
        getInterface_ = getInterface;
        // The same engine, so it is there while the first reference is held.
        StatusRecord recordStatus = {kStatusSuccess, nullptr, nullptr};
        records_ = static_cast<ILogwell3*>(getInterface(kRequestLogwell3, &recordStatus));
        if (records_ != nullptr) {
            records_->AddRef();
            features_ = records_->GetFeatures();
            if ((features_ & kFeatureRecords) != 0) {
                library_ = reinterpret_cast<uintptr_t>(getInterface);
            }
        }
        if (tell_) {
            client_detail::TellAtStart(getInterface);
        }
    }

    // Takes a reference of its own to an engine obtained elsewhere (request 0 or 2000); null
    // makes an empty Client. It logs through ILogwell2 only and tells nothing.
    explicit Client(ILogwell2* engine) noexcept { Hold(engine); }

    // A Client of the engine of the liblogwell.so that the program is linked against.
    static Client Linked(Report report = Report::kSilent) noexcept {
        return Client(&::GetInterface, report);
    }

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

    // Gives the references back now. The engine's last Release writes every queued message and
    // closes the log.
    void Reset() noexcept {
        if (records_ != nullptr) {
            ILogwell3* records = records_;
            records_ = nullptr;
            records->Release();
        }
        features_ = 0;
        library_ = 0;
        getInterface_ = nullptr;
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
    // The engine's record view, or null when the library is older. Valid while the Client holds
    // its reference.
    ILogwell3* Records() const noexcept { return records_; }

    // True when a message of this level passes the threshold.
    bool Enabled(Level level) const noexcept {
        return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed) &&
               level < Level::kOff;
    }
    Level Threshold() const noexcept {
        return static_cast<Level>(threshold_.load(std::memory_order_relaxed));
    }
    void SetThreshold(Level level) noexcept {
        threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
    }
    // Messages at this level and above are written at once (kOff: none); with an older engine
    // they wait for the writer as every message does.
    Level FlushLevel() const noexcept {
        return static_cast<Level>(flushLevel_.load(std::memory_order_relaxed));
    }
    void SetFlushLevel(Level level) noexcept {
        flushLevel_.store(static_cast<int>(level), std::memory_order_relaxed);
    }
    // Whether the macros write the file and line of every message.
    bool SourceLocations() const noexcept { return locations_.load(std::memory_order_relaxed); }
    void SetSourceLocations(bool on) noexcept { locations_.store(on, std::memory_order_relaxed); }

    // Waits until every line this thread submitted before the call is in the file, or for at most
    // timeoutMs.
    FlushResult Flush(uint32_t timeoutMs = kDefaultFlushTimeoutMs) const noexcept {
        if (engine_ == nullptr) {
            return FlushResult::kNoEngine;
        }
        if (records_ == nullptr || (features_ & kFeatureFlush) == 0) {
            return FlushResult::kUnsupported;
        }
        const int32_t result = records_->Flush(timeoutMs);
        return result == kFlushWritten    ? FlushResult::kWritten
               : result == kFlushNoWriter ? FlushResult::kNoWriter
                                          : FlushResult::kTimedOut;
    }

    // Messages this Client dropped for want of a block since it took the engine (each also marked
    // in the log).
    uint64_t DroppedMessages() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // The engine's own counts of what it could not log, from all its clients; false (and *counters
    // untouched) with an older engine or without one.
    bool EngineCounters(LogwellCounters* counters) const noexcept {
        if (records_ == nullptr || counters == nullptr) {
            return false;
        }
        LogwellCounters filled = {};
        filled.size = sizeof filled;
        records_->GetCounters(&filled);
        *counters = filled;
        return true;
    }

    // Logs message (a null pointer is the empty message).
    LogResult Log(const char* message) const noexcept {
        return Log(message != nullptr ? std::string_view(message) : std::string_view());
    }

    LogResult Log(std::string_view message) const noexcept { return EmitText(nullptr, message); }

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
        return Enabled(site.level) ? EmitText(&site, message) : LogResult::kFiltered;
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

    // Takes a block, writes site's prefix (none for a null site), and lets fill write the rest:
    // fill(char* out, size_t capacity, MessageFit* fit) writes a line of at most capacity bytes
    // with its terminator, as WriteMessageText does, and returns false when it could not format
    // (the block then goes back unsubmitted and the result is kFormatError). The threshold is the
    // caller's to check. The message is cut to one block.
    template <typename WriteText>
    LogResult Compose(const Site* site, WriteText&& fill) const noexcept {
        Target target;
        const LogResult begun = Begin(site, &target);
        if (begun != LogResult::kLogged) {
            return begun;
        }
        MessageFit fit = {0, false};
        if (!fill(target.block->text + target.used, kLoggingBlockTextSize - target.used, &fit)) {
            GiveBack(target.block);
            return LogResult::kFormatError;
        }
        Finish(target, target.used + fit.length);
        return fit.cut ? LogResult::kTruncated : LogResult::kLogged;
    }

    // The one path by which the formatting forms log: render(char* out, size_t capacity) writes
    // the raw message (escapes are made afterwards) at most capacity - 1 bytes of it, and returns
    // the length of the whole message, or a negative number when it cannot format (the result is
    // then kFormatError). It is called once with the room left in the block and, for a message
    // longer than that and an engine that takes records, once more with room for all of it up to
    // kMaxLongMessageBytes. The threshold is the caller's to check.
    template <typename Render>
    LogResult Emit(const Site* site, Render&& render) const noexcept {
        Target target;
        const LogResult begun = Begin(site, &target);
        if (begun != LogResult::kLogged) {
            return begun;
        }
        char* const out = target.block->text + target.used;
        const size_t room = kLoggingBlockTextSize - target.used;
        const ptrdiff_t total = render(out, room);
        if (total < 0) {
            GiveBack(target.block);
            return LogResult::kFormatError;
        }
        const size_t length = static_cast<size_t>(total);
        const MessageFit fit =
            FitMessageTextInPlace(out, room, length < room ? length : room - 1, length >= room);
        if (!fit.cut || !LongMessages()) {
            Finish(target, target.used + fit.length);
            return fit.cut ? LogResult::kTruncated : LogResult::kLogged;
        }
        return EmitLonger(target, fit, length, render);
    }

    // Hands the call to the writer, which formats it (ClientDeferred.h), when the engine offers
    // that for site and this call: false when the caller is to format it. format is the site's
    // `{}` or printf format (syntax kSiteBraces or kSitePrintf), formatLength bytes with a NUL
    // after them, and must stay as it is for the rest of the process (a string literal or a
    // constant array). The threshold is the caller's to check. What the macros and Format.h call.
    template <typename... Args>
    bool TryDeferred(LogResult* result, const Site& site, uint8_t syntax, const char* format,
                     size_t formatLength, const Args&... arguments) const noexcept;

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
    // A block being filled, and how it goes out.
    struct Target {
        LoggingBlock* block = nullptr;
        uint32_t site = 0;   // the registered site, or 0: the client writes the prefix
        uint32_t flags = 0;  // kRecord* flags of the record view
        size_t used = 0;     // bytes of prefix at the start of the text
    };

    // A message of at most kMaxLongMessageBytes in blocks of at least one byte of text each.
    static constexpr size_t kMaxPieces = kMaxLongMessageBytes / kMaxMessageBytes + 2;

    void Hold(ILogwell2* engine) noexcept {
        engine_ = engine;
        if (engine_ != nullptr) {
            engine_->AddRef();
            tagNames_ = engine_->GetLogTagNames();
        }
    }

    void Take(Client& other) noexcept {
        engine_ = other.engine_;
        records_ = other.records_;
        features_ = other.features_;
        library_ = other.library_;
        getInterface_ = other.getInterface_;
        status_ = other.status_;
        tagNames_ = other.tagNames_;
        tell_ = other.tell_;
        threshold_.store(other.threshold_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        flushLevel_.store(other.flushLevel_.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
        locations_.store(other.locations_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
        dropped_.store(other.dropped_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.engine_ = nullptr;
        other.records_ = nullptr;
        other.features_ = 0;
        other.library_ = 0;
        other.getInterface_ = nullptr;
        other.status_ = kStatusSuccess;
    }

    // Emit's way for a message longer than the block (fit is what is in the block now): rendered
    // again whole, up to the cap, and sent in pieces. Out of line, so that it costs the common
    // call nothing.
    template <typename Render>
    __attribute__((noinline)) LogResult EmitLonger(const Target& target, const MessageFit& fit,
                                                   size_t length, Render& render) const noexcept {
        const size_t wanted = length < kMaxLongMessageBytes ? length : kMaxLongMessageBytes;
        const std::unique_ptr<char[]> whole(new (std::nothrow) char[wanted + 1]);
        const ptrdiff_t again = whole != nullptr ? render(whole.get(), wanted + 1) : -1;
        if (again < 0) {
            Finish(target, target.used + fit.length);  // no memory: cut as an older engine would
            return LogResult::kTruncated;
        }
        const size_t rendered = static_cast<size_t>(again);
        return SubmitPieces(target, whole.get(), rendered < wanted ? rendered : wanted,
                            rendered > wanted);
    }

    // Long messages go as several records.
    bool LongMessages() const noexcept { return (features_ & kFeatureRecords) != 0; }

    // Takes a block and decides how it goes out; writes the site's prefix when the client writes
    // it. kLogged when a block was had.
    LogResult Begin(const Site* site, Target* target) const noexcept {
        if (engine_ == nullptr) {
            return LogResult::kNoEngine;
        }
        LoggingBlock* const block = engine_->GetLoggingBlock();
        if (block == nullptr) {
            Dropped();
            return LogResult::kDropped;
        }
        target->block = block;
        if (site == nullptr) {
            return LogResult::kLogged;
        }
        if ((features_ & kFeatureRecords) != 0) {
            target->site = client_detail::SiteIndex(*site, records_, library_);
            target->flags = RecordFlags(*site);
            if (target->site == 0) {
                target->flags &= ~kRecordLocate;  // the client writes the location
            }
        }
        if (target->site == 0) {
            target->used =
                client_detail::WritePrefix(block->text, *site, tagNames_, SourceLocations());
        }
        return LogResult::kLogged;
    }

    // The kRecord* flags of a record of a registered site: urgent at the flush level and above,
    // located where the site or the Client asks for it.
    uint32_t RecordFlags(const Site& site) const noexcept {
        uint32_t flags = 0;
        if (static_cast<int>(site.level) >= flushLevel_.load(std::memory_order_relaxed)) {
            flags |= kRecordUrgent;
        }
        if (site.file != nullptr && (site.alwaysLocate || SourceLocations())) {
            flags |= kRecordLocate;
        }
        return flags;
    }

    // Submits the block with length bytes of text.
    void Finish(const Target& target, size_t length) const noexcept {
        if ((features_ & kFeatureRecords) != 0) {
            records_->SubmitRecord(target.block, target.site, target.flags,
                                   static_cast<uint32_t>(length));
            return;
        }
        target.block->textOffset = 0;
        target.block->timestamp = CurrentAbsTime();
        engine_->SubmitLoggingBlock(target.block);
    }

    static void GiveBack(LoggingBlock* block) noexcept {
        if (block->owner != nullptr) {
            block->owner->ReleaseLoggingBlock(block);
        }
    }

    __attribute__((noinline, cold)) void Dropped() const noexcept {
        engine_->MarkLoggingOverflow();
        dropped_.fetch_add(1, std::memory_order_relaxed);
        if (tell_ && getInterface_ != nullptr) {
            client_detail::TellFirstDrop(getInterface_);
        }
    }

    // Sends text (length raw bytes; inputCut: the message went on beyond them) as consecutive
    // records of this thread, the first in target's block, up to kMaxLongMessageBytes of escaped
    // text. The prefix the client writes (a site without registration) stands in front of every
    // piece, as the writer puts a registered site's in front of every line of a message. Every
    // block is had before any is submitted, so that the message goes whole or, at the memory
    // bound, not at all (kDropped).
    __attribute__((noinline)) LogResult SubmitPieces(const Target& target, const char* text,
                                                     size_t length, bool inputCut) const noexcept {
        LoggingBlock* blocks[kMaxPieces];
        uint32_t lengths[kMaxPieces];
        size_t count = 0;
        size_t read = 0;
        size_t written = 0;
        bool cut = inputCut;
        blocks[0] = target.block;
        for (;;) {
            const size_t at = target.used;
            if (count > 0) {
                memcpy(blocks[count]->text, blocks[0]->text, at);
            }
            size_t capacity = kLoggingBlockTextSize - at;
            if (capacity - 1 > kMaxLongMessageBytes - written) {
                capacity = kMaxLongMessageBytes - written + 1;
            }
            const MessagePiece piece = WriteMessagePiece(blocks[count]->text + at, capacity,
                                                         text + read, length - read, inputCut);
            lengths[count++] = static_cast<uint32_t>(at + piece.length);
            read += piece.read;
            written += piece.length;
            if (read >= length) {
                break;
            }
            if (piece.read == 0 || written >= kMaxLongMessageBytes || count == kMaxPieces) {
                cut = true;  // at the cap, or what is left is the broken end of a cut text
                break;
            }
            blocks[count] = engine_->GetLoggingBlock();
            if (blocks[count] == nullptr) {
                for (size_t i = 0; i < count; ++i) {
                    GiveBack(blocks[i]);
                }
                Dropped();
                return LogResult::kDropped;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            // The writer waits for no more once the last piece is there.
            const uint32_t flags =
                last ? target.flags : (target.flags & ~kRecordUrgent) | kRecordContinued;
            records_->SubmitRecord(blocks[i], target.site, flags, lengths[i]);
        }
        return cut ? LogResult::kTruncated : LogResult::kLogged;
    }

    LogResult EmitText(const Site* site, std::string_view message) const noexcept {
        Target target;
        const LogResult begun = Begin(site, &target);
        if (begun != LogResult::kLogged) {
            return begun;
        }
        const MessagePiece piece =
            WriteMessagePiece(target.block->text + target.used, kLoggingBlockTextSize - target.used,
                              message.data(), message.size());
        if (piece.read == message.size() || !LongMessages()) {
            Finish(target, target.used + piece.length);
            return piece.read == message.size() ? LogResult::kLogged : LogResult::kTruncated;
        }
        return SubmitPieces(target, message.data(), message.size(), false);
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
        return Emit(site, [&](char* out, size_t capacity) noexcept -> ptrdiff_t {
            va_list copy;
            va_copy(copy, arguments);
            const int total = vsnprintf(out, capacity, format, copy);
            va_end(copy);
            return total;
        });
    }

    ILogwell2* engine_ = nullptr;
    ILogwell3* records_ = nullptr;  // the record view of the same engine, or null
    uint32_t features_ = 0;         // records_->GetFeatures()
    uintptr_t library_ = 0;         // the key of the library copy's call sites (CallSite.h)
    GetInterfaceFunction getInterface_ = nullptr;  // for the diagnostics; null without an engine
    int32_t status_ = kStatusSuccess;
    bool tagNames_ = false;
    bool tell_ = false;
    std::atomic<int> threshold_{static_cast<int>(client_detail::EnvironmentThreshold())};
    std::atomic<int> flushLevel_{static_cast<int>(client_detail::EnvironmentFlushLevel())};
    std::atomic<bool> locations_{false};
    mutable std::atomic<uint64_t> dropped_{0};
};

// The process's own Client of the linked liblogwell.so: made on first use, from any thread and
// also from the constructor of a static object, and released when the program exits (as static
// objects are destroyed), so that queued lines are written. It tells on standard error why it
// cannot log (Report::kToStderr). Its object is never destroyed: a call after the release, for
// example from the destructor of a static object made before the first use, finds a Client
// without an engine and returns kNoEngine. Threads must have stopped logging through it by the
// time the program exits.
inline Client& DefaultClient() noexcept {
    alignas(Client) static unsigned char storage[sizeof(Client)];
    struct Owner {
        Owner() noexcept { new (storage) Client(Client::Linked(Report::kToStderr)); }
        ~Owner() { std::launder(reinterpret_cast<Client*>(storage))->Reset(); }
    };
    static Owner owner;
    return *std::launder(reinterpret_cast<Client*>(storage));
}

// Logs message without formatting. With Format.h, calls with arguments format them with `{}`.
inline LogResult Format(const Client& client, const Site& site, std::string_view message) noexcept {
    return client.Write(site, message);
}

// What the macros' `{}` forms call without Format.h (ClientMacros.h): a lone message as it is.
inline LogResult client_detail::FormatWithoutArguments(const Client& client, const Site& site,
                                                       std::string_view message) noexcept {
    return client.Write(site, message);
}

}  // namespace logwell
}  // namespace ox

#include "logwell/ClientDeferred.h"

// `{}` formatting when the program has included {fmt}, asked for it with LOGWELL_WITH_FMT, or has
// a standard library with std::format.
#if defined(FMT_VERSION) || defined(LOGWELL_WITH_FMT) || \
    (defined(__cpp_lib_format) && __cpp_lib_format >= 202106L)
#include "logwell/Format.h"
#endif

#endif  // C++17

#endif
