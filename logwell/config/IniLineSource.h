// IniLineSource: the INI reader's line source. It cuts bytes into lines (LF, CR, CR LF, LF CR and
// NUL each end one) and numbers them for reports as an editor does; the bytes come from a chunk
// reader (IniReadChunkFunction with a context), such as ReadMemoryChunk over bytes in memory. It
// also tells where a text starts after its byte-order mark. Procedural like the reader: status
// numbers, nothing raised; one thread at a time per source.
#ifndef LOGWELL_CONFIG_INILINESOURCE_H
#define LOGWELL_CONFIG_INILINESOURCE_H

#include <stddef.h>
#include <stdint.h>

namespace ox {
namespace logwell {

// Bytes are read in chunks of this size.
constexpr int32_t kIniChunkSize = 2084;

// Reads up to maxBytes bytes from input into buffer and stores the count in *bytesRead (0 at the
// end of the input). Returns 0 or a negative IniStatus.
typedef int32_t (*IniReadChunkFunction)(void* input, int32_t maxBytes, int32_t* bytesRead,
                                        char* buffer);

// Reads the next line, or the continuation of a line longer than maxChars, into buffer (room for
// maxChars + 1 bytes; the stored bytes are NUL-terminated). Sets *endOfLine when the line is
// complete, *endOfInput when the input ended with no byte pending; with neither set the buffer was
// filled and the line goes on. Returns 0 or a negative IniStatus.
typedef int32_t (*IniReadLineFunction)(void* source, char* buffer, int32_t maxChars,
                                       bool* endOfInput, bool* endOfLine);

// The state of the line source. The line-end flags live here, so a line continued across calls of
// ReadLine loses no byte and a last line without a line end is still delivered.
struct IniLineSource {
    void* input;                     // the chunk reader's context
    IniReadChunkFunction readChunk;  // where bytes come from
    char* chunk;                     // kIniChunkSize bytes from malloc, owned by whoever set it up
    int32_t available;               // unconsumed bytes in chunk
    char* position;                  // next unconsumed byte
    char previousLineEnd;            // CR, LF or NUL: the byte that ended the previous line
    bool byteTaken;   // a byte was taken (stored or discarded) since the previous line end
    bool byteStored;  // a byte of the line in progress was stored
    // Numbering for reports only, as an editor counts lines: LF, CR LF and a lone CR each end one
    // (a NUL does not). It differs from the count of delivered lines where the reader takes a line
    // end for the second half of a pair, as at the very start of the text.
    int64_t lineBreaks;  // line ends taken so far
    int64_t lineNumber;  // number of the line delivered last
    char lastByte;       // the byte taken last; NUL before the first
};

// Prepares source to read through readChunk from input, with nothing available and no line end
// seen. chunk must hold kIniChunkSize bytes.
void InitLineSource(IniLineSource* source, void* input, IniReadChunkFunction readChunk,
                    char* chunk);

// The line source over an IniLineSource (source is an IniLineSource*).
int32_t ReadLine(void* source, char* buffer, int32_t maxChars, bool* endOfInput, bool* endOfLine);

// Bytes in memory, consumed from the front by ReadMemoryChunk.
struct IniMemoryInput {
    const char* data;
    size_t remaining;
};
int32_t ReadMemoryChunk(void* input, int32_t maxBytes, int32_t* bytesRead, char* buffer);

// Where the text starts after a byte-order mark, judged from the first count (at most 4) bytes:
// 3 after a UTF-8 mark, 0 without a mark, IniUnsupportedEncoding for a UTF-16 or UTF-32 mark.
int32_t IniTextStart(const unsigned char* bytes, size_t count);

}  // namespace logwell
}  // namespace ox

#endif
