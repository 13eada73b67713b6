// IniReader: loads an INI text into memory as an ordered list of sections, each an ordered list of
// key/value entries, and answers lookups of one key in one section with the value's escape
// sequences decoded. It works on bytes and converts no character set. It is procedural: every
// operation returns a status number (IniStatus), memory comes only from malloc/realloc/free,
// nothing raises and nothing is printed. A reader is used by one thread at a time; separate readers
// are independent.
//
// The pieces, each in a file of its own: the line source (IniLineSource.h) cuts bytes into lines,
// the line parser (IniLineParser.h) tells what a line is, the storage (IniStorage.h) keeps sections
// and entries, multi-line joining (IniMultiLine.h) runs after the last line, and escape decoding
// (IniEscapes.h) at each lookup. A line hook, when one is set, is told what the parser made of each
// line, so that a tool can explain the lines that were skipped.
#ifndef LOGWELL_CONFIG_INIREADER_H
#define LOGWELL_CONFIG_INIREADER_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/config/IniLineSource.h"
#include "logwell/config/IniNameIndex.h"

namespace ox {
namespace kem {
namespace osdep {
class ReadOnlyFile;
}  // namespace osdep
}  // namespace kem

namespace logwell {

enum IniStatus : int32_t {
    IniSuccess = 0,
    IniUnsupportedEncoding = -3,  // the text starts with a UTF-16 or UTF-32 byte-order mark
    IniOutOfMemory = -12,
    IniFileNotFound = -22,  // absent, or not a regular file (FIFO, device, directory)
    IniCannotOpenFile = -5001,
    IniReadFailed = -5002,
};

// The reader's name comparison, used for section headers, key lines and lookups alike: leading
// whitespace is skipped on both sides, bytes are compared through toupper, and when one side ends
// the rest of the other must be whitespace.
bool IniNamesEqual(const char* a, const char* b);
// A hash of a name under those rules: names that IniNamesEqual finds equal hash equal (the bytes
// between the surrounding whitespace, through toupper).
size_t IniNameHash(const char* name);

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
    IniNameIndex entryIndex;  // the entries by name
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
    // 1 for the first line. Numbered as the line source numbers them (an IniLineSource as an
    // editor does), or by their count when Parse was given no line numbers.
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
    IniNameIndex sectionIndex;  // the sections by name
    IniSection* cachedSection;  // found by the latest successful section lookup, or null
    char* valueBuffer;          // decoded value of the latest lookup; at least 256 bytes
    size_t valueBufferSize;
    IniLineHookFunction lineHook;  // null (the default) for no reports
    void* lineHookContext;

    // A new reader without sections; null when memory runs out.
    static IniReader* Create();

    // Reads and parses the file at path (narrow, NUL-terminated; links followed) through a
    // kem::osdep::ReadOnlyFile: anything but a regular file counts as absent (IniFileNotFound), a
    // file that cannot be opened gives IniCannotOpenFile.
    int32_t ReadFromFile(const char* path);

    // Parses an open file from its current position (its start, after ReadOnlyFile::Open). A UTF-8
    // byte-order mark is skipped. The file stays open.
    int32_t ReadFromOpenFile(kem::osdep::ReadOnlyFile& file);

    // Parses size bytes at data exactly as ReadFromFile parses a file's bytes, byte-order mark
    // included.
    int32_t ReadFromMemory(const char* data, size_t size);

    // Parses through an IniLineSource over readChunk(input, ...), exactly as Parse with ReadLine
    // and the source's line numbers.
    int32_t ParseChunks(IniReadChunkFunction readChunk, void* input);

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
    // joins multi-line values. After a failure the sections read so far stay, unjoined. Reports
    // number each line with *lineNumbers as it stands after the line was read (for an
    // IniLineSource, &source.lineNumber), or by their count when lineNumbers is null.
    int32_t Parse(IniReadLineFunction readLine, void* source, const int64_t* lineNumbers);
};

// Owns a reader made with IniReader::Create (or null) and destroys it on every way out.
class IniReaderHolder {
  public:
    explicit IniReaderHolder(IniReader* reader) : reader_(reader) {}
    ~IniReaderHolder() {
        if (reader_ != nullptr) {
            reader_->Destroy();
        }
    }
    IniReaderHolder(const IniReaderHolder&) = delete;
    IniReaderHolder& operator=(const IniReaderHolder&) = delete;
    IniReader* Get() const { return reader_; }

  private:
    IniReader* reader_;
};

}  // namespace logwell
}  // namespace ox

#endif
