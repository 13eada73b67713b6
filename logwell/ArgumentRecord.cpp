// Reading a record's arguments: see ArgumentRecord.h.
#include "logwell/ArgumentRecord.h"

#include <string.h>

namespace ox {
namespace logwell {

// Decodes a packed record lazily, in one forward pass. Get asks Reach for the argument's start,
// and Reach walks from the last known offset, checking each extent against the record's length
// before storing where the next argument begins. Get then reads the value at that offset, so
// arguments may be fetched in any order and more than once. The offsets, ended_ and damaged_ carry
// over between calls, and Complete uses them to judge the record as a whole.
ArgumentRecord::ArgumentRecord(const uint8_t* kinds, uint32_t count, const uint8_t* bytes,
                               size_t length) noexcept
    : kinds_(kinds), count_(count), bytes_(bytes), length_(length) {
    offsets_[0] = 0;
    // The length limit also bounds offsets_: with at least one byte per argument, reached_ cannot
    // run past the array, however large count is.
    damaged_ = length > kMaxArgumentBytes || (count > 0 && kinds == nullptr) ||
               (length > 0 && bytes == nullptr);
}

// Arguments located earlier skip the loop, so they are still found after damage or a cut further
// on.
ArgumentRecord::Result ArgumentRecord::Reach(uint32_t index) noexcept {
    while (reached_ <= index) {
        // Tested before ended_, because a cut string whose length is wrong sets both flags and
        // must count as damage.
        if (damaged_) {
            return Result::kDamaged;
        }
        if (ended_) {
            return Result::kCut;
        }
        const uint8_t kind = kinds_[reached_];
        const size_t start = offsets_[reached_];
        size_t end = start + ArgumentBytes(kind);
        if (ArgumentBytes(kind) == 0 || end > length_) {
            damaged_ = true;
            continue;
        }
        if (IsStringKind(kind)) {
            uint16_t header;
            memcpy(&header, bytes_ + start, sizeof header);
            // The null marker is compared as a whole before any masking, or its bits would be
            // taken for a length and a cut flag.
            if (header == kArgumentNullString) {
                damaged_ = kind != uint8_t(ArgumentKind::kCString);
            } else {
                // A string at offset 4 with length 3 has its header at 4 and 5, its text at 6 to
                // 8, and its end at 9.
                end += header & kArgumentStringLengthMask;
                ended_ = (header & kArgumentStringCut) != 0;
                // A cut string is the record's last argument.
                damaged_ = end > length_ || (ended_ && end != length_);
            }
        }
        if (!damaged_) {
            offsets_[++reached_] = static_cast<uint16_t>(end);
        }
    }
    return Result::kFound;
}

ArgumentRecord::Result ArgumentRecord::Get(uint32_t index, Argument* argument) noexcept {
    // Keeps Reach from reading kinds_ past its end; damaged_ stays as it was.
    if (index >= count_) {
        return Result::kDamaged;
    }
    const Result reached = Reach(index);
    if (reached != Result::kFound) {
        return reached;
    }
    // Arguments follow one another without padding, so a value may be unaligned; wider ones are
    // copied out with memcpy.
    const uint8_t* at = bytes_ + offsets_[index];
    Argument& a = *argument;
    a.kind = kinds_[index];
    a.unsignedValue = 0;
    a.text = nullptr;
    a.length = 0;
    a.cut = false;
    switch (static_cast<ArgumentKind>(a.kind)) {
        case ArgumentKind::kBool:
            if (at[0] > 1) {
                damaged_ = true;
                return Result::kDamaged;
            }
            a.signedValue = at[0];
            break;
        case ArgumentKind::kChar:
        case ArgumentKind::kInt8:
            // The cast extends the sign whatever the platform's plain char is: byte 0xFF gives -1.
            a.signedValue = static_cast<int8_t>(at[0]);
            break;
        case ArgumentKind::kUInt8:
            a.unsignedValue = at[0];
            break;
        case ArgumentKind::kInt16: {
            int16_t value;
            memcpy(&value, at, sizeof value);
            a.signedValue = value;
            break;
        }
        case ArgumentKind::kUInt16: {
            uint16_t value;
            memcpy(&value, at, sizeof value);
            a.unsignedValue = value;
            break;
        }
        case ArgumentKind::kInt32: {
            int32_t value;
            memcpy(&value, at, sizeof value);
            a.signedValue = value;
            break;
        }
        case ArgumentKind::kUInt32: {
            uint32_t value;
            memcpy(&value, at, sizeof value);
            a.unsignedValue = value;
            break;
        }
        case ArgumentKind::kInt64:
            memcpy(&a.signedValue, at, sizeof a.signedValue);
            break;
        case ArgumentKind::kUInt64:
        case ArgumentKind::kPointer:
            memcpy(&a.unsignedValue, at, sizeof a.unsignedValue);
            break;
        case ArgumentKind::kFloat: {
            float value;
            memcpy(&value, at, sizeof value);
            a.doubleValue = value;
            break;
        }
        case ArgumentKind::kDouble:
            memcpy(&a.doubleValue, at, sizeof a.doubleValue);
            break;
        case ArgumentKind::kLongDouble: {
            // The 80 bits of the value; the six bytes of padding stay zero. The processor never
            // makes the encodings whose explicit integer bit disagrees with the exponent
            // (unnormals, pseudo-denormals, pseudo-infinities), so they are damage.
            uint64_t mantissa;
            uint16_t signAndExponent;
            memcpy(&mantissa, at, sizeof mantissa);
            memcpy(&signAndExponent, at + 8, sizeof signAndExponent);
            const bool integerBit = (mantissa >> 63) != 0;
            // The mask drops the sign. 1.0 passes with exponent 0x3FFF and the top mantissa bit
            // set, zero with both clear.
            if (integerBit != ((signAndExponent & 0x7FFF) != 0)) {
                damaged_ = true;
                return Result::kDamaged;
            }
            memset(&a.longDouble, 0, sizeof a.longDouble);
            memcpy(&a.longDouble, at, 10);
            break;
        }
        case ArgumentKind::kCString:
        case ArgumentKind::kStringView: {
            uint16_t header;
            memcpy(&header, at, sizeof header);
            if (header != kArgumentNullString) {
                a.text = reinterpret_cast<const char*>(at + 2);
                a.length = header & kArgumentStringLengthMask;
                a.cut = (header & kArgumentStringCut) != 0;
            }
            break;
        }
        default:
            damaged_ = true;
            return Result::kDamaged;
    }
    return Result::kFound;
}

// Walks the arguments no Get has asked for too, so unprinted ones are still measured.
bool ArgumentRecord::Complete() noexcept {
    if (count_ > 0 && Reach(count_ - 1) == Result::kDamaged) {
        return false;
    }
    // Without a cut, the last end must equal the length: an end of 9 in a 10-byte record fails.
    // With no arguments, only an empty record passes.
    return ended_ || offsets_[reached_] == length_;
}

}  // namespace logwell
}  // namespace ox
