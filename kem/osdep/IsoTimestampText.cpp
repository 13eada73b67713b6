// IsoTimestampText: ISO 8601 local time through localtime_r, its date, time of day and offset made
// once per displayed second; two entries are kept so that lines from both sides of a second
// boundary, which arrive interleaved from several client threads, do not make text over and over.
#include "kem/osdep/IsoTimestampText.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kem/osdep/AbsTimeToString.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr uint32_t kFractionDigits = 6;

// The offset of fields from UTC as "+HH:MM" (with ":SS" when it has seconds), or "Z" where the
// local time is UTC. Returns the length.
size_t OffsetText(const struct tm& fields, char (&out)[12]) {
    const long offset = fields.tm_gmtoff;
    if (offset == 0 && fields.tm_zone != nullptr && strcmp(fields.tm_zone, "UTC") == 0) {
        out[0] = 'Z';
        return 1;
    }
    const long magnitude = offset < 0 ? -offset : offset;
    const long hours = magnitude / 3600;
    const long minutes = magnitude / 60 % 60;
    const long seconds = magnitude % 60;
    const char sign = offset < 0 ? '-' : '+';
    const int length =
        seconds != 0
            ? snprintf(out, sizeof out, "%c%02ld:%02ld:%02ld", sign, hours % 100, minutes, seconds)
            : snprintf(out, sizeof out, "%c%02ld:%02ld", sign, hours % 100, minutes);
    return length > 0 && static_cast<size_t>(length) < sizeof out ? static_cast<size_t>(length) : 0;
}

}  // namespace

IsoTimestampText::IsoTimestampText() : entries_(), newest_(0) {}

bool IsoTimestampText::Make(int64_t second, Entry& entry) noexcept {
    const time_t whole = static_cast<time_t>(second);
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    if (localtime_r(&whole, &fields) == nullptr) {
        return false;
    }
    // Years 0 to 9999 have four digits; others as many as they need, with their sign.
    const long long year = static_cast<long long>(fields.tm_year) + 1900;
    const int length =
        snprintf(entry.dateTime, sizeof entry.dateTime, "%04lld-%02d-%02dT%02d:%02d:%02d", year,
                 fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof entry.dateTime) {
        return false;
    }
    const size_t offsetLength = OffsetText(fields, entry.offset);
    if (offsetLength == 0) {
        return false;
    }
    entry.dateTimeLength = static_cast<uint8_t>(length);
    entry.offsetLength = static_cast<uint8_t>(offsetLength);
    entry.second = second;
    return true;
}

size_t IsoTimestampText::Format(const AbsTime& t, char* out) noexcept {
    if (t == NoTime) {
        return 0;
    }
    AbsTime shown = t;
    const int32_t micros = RoundFraction(shown, kFractionDigits);
    // The fraction counts upward from the seconds word, before 1970 too.
    if (shown.seconds < INT64_MIN + kUnixEpochOffsetSeconds) {
        return 0;
    }
    const int64_t second = shown.seconds - kUnixEpochOffsetSeconds;
    const int64_t period = GetTimeTextPeriod();

    const Entry* found = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.valid && entry.second == second && entry.period == period) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) {
        const uint32_t slot = 1 - newest_;
        Entry& entry = entries_[slot];
        entry.valid = false;
        if (!Make(second, entry)) {
            return 0;
        }
        entry.period = period;
        entry.valid = true;
        newest_ = slot;
        found = &entry;
    }

    char* at = out;
    memcpy(at, found->dateTime, found->dateTimeLength);
    at += found->dateTimeLength;
    *at++ = '.';
    int32_t value = micros;
    for (uint32_t i = kFractionDigits; i > 0; --i) {
        at[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += kFractionDigits;
    memcpy(at, found->offset, found->offsetLength);
    at += found->offsetLength;
    return static_cast<size_t>(at - out);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
