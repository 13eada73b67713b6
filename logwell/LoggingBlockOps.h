// Library-side operations on logging blocks: making a new block for a factory, clearing a block
// that comes back to its factory, and reading a block's message without trusting the client's
// offset or terminator, and giving a block back to its owner. The blocks the library makes carry,
// after the client's fields, what the engine notes when one is submitted (EngineBlock). Callable
// from any thread on a block that no other thread touches at that moment; NewLoggingBlock raises
// std::bad_alloc, the others raise nothing.
#ifndef OX_LOGWELL_LOGGINGBLOCKOPS_H
#define OX_LOGWELL_LOGGINGBLOCKOPS_H

#include <stddef.h>

// The public declarations of LoggingBlock and ILoggingBlockFactory.
#include "logwell/LoggingBlock.h"

namespace ox {
namespace logwell {

class EngineBlock;

// How a block of the library's own was submitted.
enum class BlockKind : uint8_t {
    kRaw,     // SubmitLoggingBlock: the text from textOffset, as the client wrote it
    kRecord,  // SubmitRecord: length bytes from text[0], of the site's record
};

// What the engine notes with a block when it is submitted; the client never sees it.
struct RecordInfo {
    uint32_t site = 0;     // site index (kRecord)
    uint32_t flags = 0;    // ILogwell3's kRecord* flags (kRecord)
    uint32_t length = 0;   // bytes of the record (kRecord)
    int32_t threadId = 0;  // kernel thread id of the submitting thread
    uint64_t stamp = 0;    // the moment of submission (logwell/SubmitClock.h)
    BlockKind kind = BlockKind::kRaw;
    EngineBlock* next = nullptr;  // the next record of a message the writer holds together
};

// A block made by NewLoggingBlock: the client's block with the engine's notes behind it.
class EngineBlock final : public LoggingBlock {
  public:
    RecordInfo record;
};

// Clears what a client may have set: clientValue1 0, textOffset 0, clientValue2 1, overflow false.
// The timestamp and the text keep the previous message's contents.
void ResetBlock(LoggingBlock* block) noexcept;

// A new block (an EngineBlock) that goes back to `owner`: all bytes zero (so the text is empty),
// timestamp NoTime, then ResetBlock. Free it with delete.
LoggingBlock* NewLoggingBlock(ILoggingBlockFactory* owner);

// Gives a block back to the factory that made it, through its `owner`; what the factory raises is
// swallowed (it keeps its own count straight). A block without an owner is left alone: nothing
// tells who made it or how to free it, and handing it to some other factory could free memory
// that factory never allocated.
void ReturnToOwner(LoggingBlock* block) noexcept;

// The message of a block as a pointer into its text and a length: the bytes from textOffset up to
// the first NUL, never beyond the text array. An offset outside the array gives an empty message;
// a text without a NUL ends at the end of the array.
struct MessageView {
    const char* text;
    size_t length;
};
MessageView GetMessageView(const LoggingBlock& block) noexcept;

// The block as one that NewLoggingBlock made for factory, or null when its owner is another.
inline EngineBlock* AsEngineBlock(LoggingBlock* block, const ILoggingBlockFactory* factory) {
    return block != nullptr && block->owner == factory && factory != nullptr
               ? static_cast<EngineBlock*>(block)
               : nullptr;
}

}  // namespace logwell
}  // namespace ox

#endif
