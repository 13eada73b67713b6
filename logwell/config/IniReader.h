// IniReader: loads an INI text into memory as an ordered list of sections, each an ordered list of
// key/value entries, and answers lookups of one key in one section with the value's escape
// sequences decoded. It works on bytes and converts no character set. It is procedural: every
// operation returns a status number (IniStatus), memory comes only from malloc/realloc/free,
// nothing raises and nothing is printed. A reader is used by one thread at a time; separate readers
// are independent.
//
// The parser takes its text from a line source (IniReadLineFunction with a context); ReadLine is
// the line source over an IniLineSource, which takes its bytes from a chunk reader
// (IniReadChunkFunction with a context): ReadChunk over a stdio stream, ReadMemoryChunk over bytes
// in memory. A line hook, when one is set, is told what the parser made of each line, so that a
// tool can explain the lines that were skipped.
#ifndef LOGWELL_CONFIG_INIREADER_H
#define LOGWELL_CONFIG_INIREADER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace ox {
namespace logwell {

enum IniStatus : int32_t {
    IniSuccess = 0,
    IniUnsupportedEncoding = -3,  // the text starts with a UTF-16 or UTF-32 byte-order mark
    IniOutOfMemory = -12,
    IniFileNotFound = -22,  // absent, or not a regular file (FIFO, device, directory)
    IniCannotOpenFile = -5001,
    IniReadFailed = -5002,
};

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
    void* input;                     // the chunk reader's context (a FILE* for ReadChunk)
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

// One fread of up to maxBytes bytes from file (a FILE*). Returns IniReadFailed when the stream's
// error indicator is set after the read, else 0.
int32_t ReadChunk(void* file, int32_t maxBytes, int32_t* bytesRead, char* buffer);

// Bytes in memory, consumed from the front by ReadMemoryChunk.
struct IniMemoryInput {
    const char* data;
    size_t remaining;
};
int32_t ReadMemoryChunk(void* input, int32_t maxBytes, int32_t* bytesRead, char* buffer);

// Where the text starts after a byte-order mark, judged from the first count (at most 4) bytes:
// 3 after a UTF-8 mark, 0 without a mark, IniUnsupportedEncoding for a UTF-16 or UTF-32 mark.
int32_t IniTextStart(const unsigned char* bytes, size_t count);

// The reader's name comparison, used for section headers, key lines and lookups alike: leading
// whitespace is skipped on both sides, bytes are compared through toupper, and when one side ends
// the rest of the other must be whitespace.
bool IniNamesEqual(const char* a, const char* b);

// Sections and entries may be read (for example to list what a file holds); only the reader
// changes them.
struct IniEntry {
    char* name;   // surrounding whitespace removed; never empty
    char* value;  // stored form: trimmed, one pair of enclosing quotes dropped, escapes not decoded
    size_t valueLength;
};

struct IniSection {
    char* name;          // surrounding whitespace removed; never empty
    IniEntry** entries;  // in order of each key's first occurrence
    int32_t entryCount;
};

// What the parser made of one line. The kinds from IniLineNoEquals on are lines that change
// nothing.
enum IniLineKind : int32_t {
    IniLineBlank = 0,           // empty, or whitespace only
    IniLineComment = 1,         // the first byte after leading whitespace is ';'
    IniLineSectionHeader = 2,   // opens a new section or makes an existing one current again
    IniLineEntryAdded = 3,      // a key line that made a new entry
    IniLineEntryReplaced = 4,   // a key line that gave an existing entry a new value
    IniLineNoEquals = 5,        // neither header, comment nor blank, and without '='
    IniLineNoSection = 6,       // a key line before the first section header
    IniLineEmptyKey = 7,        // nothing but whitespace before the '='
    IniLineEmptyValue = 8,      // nothing but whitespace after the '='
    IniLineUnclosedHeader = 9,  // '[' without a ']'
    IniLineEmptyHeader = 10,    // nothing but whitespace between '[' and ']'
};

// One line as the parser saw it. A key line that is ignored for more than one reason reports the
// first of: no section, empty key, empty value.
struct IniLineReport {
    // 1 for the first line. Lines from ReadLine are numbered as an editor numbers them (see
    // IniLineSource); lines from any other source by their count.
    int64_t lineNumber;
    int32_t kind;               // IniLineKind
    const char* text;           // the line without its line end, NUL-terminated (a NUL ends a line)
    size_t length;              // bytes in text
    const IniSection* section;  // the current section after the line, or null before the first
    const IniEntry* entry;      // the entry made or changed (IniLineEntryAdded/Replaced), or null
};

// Called by Parse once for every line, in order, after the line has taken effect. The report and
// everything it points to are valid only during the call: multi-line joining later renames and
// frees entries. The hook must not call the reader.
typedef void (*IniLineHookFunction)(void* context, const IniLineReport* report);

struct IniReader {
    IniSection** sections;  // in order of each name's first header
    int32_t sectionCount;
    IniSection* cachedSection;  // found by the latest successful section lookup, or null
    char* valueBuffer;          // decoded value of the latest lookup; at least 256 bytes
    size_t valueBufferSize;
    IniLineHookFunction lineHook;  // null (the default) for no reports
    void* lineHookContext;

    // A new reader without sections; null when memory runs out.
    static IniReader* Create();

    // Reads and parses the file at path (narrow, NUL-terminated). The file is opened without
    // blocking and close-on-exec; anything but a regular file counts as absent. A UTF-8 byte-order
    // mark is skipped. A failed seek to the start of the text returns the C library's negative
    // result.
    int32_t ReadFromFile(const char* path);

    // Parses size bytes at data exactly as ReadFromFile parses a file's bytes, byte-order mark
    // included.
    int32_t ReadFromMemory(const char* data, size_t size);

    // Looks up key in section. Returns 1 when found, with the decoded value cut to size - 1 bytes
    // and NUL-terminated in buffer; 0 when not found and IniOutOfMemory when memory runs out, both
    // with the empty text in buffer. size is at least 1.
    int32_t GetStringIntoBuffer(const char* section, const char* key, char* buffer, size_t size);

    // Frees every section, entry and the value buffer, then the reader itself.
    void Destroy();

    // Makes every later parse report each line to hook(context, ...); a null hook stops the
    // reports. Reporting changes nothing about what is parsed.
    void SetLineHook(IniLineHookFunction hook, void* context);

    // Discards whatever the reader held, then reads every line from readLine(source, ...) and
    // joins multi-line values. After a failure the sections read so far stay, unjoined.
    int32_t Parse(IniReadLineFunction readLine, void* source);
};

}  // namespace logwell
}  // namespace ox

#endif
