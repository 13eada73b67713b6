// The engine's record interface: each operation is the engine's own (see RecordView.h).
#include "logwell/RecordView.h"

#include "logwell/LogwellImpl.h"
#include "logwell/SiteTable.h"

namespace ox {
namespace logwell {

void RecordView::AddRef() {
    engine_->AddRef();
}

void RecordView::Release() {
    // The engine (and this view) may be gone when the call returns.
    engine_->Release();
}

uint32_t RecordView::GetFeatures() {
    return kFeatureRecords | kFeatureArguments | kFeatureFlush;
}

LoggingBlock* RecordView::GetLoggingBlock() {
    return engine_->GetLoggingBlock();
}

void RecordView::MarkLoggingOverflow() {
    engine_->MarkLoggingOverflow();
}

uint32_t RecordView::RegisterSite(const LogSite* site) {
    SiteTable* table = SiteTable::Process();
    return table != nullptr ? table->Register(site) : 0;
}

void RecordView::SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags, uint32_t length) {
    engine_->SubmitRecord(block, site, flags, length);
}

int32_t RecordView::Flush(uint32_t timeoutMs) {
    return engine_->Flush(timeoutMs);
}

void RecordView::GetCounters(LogwellCounters* counters) {
    engine_->GetCounters(counters);
}

}  // namespace logwell
}  // namespace ox
