// AbsTimeToString: date and time text of an AbsTime through strftime_l with a time locale of the
// library's own, so that the process's locale is never changed. The locale object is shared by all
// threads behind one lock and rebuilt when the locale environment has changed; the environment is
// looked at again at most once per second of the monotonic clock. Raises InvalidArgument,
// OutOfRange and what text conversion raises.
#include "kem/osdep/AbsTimeToString.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/AtFork.h"
#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/path.h"

namespace ox {
namespace kem {
namespace osdep {

static_assert(sizeof(time_t) == sizeof(int64_t), "time_t holds 64-bit seconds");

namespace {

// The variables that decide which time locale "" names.
const char* const kLocaleVariables[] = {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"};
constexpr int kLocaleVariableCount = 4;

// A time locale taken from the environment; a null handle stands for the calling thread's current
// locale (the environment named none that could be loaded).
struct TimeLocale {
    locale_t handle = static_cast<locale_t>(0);

    TimeLocale() = default;
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;
    ~TimeLocale() {
        if (handle != static_cast<locale_t>(0)) {
            freelocale(handle);
        }
    }
};

// The process's one TimeLocale, rebuilt when the locale environment differs from the one it was
// built from. Formatting threads hold their own reference, so a rebuild never frees a locale that
// is in use.
class TimeLocaleCache {
  public:
    static TimeLocaleCache& Instance() {
        // Never destroyed: a thread may still format while the process exits.
        static TimeLocaleCache* instance = new TimeLocaleCache();
        return *instance;
    }

    std::shared_ptr<const TimeLocale> Get() {
        CriticalSectionLock hold(lock_);
        const int64_t period = GetTimeTextPeriod();
        if (current_ == nullptr || period != checkedPeriod_) {
            if (current_ == nullptr || EnvironmentChanged()) {
                Rebuild();
            }
            checkedPeriod_ = period;
        }
        return current_;
    }

  private:
    TimeLocaleCache() = default;

    bool EnvironmentChanged() const {
        for (int i = 0; i < kLocaleVariableCount; ++i) {
            const char* value = getenv(kLocaleVariables[i]);
            if ((value != nullptr) != isSet_[i] ||
                (value != nullptr && strcmp(value, values_[i].CStr()) != 0)) {
                return true;
            }
        }
        return false;
    }

    void Rebuild() {
        NarrowString values[kLocaleVariableCount];
        bool isSet[kLocaleVariableCount];
        for (int i = 0; i < kLocaleVariableCount; ++i) {
            const char* value = getenv(kLocaleVariables[i]);
            isSet[i] = value != nullptr;
            values[i].Assign(value != nullptr ? value : "");
        }
        std::shared_ptr<TimeLocale> fresh = std::make_shared<TimeLocale>();
        fresh->handle = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        for (int i = 0; i < kLocaleVariableCount; ++i) {
            values_[i].Swap(values[i]);
            isSet_[i] = isSet[i];
        }
        current_ = std::move(fresh);
    }

    CriticalSection lock_;
    // Held across fork, so that a child never finds it held by a thread it does not have.
    ForkHeldLock forkHold_{lock_};
    std::shared_ptr<const TimeLocale> current_;
    NarrowString values_[kLocaleVariableCount];
    bool isSet_[kLocaleVariableCount] = {};
    int64_t checkedPeriod_ = 0;
};

// Builds the cache when the library is loaded: a thread inside the first call of Instance() at the
// moment of a fork would leave the child waiting forever on the static's guard. Should that run
// out of memory, the first use tries again.
struct BuildAtLoad {
    BuildAtLoad() {
        try {
            TimeLocaleCache::Instance();
        } catch (...) {
        }
    }
} buildAtLoad;

const double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
const uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The rounding in double arithmetic that defines the digits shown: the fraction as the nearest
// double, scaled, plus one half, truncated.
int32_t RoundFractionInDoubles(AbsTime& time, uint32_t digits) {
    const double scale = kPowersOfTen[digits];
    double value = FractionAsDouble(time) * scale + 0.5;
    if (value >= scale) {
        time = time + AbsTimeFromSeconds(1);
        value = 0.0;
    }
    return static_cast<int32_t>(value);
}

// The double computation errs by less than 2^-31 of a unit of the last digit (the fraction is
// rounded to 53 bits, the product to 53 bits, the sum below 2^20 to 53 bits), that is less than
// 2^33 in the 64-bit remainder of the exact product. Away from a digit boundary by more than this
// margin both give the same digits; near one, and for the fractions within 2^-52 s of a whole
// second that FractionAsDouble takes as zero, the double computation decides.
constexpr uint64_t kExactMargin = uint64_t{1} << 40;
constexpr uint64_t kLastExactFraction = ~uint64_t{0} - (uint64_t{1} << 20);

}  // namespace

int32_t RoundFraction(AbsTime& time, uint32_t digits) {
    if (time.fraction <= kLastExactFraction) {
        const uint64_t scale = kIntegerPowersOfTen[digits];
        const unsigned __int128 shifted =
            static_cast<unsigned __int128>(time.fraction) * scale + (uint64_t{1} << 63);
        const uint64_t remainder = static_cast<uint64_t>(shifted);
        if (remainder > kExactMargin && remainder < ~kExactMargin) {
            const uint64_t value = static_cast<uint64_t>(shifted >> 64);
            if (value >= scale) {
                time = time + AbsTimeFromSeconds(1);
                return 0;
            }
            return static_cast<int32_t>(value);
        }
    }
    return RoundFractionInDoubles(time, digits);
}

namespace {

// Whole seconds since 1970 of time under the rounding rule of the digit count. False when the
// seconds word lies so far before 1904 that the count since 1970 does not fit 64 bits.
bool WholeUnixSeconds(const AbsTime& time, uint32_t digits, int64_t* seconds) {
    if (time.seconds < INT64_MIN + kUnixEpochOffsetSeconds) {
        return false;
    }
    const AbsTime sinceUnixEpoch = {time.fraction, time.seconds - kUnixEpochOffsetSeconds};
    *seconds = ToWholeSeconds(sinceUnixEpoch,
                              digits == 0 ? Rounding::kNearestEven : Rounding::kTowardZero);
    return true;
}

// The separator text and the digits, zero-padded on the left to `digits` characters.
WideString FractionText(int32_t value, uint32_t digits, int32_t decimalSeparator) {
    WideString text;
    if (decimalSeparator == 1) {
        text.Assign(L".");
    } else if (decimalSeparator == 2) {
        text.Assign(L",");
    } else {
        // nl_langinfo only reads the calling thread's current locale; localeconv would write a
        // process-wide buffer.
        text.Assign(NarrowToWide(nl_langinfo(RADIXCHAR)));
    }
    wchar_t digitText[7];
    for (uint32_t i = digits; i > 0; --i) {
        digitText[i - 1] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    text.Append(digitText, digits);
    return text;
}

// Copies timePart with the fraction text placed after every "S" that directly follows "%" or
// "%#". Only the one or two characters before the "S" are looked at, so "%%S" also takes it. The
// inserted text ends in a digit, so it never changes how the characters after it match; it is not
// scanned itself.
WideString InsertFraction(const WideString& timePart, int32_t value, uint32_t digits,
                          int32_t decimalSeparator) {
    WideString out;
    WideString fraction;
    bool haveFraction = false;
    const uint32_t length = timePart.Length();
    for (uint32_t i = 0; i < length; ++i) {
        const wchar_t ch = timePart[i];
        out += ch;
        if (ch != L'S') {
            continue;
        }
        const bool afterPercent = i >= 1 && timePart[i - 1] == L'%';
        const bool afterPercentHash = i >= 2 && timePart[i - 2] == L'%' && timePart[i - 1] == L'#';
        if (afterPercent || afterPercentHash) {
            if (!haveFraction) {
                fraction = FractionText(value, digits, decimalSeparator);
                haveFraction = true;
            }
            out += fraction;
        }
    }
    return out;
}

// strftime into the 512-byte buffer with the library's time locale. Returns the length of the
// text, 0 when it is empty or did not fit (the buffer's contents are then not used).
size_t FormatBrokenDownTime(char (&buffer)[512], const char* format, const struct tm& broken) {
    const std::shared_ptr<const TimeLocale> locale = TimeLocaleCache::Instance().Get();
    if (locale->handle != static_cast<locale_t>(0)) {
        return strftime_l(buffer, sizeof buffer, format, &broken, locale->handle);
    }
    return strftime(buffer, sizeof buffer, format, &broken);
}

}  // namespace

int64_t GetTimeTextPeriod() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec;
}

bool GetDisplayedSecond(const AbsTime& time, uint32_t fractionDigits, int64_t* seconds) {
    if (fractionDigits > 6 || time == NoTime) {
        return false;
    }
    AbsTime shown = time;
    if (fractionDigits > 0) {
        RoundFraction(shown, fractionDigits);
    }
    return WholeUnixSeconds(shown, fractionDigits, seconds);
}

void AbsTimeToString(WideString& result, AbsTime& time, const wchar_t* dateFormat,
                     const wchar_t* timeFormat, uint32_t fractionDigits, int32_t timeZone,
                     bool timeFirst, const wchar_t* suffix, int32_t decimalSeparator) {
    if (fractionDigits > 6) {
        OX_RAISE(exception::InvalidArgument());
    }
    if (time == NoTime) {
        result.Assign(L"");
        return;
    }

    const WideString datePart =
        dateFormat != nullptr ? WideString(dateFormat) : GetLocaleDateFormat();
    WideString timePart = timeFormat != nullptr ? WideString(timeFormat) : GetLocaleTimeFormat();
    if (suffix != nullptr && suffix[0] != L'\0' && !timePart.IsEmpty()) {
        timePart += L' ';
        timePart += suffix;
    }
    if (fractionDigits > 0 && !timePart.IsEmpty()) {
        const int32_t value = RoundFraction(time, fractionDigits);
        timePart = InsertFraction(timePart, value, fractionDigits, decimalSeparator);
    }

    const WideString& first = timeFirst ? timePart : datePart;
    const WideString& second = timeFirst ? datePart : timePart;
    WideString format(first);
    if (!first.IsEmpty() && !second.IsEmpty()) {
        format += L' ';
    }
    format += second;

    int64_t seconds = 0;
    if (!WholeUnixSeconds(time, fractionDigits, &seconds)) {
        OX_RAISE(exception::OutOfRange());
    }
    const time_t whole = static_cast<time_t>(seconds);
    struct tm broken;
    memset(&broken, 0, sizeof broken);
    if (timeZone != 0) {
        if (localtime_r(&whole, &broken) == nullptr) {
            OX_RAISE(exception::OutOfRange());
        }
    } else {
        if (gmtime_r(&whole, &broken) == nullptr) {
            OX_RAISE(exception::OutOfRange());
        }
        broken.tm_isdst = -1;
    }

    const NarrowString narrowFormat = WideToNarrow(format);
    char buffer[512];
    const size_t length = FormatBrokenDownTime(buffer, narrowFormat.CStr(), broken);
    AssignNarrow(result, buffer, static_cast<uint32_t>(length));
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
