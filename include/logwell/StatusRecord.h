// StatusRecord: the caller-owned record in which GetInterface reports the outcome of a request as a
// number (0 success, negative failure; the operating-system codes 7 and 42 are failures too).
// Everything the record owns (descriptions and their buffers, the details list and its entries) is
// on the C heap; the library releases what it finds there and never fills either field.
#ifndef LOGWELL_STATUSRECORD_H
#define LOGWELL_STATUSRECORD_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/WideString.h"

namespace ox {
namespace logwell {

struct StatusDetail {
    alignas(void*) int32_t code;
    kem::WideStringData* description;  // owned, may be null
};

// A contiguous array of entries, [first, last).
struct StatusDetailList {
    StatusDetail* first;
    StatusDetail* last;
};

struct StatusRecord {
    alignas(void*) int32_t code;
    kem::WideStringData* description;  // owned, may be null
    StatusDetailList* details;         // owned, may be null
};

static_assert(offsetof(StatusDetail, code) == 0, "binary interface");
static_assert(offsetof(StatusDetail, description) == 8, "binary interface");
static_assert(sizeof(StatusDetail) == 16, "binary interface");
static_assert(offsetof(StatusDetailList, first) == 0, "binary interface");
static_assert(offsetof(StatusDetailList, last) == 8, "binary interface");
static_assert(offsetof(StatusRecord, code) == 0, "binary interface");
static_assert(offsetof(StatusRecord, description) == 8, "binary interface");
static_assert(offsetof(StatusRecord, details) == 16, "binary interface");
static_assert(sizeof(StatusRecord) == 24, "binary interface");

}  // namespace logwell
}  // namespace ox

#endif
