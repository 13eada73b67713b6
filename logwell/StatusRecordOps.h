// The library's operations on StatusRecord: setting a code, emptying a record, a record the library
// makes for its own use, and the test of the chaining rule (an operation handed a record whose code
// is already negative does nothing; one that fails stores -1 through SetCode; one that succeeds
// leaves the record alone). Everything a record owns is on the C heap and is released with free,
// so a record filled by a caller can be emptied here. A record is used by one thread at a time;
// nothing here raises.
#ifndef OX_LOGWELL_STATUSRECORDOPS_H
#define OX_LOGWELL_STATUSRECORDOPS_H

#include <stdint.h>

// The public declarations of StatusRecord and StatusDetail.
#include "logwell/StatusRecord.h"

namespace ox {
namespace logwell {

// Releases the details list (each entry's description, the entry array, the list) and sets
// details to null; a record without details is left as it is.
void ClearDetails(StatusRecord* status) noexcept;
// Stores code, then releases the description (the string's buffer and its record) and sets it to
// null. The details stay.
void SetCode(StatusRecord* status, int32_t code) noexcept;
// ClearDetails, code 0, then the description released as by SetCode.
void SetSuccess(StatusRecord* status) noexcept;

// Whether an earlier operation of the chain has failed: inside the library a failure is stored as
// -1. (GetInterface also reports the operating-system codes 7 and 42 to its caller; they never
// travel along the chain.)
inline bool Failed(const StatusRecord* status) noexcept {
    return status->code < 0;
}

// A status record that the library makes for its own use: code 0, no description, no details;
// whatever it owns at the end of its scope is released. It is a StatusRecord, so &record is what
// the operations of the chain take.
class LocalStatusRecord : public StatusRecord {
  public:
    LocalStatusRecord() noexcept : StatusRecord{0, nullptr, nullptr} {}
    ~LocalStatusRecord();
    LocalStatusRecord(const LocalStatusRecord&) = delete;
    LocalStatusRecord& operator=(const LocalStatusRecord&) = delete;
};

}  // namespace logwell
}  // namespace ox

#endif
