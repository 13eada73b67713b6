// ArgumentRecord: reads the arguments of one record (logwell/Arguments.h) by index, for the
// writer's formatter. It trusts nothing in the bytes: a kind it does not know, a length that runs
// past the record, a null where no C string may be, or bytes left over are a damaged record,
// never a read past `length`. Nothing here allocates; one reader serves one thread.
#ifndef OX_LOGWELL_ARGUMENTRECORD_H
#define OX_LOGWELL_ARGUMENTRECORD_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/Arguments.h"

namespace ox {
namespace logwell {

// One decoded argument.
struct Argument {
    uint8_t kind;  // an ArgumentKind
    union {
        int64_t signedValue;     // kBool (0 or 1), kChar and the signed integers
        uint64_t unsignedValue;  // the unsigned integers and kPointer
        double doubleValue;      // kFloat (exactly the float's value) and kDouble
        long double longDouble;  // kLongDouble
    };
    const char* text;  // strings: their bytes (null for a null C string)
    size_t length;
    bool cut;  // a string that was cut: the record ends with it
};

class ArgumentRecord {
  public:
    // The kinds and the record stay the caller's and must outlive the reader.
    ArgumentRecord(const uint8_t* kinds, uint32_t count, const uint8_t* bytes,
                   size_t length) noexcept;

    enum class Result {
        kFound,    // *argument holds it
        kCut,      // the record ended with a cut string before this argument
        kDamaged,  // the bytes do not decode (or index is not below count)
    };
    Result Get(uint32_t index, Argument* argument) noexcept;

    // True when the record holds exactly the site's arguments, or ends with a cut string.
    bool Complete() noexcept;

  private:
    // Finds where argument `index` starts, decoding the ones before it once.
    Result Reach(uint32_t index) noexcept;

    const uint8_t* kinds_;
    uint32_t count_;
    const uint8_t* bytes_;
    size_t length_;
    // Offsets of the arguments found so far; every argument takes at least one byte, so a record
    // holds at most kMaxArgumentBytes of them.
    uint16_t offsets_[kMaxArgumentBytes + 1];
    uint32_t reached_ = 0;  // offsets_[0 .. reached_] are known
    bool ended_ = false;    // argument reached_ - 1 was a cut string
    bool damaged_ = false;
};

}  // namespace logwell
}  // namespace ox

#endif
