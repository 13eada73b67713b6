// BraceField: the options of a parsed `{}` replacement field, shared by the parser
// (BraceFormat.cpp) and the writers of the arguments (BraceWrite.cpp).
#ifndef OX_LOGWELL_BRACEFIELD_H
#define OX_LOGWELL_BRACEFIELD_H

#include <stdint.h>

#include "logwell/ArgumentRecord.h"
#include "logwell/Arguments.h"
#include "logwell/TextSink.h"

namespace ox {
namespace logwell {

enum class Align : uint8_t { kNone, kLeft, kRight, kCenter, kNumeric };
enum class Sign : uint8_t { kNone, kMinus, kPlus, kSpace };

// [[fill]align][sign][#][0][width][.precision][type]
struct BraceField {
    char fill[4] = {' ', 0, 0, 0};
    uint8_t fillSize = 1;
    Align align = Align::kNone;
    Sign sign = Sign::kNone;
    bool signGiven = false;
    bool alt = false;
    bool zero = false;
    bool fillGiven = false;
    int width = 0;
    int precision = -1;
    char type = 0;  // 0 when none is given
};

// How the options treat an argument of each kind.
enum class Category {
    kBool,
    kChar,
    kSigned,
    kUnsigned,
    kFloat,
    kCString,
    kString,
    kPointer,
    kNone
};

inline Category CategoryOf(uint8_t kind) noexcept {
    switch (static_cast<ArgumentKind>(kind)) {
        case ArgumentKind::kBool:
            return Category::kBool;
        case ArgumentKind::kChar:
            return Category::kChar;
        case ArgumentKind::kInt8:
        case ArgumentKind::kInt16:
        case ArgumentKind::kInt32:
        case ArgumentKind::kInt64:
            return Category::kSigned;
        case ArgumentKind::kUInt8:
        case ArgumentKind::kUInt16:
        case ArgumentKind::kUInt32:
        case ArgumentKind::kUInt64:
            return Category::kUnsigned;
        case ArgumentKind::kFloat:
        case ArgumentKind::kDouble:
        case ArgumentKind::kLongDouble:
            return Category::kFloat;
        case ArgumentKind::kCString:
            return Category::kCString;
        case ArgumentKind::kStringView:
            return Category::kString;
        case ArgumentKind::kPointer:
            return Category::kPointer;
        default:
            return Category::kNone;
    }
}

// Writes one argument as the field's options say (the caller has checked that it fits the
// argument's kind); false when it cannot be written.
bool WriteBraceArgument(TextSink& out, const BraceField& field, const Argument& argument) noexcept;

}  // namespace logwell
}  // namespace ox

#endif
