// Library-side operations on logging blocks: making a new block for a factory, clearing a block
// that comes back to its factory, and reading a block's message without trusting the client's
// offset or terminator, and giving a block back to its owner. Callable from any thread on a block
// that no other thread touches at that moment; NewLoggingBlock raises std::bad_alloc, the others
// raise nothing.
#ifndef OX_LOGWELL_LOGGINGBLOCKOPS_H
#define OX_LOGWELL_LOGGINGBLOCKOPS_H

#include <stddef.h>

// The public declarations of LoggingBlock and ILoggingBlockFactory.
#include "logwell/LoggingBlock.h"

namespace ox {
namespace logwell {

// Clears what a client may have set: clientValue1 0, textOffset 0, clientValue2 1, overflow false.
// The timestamp and the text keep the previous message's contents.
void ResetBlock(LoggingBlock* block) noexcept;

// A new block that goes back to `owner`: all bytes zero (so the text is empty), timestamp NoTime,
// then ResetBlock. Free it with delete.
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

}  // namespace logwell
}  // namespace ox

#endif
