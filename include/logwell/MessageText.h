// MessageText: how a message becomes the text of one log line. A line feed, carriage return or NUL
// inside a message is written as the two characters \n, \r or \0, so that no message can forge a
// line of its own (a backslash is written as it is). A text longer than its room is cut before the
// first character or escape that does not fit, never inside a UTF-8 sequence or between the two
// characters of an escape; bytes that do not form UTF-8 (text in another encoding, a stray
// continuation byte) count as characters of their own and are copied as they are.
//
// WriteMessageText copies a text into a block; FitMessageTextInPlace treats text that a formatter
// has already written into the block, so that formatted messages are written once. Both need only
// the C library and never allocate.
#ifndef LOGWELL_MESSAGETEXT_H
#define LOGWELL_MESSAGETEXT_H

#include <stddef.h>
#include <string.h>

#include "logwell/LoggingBlock.h"

namespace ox {
namespace logwell {

// Longest message, in bytes, that a block holds (the text array less its terminator).
constexpr size_t kMaxMessageBytes = kLoggingBlockTextSize - 1;

// What WriteMessageText or FitMessageTextInPlace did.
struct MessageFit {
    size_t length;  // bytes written before the terminating NUL
    bool cut;       // some of the text (or, with inputCut, text beyond it) is not in the result
};

namespace message_text_detail {

// The second character of the escape of c, or 0 when c is written as it is.
inline char EscapeOf(unsigned char c) noexcept {
    return c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\0' ? '0' : 0;
}

// Bytes of the character that starts at text[0], given `left` bytes from there on. A byte that does
// not start a well-formed UTF-8 sequence counts as a character of its own. 0 means that a sequence
// runs past the end of input that was itself cut there: its remaining bytes are gone, so it is
// dropped.
inline size_t CharacterLength(const unsigned char* text, size_t left, bool inputCut) noexcept {
    const unsigned char lead = text[0];
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= left) {
            return inputCut ? 0 : 1;
        }
        if ((text[i] & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// How much of text goes into `room` bytes once escaped.
struct Span {
    size_t read;     // input bytes taken
    size_t written;  // output bytes they become
};

inline Span Measure(const unsigned char* in, size_t length, size_t room, bool inputCut) noexcept {
    Span span = {0, 0};
    while (span.read < length) {
        const unsigned char c = in[span.read];
        size_t input = 1;
        size_t output = 1;
        if (EscapeOf(c) != 0) {
            output = 2;
        } else if (c >= 0xC2) {
            input = output = CharacterLength(in + span.read, length - span.read, inputCut);
            if (input == 0) {
                break;
            }
        }
        if (room - span.written < output) {
            break;
        }
        span.read += input;
        span.written += output;
    }
    return span;
}

}  // namespace message_text_detail

// What WriteMessagePiece did.
struct MessagePiece {
    size_t read;    // bytes of the text taken
    size_t length;  // bytes written before the terminating NUL
};

// Writes as much of length bytes of text into out (capacity bytes, at least 1) as fits, escaped,
// and terminates it; the piece ends before the first character or escape that does not fit. With
// inputCut, a UTF-8 sequence broken off at the end of text is left out (read stops before it).
// A message longer than one block goes out as consecutive pieces, each taken from where the
// previous one stopped. out and text must not overlap.
inline MessagePiece WriteMessagePiece(char* out, size_t capacity, const char* text, size_t length,
                                      bool inputCut = false) noexcept {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    const message_text_detail::Span span =
        message_text_detail::Measure(in, length, capacity - 1, inputCut);
    if (span.written == span.read) {
        memcpy(out, text, span.read);
    } else {
        size_t written = 0;
        for (size_t read = 0; read < span.read; ++read) {
            const char escape = message_text_detail::EscapeOf(in[read]);
            if (escape != 0) {
                out[written++] = '\\';
                out[written++] = escape;
            } else {
                out[written++] = text[read];
            }
        }
    }
    out[span.written] = '\0';
    return MessagePiece{span.read, span.written};
}

// Writes length bytes of text into out (capacity bytes) as one line, always terminated when
// capacity is at least 1. inputCut says that text is itself the beginning of a longer text (a cut
// formatter result), so that a UTF-8 sequence broken off at its end is dropped rather than copied
// in part. out and text must not overlap.
inline MessageFit WriteMessageText(char* out, size_t capacity, const char* text, size_t length,
                                   bool inputCut = false) noexcept {
    if (capacity == 0) {
        return MessageFit{0, length > 0 || inputCut};
    }
    const MessagePiece piece = WriteMessagePiece(out, capacity, text, length, inputCut);
    return MessageFit{piece.length, piece.read < length || inputCut};
}

// Makes the length bytes at the start of buffer (capacity bytes, length < capacity) the same line
// that WriteMessageText would write from a copy of them: escapes are widened in place, from the
// end backwards, so that no byte is read after it has been overwritten.
inline MessageFit FitMessageTextInPlace(char* buffer, size_t capacity, size_t length,
                                        bool inputCut) noexcept {
    if (capacity == 0) {
        return MessageFit{0, length > 0 || inputCut};
    }
    if (length >= capacity) {
        length = capacity - 1;
        inputCut = true;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(buffer);
    const message_text_detail::Span span =
        message_text_detail::Measure(in, length, capacity - 1, inputCut);
    size_t read = span.read;
    size_t written = span.written;
    // Every escape widens by one byte; once the escapes before `read` are all placed, the bytes in
    // front are already where they belong.
    while (written > read) {
        const char c = buffer[--read];
        const char escape = message_text_detail::EscapeOf(static_cast<unsigned char>(c));
        if (escape != 0) {
            buffer[--written] = escape;
            buffer[--written] = '\\';
        } else {
            buffer[--written] = c;
        }
    }
    buffer[span.written] = '\0';
    return MessageFit{span.written, span.read < length || inputCut};
}

}  // namespace logwell
}  // namespace ox

#endif
