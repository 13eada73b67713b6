// AbsTimeToString: an AbsTime as date and time text through strftime, with fractional seconds
// optionally placed after the seconds field. Any thread may call it at any time; it never changes
// the process's locale. Locale-dependent conversions (%x, %X, %c, %p, names of months and days)
// follow the time locale named by the environment (LC_ALL, LC_TIME, LANG), or the calling thread's
// current time locale when the environment names no usable one; the library keeps that locale
// object and looks at the environment again at most once per second. The decimal point, when the
// caller asks for the locale's, is that of the calling thread's current locale. Raises
// InvalidArgument for more than 6 fraction digits, OutOfRange for a time the C library cannot break
// down, and what text conversion raises (InvalidLocale, OutOfRange, std::bad_alloc).
#ifndef OX_KEM_OSDEP_ABSTIMETOSTRING_H
#define OX_KEM_OSDEP_ABSTIMETOSTRING_H

#include <stdint.h>

#include "kem/StringBase.h"
#include "logwell/AbsTime.h"

namespace ox {
namespace kem {
namespace osdep {

// Replaces result with the text of time.
//   dateFormat, timeFormat: strftime conversion texts; null means the locale's "%x" / "%X".
//   fractionDigits: 0 to 6. With 0 the seconds are rounded to the nearest (one half to even). With
//     1 to 6 and a non-empty time part, the fraction rounded to that many digits follows every "%S"
//     and "%#S" of the time part; a fraction that rounds up to a full second advances `time` (the
//     caller's value) by one second and shows zeros.
//   timeZone: 0 for UTC, anything else for the process's local time zone.
//   timeFirst: false for "date time", true for "time date" (one space only when both are there).
//   suffix: null or text appended to the time part after a space; dropped when the time part is
//     empty.
//   decimalSeparator: 1 for ".", 2 for ",", anything else for the locale's decimal point.
// NoTime gives empty text. Output longer than 511 bytes gives empty text as well.
void AbsTimeToString(WideString& result, AbsTime& time, const wchar_t* dateFormat,
                     const wchar_t* timeFormat, uint32_t fractionDigits, int32_t timeZone,
                     bool timeFirst, const wchar_t* suffix, int32_t decimalSeparator);

// The fraction of time rounded to `digits` decimal digits (1 to 6), as AbsTimeToString shows it,
// as a number; a fraction that rounds up to a whole second advances time by one second and gives
// 0. Mostly integer arithmetic; raises nothing.
int32_t RoundFraction(AbsTime& time, uint32_t digits);

// The whole second since 1970 that AbsTimeToString shows for time with fractionDigits digits and a
// non-empty time part (the carry of the fraction applied, then the rounding rule of that digit
// count). False, with *seconds untouched, for NoTime, for fractionDigits above 6 and for a time
// whose seconds do not fit a 64-bit count since 1970. Raises nothing.
bool GetDisplayedSecond(const AbsTime& time, uint32_t fractionDigits, int64_t* seconds);

// The whole seconds of the coarse monotonic clock. AbsTimeToString looks at the locale environment
// again when this number has changed; caches of its text expire with it.
int64_t GetTimeTextPeriod();

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
