// The INI reader's line source and byte-order-mark check: see IniLineSource.h.
#include "logwell/config/IniLineSource.h"

#include <string.h>

#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

// With nothing available, the first ReadLine fetches a chunk. The pointers are kept, so input and
// chunk must outlive the source, and chunk needs room for kIniChunkSize bytes.
void InitLineSource(IniLineSource* source, void* input, IniReadChunkFunction readChunk,
                    char* chunk) {
    source->input = input;
    source->readChunk = readChunk;
    source->chunk = chunk;
    source->available = 0;
    source->position = chunk;
    source->previousLineEnd = '\0';
    source->byteTaken = false;
    source->byteStored = false;
    source->lineBreaks = 0;
    source->lineNumber = 0;
    source->lastByte = '\0';
}

// Stores at most maxChars bytes and a NUL, so buffer needs maxChars + 1. When both flags come back
// false after success, the line is not finished and the next call continues it, since the state
// between calls is in the source.
int32_t ReadLine(void* lineSource, char* buffer, int32_t maxChars, bool* endOfInput,
                 bool* endOfLine) {
    IniLineSource* source = static_cast<IniLineSource*>(lineSource);
    *endOfInput = false;
    *endOfLine = false;
    int32_t stored = 0;
    while (!*endOfInput && !*endOfLine && stored < maxChars) {
        if (source->available <= 0) {
            int32_t count = 0;
            int32_t status = source->readChunk(source->input, kIniChunkSize, &count, source->chunk);
            if (status < 0) {
                buffer[stored] = '\0';
                return status;
            }
            source->available = count < 0 ? 0 : count;
            source->position = source->chunk;
        }
        // No bytes after a fetch means the end of the input. Text without a line end is first
        // reported as a line; the next call fetches again, gets nothing again and reports the end.
        if (source->available <= 0) {
            if (source->byteStored) {
                source->lineNumber = source->lineBreaks + 1;
                *endOfLine = true;
                source->byteTaken = false;
                source->byteStored = false;
            } else {
                *endOfInput = true;
            }
            continue;
        }
        char c = *source->position++;
        --source->available;
        // The LF of a CR LF belongs to the line break its CR began.
        const bool secondOfPair = c == '\n' && source->lastByte == '\r';
        const bool lineBreak = c == '\r' || (c == '\n' && !secondOfPair);
        source->lastByte = c;
        // A NUL ends a line too, but is not counted as a line break.
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!source->byteTaken && c != source->previousLineEnd) {
                // The second half of a two-byte line end (CR LF or LF CR).
                source->byteTaken = true;
            } else {
                // The LF of a pair was already counted at its CR. In text starting with CR LF, the
                // CR is passed over and raises lineBreaks to 1, then the LF ends the empty line,
                // which is number 1, not 2.
                source->lineNumber = source->lineBreaks + (secondOfPair ? 0 : 1);
                source->previousLineEnd = c;
                *endOfLine = true;
                source->byteTaken = false;
                source->byteStored = false;
            }
            // Bytes passed over count as well, which keeps later line numbers right.
            source->lineBreaks += lineBreak ? 1 : 0;
            continue;
        }
        buffer[stored++] = c;
        source->byteTaken = true;
        source->byteStored = true;
    }
    buffer[stored] = '\0';
    return IniSuccess;
}

// Once the memory is used up this succeeds with 0 bytes, which ReadLine takes as the end. maxBytes
// must not be negative, as the cast would make it huge.
int32_t ReadMemoryChunk(void* input, int32_t maxBytes, int32_t* bytesRead, char* buffer) {
    IniMemoryInput* memory = static_cast<IniMemoryInput*>(input);
    size_t count = memory->remaining < static_cast<size_t>(maxBytes)
                       ? memory->remaining
                       : static_cast<size_t>(maxBytes);
    memcpy(buffer, memory->data, count);
    memory->data += count;
    memory->remaining -= count;
    *bytesRead = static_cast<int32_t>(count);
    return IniSuccess;
}

// Returns the offset where the text begins or a status, which ReadFromOpenFile tells apart by the
// sign. Each test checks count first, so short input is not read past its end.
int32_t IniTextStart(const unsigned char* b, size_t count) {
    if (count >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) ||
                       (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF))) {
        return IniUnsupportedEncoding;
    }
    if (count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return 3;
    }
    if (count >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        return IniUnsupportedEncoding;
    }
    return 0;
}

}  // namespace logwell
}  // namespace ox
