// ILogwell and ILogwell2: the engine's interface. GetInterface hands out one engine object for
// request 0 (ILogwell) and request 2000 (ILogwell2); both are the same pointer and the same table.
//
// Slot order (binary interface): AddRef, Release, SubmitLoggingBlock, GetLoggingBlock,
// GetLogTagNames, GetLogDirectory, MarkLoggingOverflow, Reserved, then the implementation's virtual
// destructor. ILogwell declares the operations up to GetLogDirectory; ILogwell2 adds
// MarkLoggingOverflow and Reserved. Every operation may be called from any thread while the caller
// holds a reference; none throws.
#ifndef LOGWELL_ILOGWELL_H
#define LOGWELL_ILOGWELL_H

#include "logwell/IRefCounted.h"
#include "logwell/LoggingBlock.h"
#include "logwell/WideString.h"

namespace ox {
namespace logwell {

class ILogwell : public kem::RefCountedInterface<ILogwell> {
  public:
    // Hands a block obtained from GetLoggingBlock and filled by the client to the writer. The
    // client must not touch the block afterwards.
    virtual void SubmitLoggingBlock(LoggingBlock* block) = 0;
    // An empty block, or null when the engine's memory bound is reached (drop the message and call
    // MarkLoggingOverflow).
    virtual LoggingBlock* GetLoggingBlock() = 0;
    // The configured value of "TraceLog_LogTagNames".
    virtual bool GetLogTagNames() = 0;
    // Replaces the contents of the caller's string with the trace log directory. A byte of the
    // path that the current locale cannot convert arrives as kem::kEscapedByteBase + byte
    // (WideString.h).
    virtual void GetLogDirectory(kem::WideStringData* out) = 0;

  protected:
    ~ILogwell() = default;
};

class ILogwell2 : public ILogwell {
  public:
    // Records that messages were dropped: an overflow line follows the newest queued message.
    virtual void MarkLoggingOverflow() = 0;
    // Does nothing.
    virtual void Reserved() = 0;

  protected:
    ~ILogwell2() = default;
};

}  // namespace logwell
}  // namespace ox

#endif
