// ClientReport: the environment variables of the client helper (LOGWELL_LEVEL, LOGWELL_FLUSH_LEVEL,
// LOGWELL_QUIET), and how the helper tells a person, on standard error, why the process logs
// nothing or loses messages. Each line starts with "logwell: " and names the path, the reason and
// the fix, in the words of logwell-config (the library's diagnostics, request 3001, give them;
// with an older library the helper says less). Each cause is told at most once per process,
// whichever Client meets it and on whichever thread; LOGWELL_QUIET=1 (any value but empty and 0)
// silences every line. Only the process-wide client and Clients made with Report::kToStderr
// tell; the raw interface never writes anything.
#ifndef LOGWELL_CLIENTREPORT_H
#define LOGWELL_CLIENTREPORT_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <new>

#include "logwell/GetInterface.h"
#include "logwell/ILogwellDiagnostics.h"
#include "logwell/Level.h"

namespace ox {
namespace logwell {

// Whether a Client tells on standard error why it cannot log.
enum class Report {
    kSilent,    // says nothing, as the raw interface
    kToStderr,  // one line per cause and process (as the process-wide client does)
};

namespace client_detail {

// LOGWELL_QUIET, read once per process.
inline bool Quiet() noexcept {
    static const bool quiet = [] {
        const char* value = getenv("LOGWELL_QUIET");
        return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
    }();
    return quiet;
}

// A level from the environment variable `variable`, read once per call site of this function (so
// once per process for each of its callers below); an unknown value is reported once on standard
// error (unless LOGWELL_QUIET) and `fallback` kept.
inline Level LevelFromEnvironment(const char* variable, Level fallback) noexcept {
    const char* value = getenv(variable);
    Level level = fallback;
    if (value != nullptr && value[0] != '\0' && !ParseLevel(value, &level)) {
        if (!Quiet()) {
            fprintf(stderr, "logwell: %s=\"%s\" is not one of %s; keeping %s\n", variable, value,
                    kLevelNames, LevelName(fallback));
        }
        level = fallback;
    }
    return level;
}

// The starting threshold of every Client: LOGWELL_LEVEL, read the first time it is needed.
inline Level EnvironmentThreshold() noexcept {
    static const Level threshold = LevelFromEnvironment("LOGWELL_LEVEL", kDefaultThreshold);
    return threshold;
}

// The starting flush level of every Client: LOGWELL_FLUSH_LEVEL, read the first time it is needed.
inline Level EnvironmentFlushLevel() noexcept {
    static const Level level = LevelFromEnvironment("LOGWELL_FLUSH_LEVEL", kDefaultFlushLevel);
    return level;
}

// True for the first claim of a cause in this process (causes below 64).
inline bool ClaimCause(uint32_t cause) noexcept {
    static std::atomic<uint64_t> told{0};
    const uint64_t bit = uint64_t{1} << (cause & 63);
    return (told.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

// Writes "logwell: TEXT" as one line, unless quiet or the cause was told before.
__attribute__((format(printf, 2, 3))) inline void Tell(uint32_t cause, const char* format,
                                                       ...) noexcept {
    if (Quiet() || !ClaimCause(cause)) {
        return;
    }
    char line[kDiagnosisTextSize + 16];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One call, so that the line stays whole among other threads' output.
    fprintf(stderr, "logwell: %s\n", line);
}

// Tells what the library's diagnostics find for this process (see ILogwellDiagnostics), or what
// the helper knows by itself when the library is older. engineStatus is the code GetInterface gave
// for the engine; flags are kDiagnose* flags.
inline void TellDiagnosis(GetInterfaceFunction getInterface, int32_t engineStatus,
                          uint32_t flags) noexcept {
    if (Quiet() || getInterface == nullptr) {
        return;
    }
    StatusRecord status = {kStatusSuccess, nullptr, nullptr};
    auto* diagnostics =
        static_cast<ILogwellDiagnostics*>(getInterface(kRequestLogwellDiagnostics, &status));
    std::unique_ptr<LogwellDiagnosis[]> records(
        diagnostics != nullptr ? new (std::nothrow) LogwellDiagnosis[kCauseCount] : nullptr);
    if (diagnostics == nullptr || records == nullptr) {
        if (engineStatus != kStatusSuccess) {
            Tell(kCauseEngineNotStarted,
                 "the engine did not start (status 0x%08X): nothing is logged; logwell-config "
                 "shows what the library makes of logwell.ini and of the paths",
                 static_cast<uint32_t>(engineStatus));
        }
        if ((flags & kDiagnoseDrops) != 0) {
            Tell(kCauseMessagesDropped,
                 "messages were dropped: more were waiting for the writer at once than the memory "
                 "bound holds; the log marks each loss with an overflow line; raise "
                 "TraceLog_MaxAllocatedBytes in logwell.ini, or log less at once");
        }
        return;
    }
    diagnostics->AddRef();
    const uint32_t found = diagnostics->Diagnose(engineStatus, flags, records.get(), kCauseCount);
    for (uint32_t i = 0; i < found && i < kCauseCount; ++i) {
        records[i].text[kDiagnosisTextSize - 1] = '\0';
        Tell(records[i].cause, "%s", records[i].text);
    }
    diagnostics->Release();
}

// Tells once per process what an engine that started finds wrong at once (a missing log
// directory, a log of another user, logwell.ini passed over): the first Client that tells does
// the looking for every later one.
inline void TellAtStart(GetInterfaceFunction getInterface) noexcept {
    static std::atomic<bool> looked{false};
    if (!Quiet() && !looked.exchange(true, std::memory_order_relaxed)) {
        TellDiagnosis(getInterface, kStatusSuccess, 0);
    }
}

// Tells once per process, at the first drop of a Client that tells, why messages are dropped (and
// what else is wrong by then).
inline void TellFirstDrop(GetInterfaceFunction getInterface) noexcept {
    static std::atomic<bool> told{false};
    if (!told.load(std::memory_order_relaxed) && !told.exchange(true, std::memory_order_relaxed)) {
        TellDiagnosis(getInterface, kStatusSuccess, kDiagnoseDrops);
    }
}

}  // namespace client_detail
}  // namespace logwell
}  // namespace ox

#endif
