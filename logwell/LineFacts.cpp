// The Classic rendering of a line's message text: see LineFacts.h.
#include "logwell/LineFacts.h"

#include <stdio.h>
#include <string.h>

#include "logwell/MessageText.h"

namespace ox {
namespace logwell {

namespace {

// Appends text escaped as WriteMessageText escapes it, as far as room allows (its terminator
// lands inside the room and is overwritten by what follows).
size_t AppendEscaped(char* out, size_t capacity, size_t used, const char* text, size_t length) {
    // A full buffer is left as it is, which also keeps the unsigned subtraction below from
    // wrapping.
    if (used >= capacity) {
        return used;
    }
    return used + WriteMessageText(out + used, capacity - used, text, length).length;
}

// Copies bytes unescaped, cut to the room left, and adds no terminator. Needs used <= capacity:
// otherwise the subtraction wraps and the copy overruns. The result keeps to that bound.
size_t AppendRaw(char* out, size_t capacity, size_t used, const char* text, size_t length) {
    // With capacity 10, used 8 and length 5, two bytes are taken.
    const size_t take = capacity - used < length ? capacity - used : length;
    memcpy(out + used, text, take);
    return used + take;
}

}  // namespace

size_t RenderClassicPrefix(const LineFacts& facts, bool tagNames, char* out,
                           size_t capacity) noexcept {
    static const char marks[] = "TDIWEF";
    size_t used = 0;
    // sizeof counts the terminator, so levels 0 to 5 pass: level 2 gives "I ", a higher value no
    // mark.
    if (facts.level < sizeof marks - 1) {
        const char mark[2] = {marks[facts.level], ' '};
        used = AppendRaw(out, capacity, used, mark, 2);
    }
    if (tagNames && facts.tagLength > 0) {
        used = AppendEscaped(out, capacity, used, "[", 1);
        used = AppendEscaped(out, capacity, used, facts.tag, facts.tagLength);
        used = AppendEscaped(out, capacity, used, "] ", 2);
    }
    if (facts.located && facts.fileLength > 0) {
        used = AppendEscaped(out, capacity, used, facts.file, facts.fileLength);
        char number[16];
        // The longest result, ":-2147483648: ", is 14 characters and fits with its terminator.
        const int length = snprintf(number, sizeof number, ":%d: ", static_cast<int>(facts.line));
        used = AppendEscaped(out, capacity, used, number,
                             length > 0 ? static_cast<size_t>(length) : 0);
    }
    return used;
}

// The piece is copied unescaped and the end is not terminated, so callers must go by the returned
// length.
size_t RenderClassicText(const LineFacts& facts, bool tagNames, const char* piece,
                         size_t pieceLength, char* out, size_t capacity) noexcept {
    size_t used = RenderClassicPrefix(facts, tagNames, out, capacity);
    used = AppendRaw(out, capacity, used, piece, pieceLength);
    // The mark comes last, so a piece that fills the buffer leaves no room for it.
    if (facts.continued) {
        used = AppendRaw(out, capacity, used, kContinuationMark, kContinuationMarkLength);
    }
    return used;
}

}  // namespace logwell
}  // namespace ox
