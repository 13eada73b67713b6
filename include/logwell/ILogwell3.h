// ILogwell3: the engine's record interface, handed out by GetInterface for request 3000. It is a
// view of the same engine as requests 0 and 2000 (the same reference count, the same pipeline),
// but an object and a table of its own, so that the tables of ILogwell and ILogwell2 stay exactly
// as clients compiled them. A program built against an older engine never asks for it; a program
// that asks an older engine gets null with kStatusUnknownRequest and keeps to ILogwell2.
//
// What it adds to ILogwell2: call sites registered once (level, tag, source location, format and
// argument kinds), records that name their site, so that the writer knows each line's level, tag,
// location and thread and can format the arguments itself; messages longer than one block, kept
// together; a flush on request; and the engine's counts of what it could not log.
//
// Slot order (binary interface): AddRef, Release, GetFeatures, GetLoggingBlock,
// MarkLoggingOverflow, RegisterSite, SubmitRecord, Flush, GetCounters, then the implementation's
// virtual destructor. Every operation may be called from any thread while the caller holds a
// reference; none throws.
#ifndef LOGWELL_ILOGWELL3_H
#define LOGWELL_ILOGWELL3_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/IRefCounted.h"
#include "logwell/LoggingBlock.h"

namespace ox {
namespace logwell {

constexpr int32_t kRequestLogwell3 = 3000;  // ILogwell3, a view of the engine of requests 0, 2000

// How a site's records carry their message.
constexpr uint8_t kSiteText = 0;    // message text, formatted by the client (format is unused)
constexpr uint8_t kSiteBraces = 1;  // `{}` format; records may carry encoded arguments
constexpr uint8_t kSitePrintf = 2;  // printf format; records may carry encoded arguments

// The level of a site: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 fatal, or none.
constexpr uint8_t kSiteNoLevel = 0xFF;

// One call site, registered once per process with RegisterSite. The engine copies everything the
// pointers reach, so none of it needs to outlive the call (a library that registered sites may be
// unloaded while its records are queued). Binary interface.
struct LogSite {
    uint32_t size;                 // sizeof(LogSite) as the client compiled it
    uint8_t level;                 // see above
    uint8_t syntax;                // kSiteText, kSiteBraces or kSitePrintf
    uint16_t argumentCount;        // entries of argumentKinds
    int32_t line;                  // source line, 0 when unknown
    uint32_t reserved;             // 0
    const char* format;            // NUL-terminated format, or null for kSiteText
    const char* tag;               // NUL-terminated tag, or null
    const char* file;              // NUL-terminated source file as __FILE__ gives it, or null
    const uint8_t* argumentKinds;  // argumentCount kinds (logwell/Arguments.h), or null
};

static_assert(sizeof(LogSite) == 48, "binary interface");
static_assert(offsetof(LogSite, size) == 0, "binary interface");
static_assert(offsetof(LogSite, level) == 4, "binary interface");
static_assert(offsetof(LogSite, syntax) == 5, "binary interface");
static_assert(offsetof(LogSite, argumentCount) == 6, "binary interface");
static_assert(offsetof(LogSite, line) == 8, "binary interface");
static_assert(offsetof(LogSite, reserved) == 12, "binary interface");
static_assert(offsetof(LogSite, format) == 16, "binary interface");
static_assert(offsetof(LogSite, tag) == 24, "binary interface");
static_assert(offsetof(LogSite, file) == 32, "binary interface");
static_assert(offsetof(LogSite, argumentKinds) == 40, "binary interface");

// RegisterSite's result: the site's index in its low 31 bits (0 when it could not be registered),
// and this bit when the engine formats argument records of the site itself.
constexpr uint32_t kSiteFormatsArguments = 1u << 31;
constexpr uint32_t kSiteIndexMask = kSiteFormatsArguments - 1;

// SubmitRecord's flags.
constexpr uint32_t kRecordArguments = 1u << 0;  // the bytes are the site's encoded arguments
constexpr uint32_t kRecordLocate = 1u << 1;     // the line names the site's file and line
constexpr uint32_t kRecordContinued = 1u << 2;  // this thread's next record continues the message
constexpr uint32_t kRecordUrgent = 1u << 3;     // written at once, without waiting for more

// GetFeatures' bits.
constexpr uint32_t kFeatureRecords = 1u << 0;    // RegisterSite and SubmitRecord
constexpr uint32_t kFeatureArguments = 1u << 1;  // the engine formats argument records
constexpr uint32_t kFeatureFlush = 1u << 2;      // Flush

// Flush's results.
constexpr int32_t kFlushWritten = 0;    // every line the calling thread submitted is in the file
constexpr int32_t kFlushTimedOut = 1;   // the time ran out first; the lines are still queued
constexpr int32_t kFlushNoWriter = -1;  // the engine has no writer: nothing will be written

// What the engine could not log. The caller sets size to sizeof(LogwellCounters) as it compiled
// it; the engine fills as much as both know of. Binary interface.
struct LogwellCounters {
    uint32_t size;
    uint32_t reserved;
    uint64_t droppedMessages;           // dropped for lack of a block since the engine started
    uint64_t droppedSinceOverflowLine;  // of those, not yet followed by an overflow line
    uint64_t lostLines;                 // lines the log file could not take since the start
};

static_assert(sizeof(LogwellCounters) == 32, "binary interface");
static_assert(offsetof(LogwellCounters, droppedMessages) == 8, "binary interface");
static_assert(offsetof(LogwellCounters, droppedSinceOverflowLine) == 16, "binary interface");
static_assert(offsetof(LogwellCounters, lostLines) == 24, "binary interface");

class ILogwell3 : public kem::RefCountedInterface<ILogwell3> {
  public:
    // kFeature* bits of what this engine does.
    virtual uint32_t GetFeatures() = 0;  // slot 2
    // As ILogwell::GetLoggingBlock: an empty block, or null at the memory bound.
    virtual LoggingBlock* GetLoggingBlock() = 0;  // slot 3
    // As ILogwell2::MarkLoggingOverflow: a message was dropped.
    virtual void MarkLoggingOverflow() = 0;  // slot 4
    // Registers a call site for the rest of the process; see kSiteFormatsArguments for the
    // result. The same site registered twice may get two indices; both stay valid.
    virtual uint32_t RegisterSite(const LogSite* site) = 0;  // slot 5
    // Hands a block obtained from GetLoggingBlock to the writer, as one record of site (an index
    // from RegisterSite, or 0 for a message without level, tag or location). Its `length` bytes
    // from text[0] are message text, or with kRecordArguments the arguments encoded for the site
    // (logwell/Arguments.h); textOffset and timestamp are not read: the engine stamps the record
    // with the moment of submission. The client must not touch the block afterwards.
    virtual void SubmitRecord(LoggingBlock* block, uint32_t site, uint32_t flags,
                              uint32_t length) = 0;  // slot 6
    // Waits until every line the calling thread submitted before the call (through any of the
    // engine's interfaces) is in the file, for at most timeoutMs; kFlush* result.
    virtual int32_t Flush(uint32_t timeoutMs) = 0;  // slot 7
    // Fills *counters as far as counters->size allows.
    virtual void GetCounters(LogwellCounters* counters) = 0;  // slot 8

  protected:
    ~ILogwell3() = default;
};

}  // namespace logwell
}  // namespace ox

#endif
