// Making, clearing, reading and giving back logging blocks for the block factory, the writer thread
// and the engine.
#include "logwell/LoggingBlockOps.h"

#include <string.h>

#include <exception>

namespace ox {
namespace logwell {

void ResetBlock(LoggingBlock* block) noexcept {
    block->clientValue1 = 0;
    block->textOffset = 0;
    block->clientValue2 = 1;
    block->overflow = false;
}

LoggingBlock* NewLoggingBlock(ILoggingBlockFactory* owner) {
    // Value-initialised: every field zero, the text empty, so a block whose client writes nothing
    // never exposes stale heap bytes.
    LoggingBlock* block = new EngineBlock();
    block->timestamp = kem::NoTime;
    block->owner = owner;
    ResetBlock(block);
    return block;
}

MessageView GetMessageView(const LoggingBlock& block) noexcept {
    const int32_t offset = block.textOffset;
    if (offset < 0 || static_cast<size_t>(offset) >= kLoggingBlockTextSize) {
        return MessageView{"", 0};
    }
    const char* text = block.text + offset;
    const size_t room = kLoggingBlockTextSize - static_cast<size_t>(offset);
    const void* nul = memchr(text, '\0', room);
    const size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : room;
    return MessageView{text, length};
}

void ReturnToOwner(LoggingBlock* block) noexcept {
    if (block == nullptr || block->owner == nullptr) {
        return;
    }
    try {
        block->owner->ReleaseLoggingBlock(block);
    } catch (const std::exception&) {
        // Nothing more can be done with the block here.
    }
}

}  // namespace logwell
}  // namespace ox
