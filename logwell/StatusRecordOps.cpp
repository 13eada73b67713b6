// Operations on status records: see StatusRecordOps.h.
#include "logwell/StatusRecordOps.h"

#include <stdlib.h>

namespace ox {
namespace logwell {

namespace {

// A description is a string record on the C heap whose buffer is on the C heap too.
void ReleaseDescription(kem::WideStringData*& description) noexcept {
    if (description != nullptr) {
        ::free(description->begin);
        ::free(description);
        description = nullptr;
    }
}

}  // namespace

void ClearDetails(StatusRecord* status) noexcept {
    StatusDetailList* list = status->details;
    if (list == nullptr) {
        return;
    }
    if (list->first != nullptr) {
        for (StatusDetail* entry = list->first; entry < list->last; ++entry) {
            ReleaseDescription(entry->description);
        }
    }
    ::free(list->first);
    ::free(list);
    status->details = nullptr;
}

void SetCode(StatusRecord* status, int32_t code) noexcept {
    status->code = code;
    ReleaseDescription(status->description);
}

void SetSuccess(StatusRecord* status) noexcept {
    ClearDetails(status);
    SetCode(status, 0);
}

LocalStatusRecord::~LocalStatusRecord() {
    ClearDetails(this);
    ReleaseDescription(description);
}

}  // namespace logwell
}  // namespace ox
