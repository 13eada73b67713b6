// LoggingBlock carries one trace message from a client to the writer thread; the client writes the
// message in place, so the field layout below is binary interface. ILoggingBlockFactory makes and
// takes back blocks.
//
// A client fills `text` from `textOffset` with NUL-terminated bytes (the message stays inside the
// 516-byte array), sets `timestamp`, and submits the block. A block taken from the engine's cache
// still carries the previous message's time and text. `clientValue1` and `clientValue2` are for the
// client; the engine reads `timestamp`, the text, `overflow` and `owner` only.
#ifndef LOGWELL_LOGGINGBLOCK_H
#define LOGWELL_LOGGINGBLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/AbsTime.h"

namespace ox {
namespace logwell {

class ILoggingBlockFactory;

constexpr size_t kLoggingBlockTextSize = 516;
constexpr size_t kLoggingBlockSize = 568;

class LoggingBlock {
  public:
    virtual ~LoggingBlock() = default;  // slot 0

    int32_t clientValue1;
    int32_t textOffset;  // index in text of the message's first character
    kem::AbsTime timestamp;
    int32_t clientValue2;
    char text[kLoggingBlockTextSize];
    ILoggingBlockFactory* owner;  // where the block goes back to
    bool overflow;                // messages were lost after this one
};

// Slot order: GetLoggingBlock, ReleaseLoggingBlock, then the virtual destructor.
class ILoggingBlockFactory {
  public:
    // An empty block, or null when the memory bound is reached.
    virtual LoggingBlock* GetLoggingBlock() = 0;
    // Takes a block back; null is ignored.
    virtual void ReleaseLoggingBlock(LoggingBlock* block) = 0;
    virtual ~ILoggingBlockFactory() = default;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(LoggingBlock) == kLoggingBlockSize, "binary interface");
static_assert(offsetof(LoggingBlock, clientValue1) == 8, "binary interface");
static_assert(offsetof(LoggingBlock, textOffset) == 12, "binary interface");
static_assert(offsetof(LoggingBlock, timestamp) == 16, "binary interface");
static_assert(offsetof(LoggingBlock, clientValue2) == 32, "binary interface");
static_assert(offsetof(LoggingBlock, text) == 36, "binary interface");
static_assert(offsetof(LoggingBlock, owner) == 552, "binary interface");
static_assert(offsetof(LoggingBlock, overflow) == 560, "binary interface");
#pragma GCC diagnostic pop

}  // namespace logwell
}  // namespace ox

#endif
