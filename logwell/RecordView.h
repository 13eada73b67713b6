// RecordView: the engine as ILogwell3 (request 3000). An object and a table of its own inside the
// engine, so that the table of ILogwell and ILogwell2 stays as clients compiled it; every operation
// is the engine's, and AddRef and Release count on the engine's own count (the last Release
// destroys the engine and this view with it). Any thread may call; nothing raises.
#ifndef OX_LOGWELL_RECORDVIEW_H
#define OX_LOGWELL_RECORDVIEW_H

#include "logwell/ILogwell3.h"

namespace ox {
namespace logwell {

class LogwellImpl;

class RecordView final : public ILogwell3 {
  public:
    explicit RecordView(LogwellImpl* engine) : engine_(engine) {}
    // After the interface's operations, as every implementation has it; the view is destroyed
    // only as a part of its engine.
    virtual ~RecordView() = default;
    RecordView(const RecordView&) = delete;
    RecordView& operator=(const RecordView&) = delete;

    void AddRef() override;
    void Release() override;
    uint32_t GetFeatures() override;
    LoggingBlock* GetLoggingBlock() override;
    void MarkLoggingOverflow() override;
    uint32_t RegisterSite(const LogSite* site) override;
    void SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags, uint32_t length) override;
    int32_t Flush(uint32_t timeoutMs) override;
    void GetCounters(LogwellCounters* counters) override;

  private:
    LogwellImpl* engine_;
};

}  // namespace logwell
}  // namespace ox

#endif
