// FatalSignals: sigaction, sigaltstack and the handler's async-signal-safe calls; see
// FatalSignals.h.
#include "kem/osdep/FatalSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/AbsTimeToString.h"

namespace ox {
namespace kem {
namespace osdep {

// Catches the signals that end a process, so that a handler can do its last work before the signal
// goes on to the action that stood before. InstallFatalSignalHandler points each signal at
// Dispatch, which calls the installed function; PassFatalSignalOn and EndByFatalSignal are the two
// ways for that function to finish. Install, restore and passing on share the saved actions. The
// remaining functions serve the handler: an alternate stack for a thread, thin system-call
// wrappers, and time text made by integer arithmetic from a ZoneSnapshot that has to be taken
// earlier, outside a handler.
const int kFatalSignals[kFatalSignalCount] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                                              SIGABRT, SIGTRAP, SIGSYS};

namespace {

std::atomic<FatalSignalHandler> installedHandler{nullptr};
// Slot i belongs to kFatalSignals[i] and holds a real action only while saved[i] is true.
struct sigaction savedActions[kFatalSignalCount];
bool saved[kFatalSignalCount] = {};

int IndexOf(int signal) noexcept {
    for (uint32_t i = 0; i < kFatalSignalCount; ++i) {
        if (kFatalSignals[i] == signal) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Dispatch(int signal, siginfo_t* info, void*) {
    const FatalSignalHandler handler = installedHandler.load(std::memory_order_acquire);
    // A code above 0 is the kernel's own: a fault of this thread (SI_USER, SI_TKILL, SI_QUEUE and
    // the others a sender gives are 0 or below).
    const bool fault = info != nullptr && info->si_code > 0;
    // The handler has to pass the signal on or end the process itself: after a plain return from a
    // fault the same instruction faults again and comes back here.
    if (handler != nullptr) {
        handler(signal, fault);
        return;
    }
    PassFatalSignalOn(signal, fault);
}

// The alternate stack made for a thread, unmapped when the thread ends (after it is switched
// off, so that a signal never arrives on memory that is gone).
constexpr size_t kAlternateStackBytes = 256 * 1024;

struct AlternateStack {
    void* memory = nullptr;
    ~AlternateStack() {
        // A thread that got no stack here must keep whatever alternate stack the program gave it.
        if (memory == nullptr) {
            return;
        }
        stack_t off;
        memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory, kAlternateStackBytes);
    }
};

thread_local AlternateStack alternateStack;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) noexcept {
    // Shifts the count to start at 0000-03-01, so that years begin in March and the leap day comes
    // last. Day 0 becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10,
    // which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    // Subtracting 146096 first turns the truncating division into rounding down, so dayOfEra stays
    // within 0 to 146096 for negative counts too.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

char* TwoDigits(char* at, int64_t value) noexcept {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

struct Broken {
    int64_t year;
    unsigned month;
    unsigned day;
    int64_t hour;
    int64_t minute;
    int64_t second;
};

Broken BreakDown(int64_t unixSecond, int64_t offset) noexcept {
    const int64_t local = unixSecond + offset;
    int64_t days = local / 86400;
    int64_t rest = local % 86400;
    // Division truncates towards zero, so a moment before 1970 can leave a negative rest: local -1
    // gives day 0 and rest -1, corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    Broken broken;
    CivilFromDays(days, &broken.year, &broken.month, &broken.day);
    broken.hour = rest / 3600;
    broken.minute = rest / 60 % 60;
    broken.second = rest % 60;
    return broken;
}

}  // namespace

const char* FatalSignalName(int signal) noexcept {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "SIG?";
    }
}

bool InstallFatalSignalHandler(FatalSignalHandler handler) noexcept {
    // Stored before any sigaction, so that a signal arriving during the loop finds the function in
    // Dispatch.
    installedHandler.store(handler, std::memory_order_release);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = &Dispatch;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    bool ok = true;
    for (uint32_t i = 0; i < kFatalSignalCount; ++i) {
        // Saving again would record Dispatch as the earlier action, and PassFatalSignalOn would
        // then hand the signal back to Dispatch. A signal whose sigaction failed stays unsaved, so
        // a later install tries it again.
        if (saved[i]) {
            continue;
        }
        if (sigaction(kFatalSignals[i], &action, &savedActions[i]) != 0) {
            ok = false;
            continue;
        }
        saved[i] = true;
    }
    return ok;
}

void RestoreFatalSignalActions() noexcept {
    for (uint32_t i = 0; i < kFatalSignalCount; ++i) {
        if (!saved[i]) {
            continue;
        }
        struct sigaction current;
        // An action that the program set after the install is left in place; only Dispatch is
        // replaced.
        if (sigaction(kFatalSignals[i], nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &Dispatch) {
            sigaction(kFatalSignals[i], &savedActions[i], nullptr);
        }
        saved[i] = false;
    }
    installedHandler.store(nullptr, std::memory_order_release);
}

void PassFatalSignalOn(int signal, bool fault) noexcept {
    const int index = IndexOf(signal);
    if (index >= 0 && saved[index]) {
        sigaction(signal, &savedActions[index], nullptr);
    } else {
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
    }
    // A SIGSEGV from a bad access needs no sending, since the access repeats on return; a SIGSEGV
    // from kill would otherwise be lost.
    if (!fault || signal == SIGTRAP || signal == SIGSYS) {
        // Blocked while the handler runs: it arrives as the handler returns.
        syscall(SYS_tgkill, getpid(), SignalSafeThreadId(), signal);
    }
}

void EndByFatalSignal(int signal) noexcept {
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // While the signal is blocked, as it is inside Dispatch, this leaves it pending; unblocking it
    // then delivers it and the default action ends the process. The exit status is used only if
    // that does not happen: SIGSEGV, number 11, would give 139.
    syscall(SYS_tgkill, getpid(), SignalSafeThreadId(), signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // A signal that the default action ignores, or that cannot be delivered: end anyway.
    _exit(128 + signal);
}

bool EnsureAlternateSignalStack() noexcept {
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return false;
    }
    void* memory = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAlternateStackBytes);
        return false;
    }
    // Recorded only once the kernel has accepted the memory; from then on the thread's end
    // switches the stack off and unmaps it.
    alternateStack.memory = memory;
    return true;
}

int32_t SignalSafeThreadId() noexcept {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

bool SignalSafeWriteAll(int fd, const char* bytes, size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int SignalSafeOpenAppend(const char* path) noexcept {
    // Without O_CREAT a missing file is a failure, and O_APPEND puts each write at the file's
    // current end.
    return open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
}

void SignalSafeClose(int fd) noexcept {
    close(fd);
}

bool SignalSafeEndsWithLineFeed(int fd) noexcept {
    const off_t end = lseek(fd, 0, SEEK_END);
    // Covers an empty file and also the -1 from a descriptor that cannot seek, such as a pipe.
    if (end <= 0) {
        return true;
    }
    char last = '\n';
    return pread(fd, &last, 1, end - 1) != 1 || last == '\n';
}

void SignalSafeSleepMicroseconds(uint32_t us) noexcept {
    // 1500000 us becomes 1 s and 500000000 ns. A signal handled meanwhile can end the sleep early,
    // as it is not resumed.
    struct timespec pause = {static_cast<time_t>(us / 1000000),
                             static_cast<long>(us % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

int64_t SignalSafeMonotonicNanoseconds() noexcept {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ZoneSnapshot TakeZoneSnapshot() noexcept {
    ZoneSnapshot zone;
    const time_t now = time(nullptr);
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    // When the conversion fails the defaults stay: offset 0 and utc false, shown as +00:00 rather
    // than Z. A zone at offset 0 under another name, such as GMT, gives the same text.
    if (localtime_r(&now, &fields) != nullptr) {
        zone.offsetSeconds = fields.tm_gmtoff;
        zone.utc = fields.tm_gmtoff == 0 && fields.tm_zone != nullptr &&
                   strcmp(fields.tm_zone, "UTC") == 0;
    }
    return zone;
}

size_t ClassicTimeAtOffset(const kem::AbsTime& time, const ZoneSnapshot& zone, char* out) noexcept {
    int64_t second = 0;
    if (!GetDisplayedSecond(time, 3, &second)) {
        return 0;
    }
    const Broken broken = BreakDown(second, zone.offsetSeconds);
    char* at = out;
    at = TwoDigits(at, broken.month);
    *at++ = '/';
    at = TwoDigits(at, broken.day);
    *at++ = '/';
    // The second remainder keeps negative years in range: 2026 gives 26, -1 gives 99.
    at = TwoDigits(at, (broken.year % 100 + 100) % 100);
    *at++ = ' ';
    at = TwoDigits(at, broken.hour);
    *at++ = ':';
    at = TwoDigits(at, broken.minute);
    *at++ = ':';
    at = TwoDigits(at, broken.second);
    return static_cast<size_t>(at - out);
}

size_t IsoTimeAtOffset(const kem::AbsTime& time, const ZoneSnapshot& zone, char* out) noexcept {
    if (time == NoTime) {
        return 0;
    }
    AbsTime shown = time;
    int32_t micros = RoundFraction(shown, 6);
    // Checked first because the subtraction below would overflow for seconds this close to
    // INT64_MIN.
    if (shown.seconds < INT64_MIN + kUnixEpochOffsetSeconds) {
        return 0;
    }
    const Broken broken = BreakDown(shown.seconds - kUnixEpochOffsetSeconds, zone.offsetSeconds);
    if (broken.year < 0 || broken.year > 9999) {
        return 0;
    }
    char* at = out;
    at = TwoDigits(at, broken.year / 100);
    at = TwoDigits(at, broken.year % 100);
    *at++ = '-';
    at = TwoDigits(at, broken.month);
    *at++ = '-';
    at = TwoDigits(at, broken.day);
    *at++ = 'T';
    at = TwoDigits(at, broken.hour);
    *at++ = ':';
    at = TwoDigits(at, broken.minute);
    *at++ = ':';
    at = TwoDigits(at, broken.second);
    *at++ = '.';
    // Filled from the last digit back, which keeps leading zeros: 1234 becomes 001234.
    for (int i = 5; i >= 0; --i) {
        at[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    at += 6;
    if (zone.utc) {
        *at++ = 'Z';
        return static_cast<size_t>(at - out);
    }
    // The sign is written apart and the digits come from the magnitude: -12600 gives -03:30.
    // Seconds follow only when they are not zero, so 1172 gives +00:19:32.
    const int64_t magnitude = zone.offsetSeconds < 0 ? -zone.offsetSeconds : zone.offsetSeconds;
    *at++ = zone.offsetSeconds < 0 ? '-' : '+';
    at = TwoDigits(at, magnitude / 3600 % 100);
    *at++ = ':';
    at = TwoDigits(at, magnitude / 60 % 60);
    if (magnitude % 60 != 0) {
        *at++ = ':';
        at = TwoDigits(at, magnitude % 60);
    }
    return static_cast<size_t>(at - out);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
