// IniReader: the INI text reader. Procedural: status numbers, C heap only, nothing raised or
// printed. See IniReader.h for the contract of each operation.
#include "logwell/config/IniReader.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "logwell/config/IniEscapes.h"
#include "logwell/config/IniLineParser.h"
#include "logwell/config/IniMultiLine.h"
#include "logwell/config/IniStorage.h"

namespace ox {
namespace logwell {

namespace {

// Starting size of the parse work buffers and of the reader's value buffer, and the floor below
// which GetStringIntoBuffer never cuts the latter.
constexpr size_t kInitialBufferSize = 256;
constexpr size_t kValueBufferSlack = 1024;

bool IsSpace(char c) {
    // isspace is defined only for unsigned char values and EOF, so a byte above 127 must not
    // arrive as a negative char.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

int ToUpper(char c) {
    return toupper(static_cast<unsigned char>(c));
}

// The work buffers of a parse, all of the same size, so that any part of a line fits in each.
struct WorkBuffers {
    char* line;
    char* sectionName;
    char* key;
    char* value;
    // Raised only once all four buffers have grown, so every buffer holds at least this many
    // bytes.
    size_t size;
};

// Takes one line of the given length (no NUL inside) into the reader: a header makes its section
// current, a key line stores its entry, anything else changes nothing. report->kind and
// report->entry tell what the line was.
int32_t StoreLine(IniReader* reader, WorkBuffers* work, size_t length, IniSection** current,
                  IniLineReport* report) {
    const IniParsedLine parsed = ParseIniLine(work->line, length, *current != nullptr);
    // Set before any return, so that the line hook also learns the kind of a line that stores
    // nothing.
    report->kind = parsed.kind;
    if (parsed.kind == IniLineSectionHeader) {
        memcpy(work->sectionName, parsed.name, parsed.nameLength);
        work->sectionName[parsed.nameLength] = '\0';
        return OpenIniSection(reader, work->sectionName, current);
    }
    if (parsed.kind != IniLineEntryAdded) {
        return IniSuccess;
    }
    memcpy(work->key, parsed.name, parsed.nameLength);
    work->key[parsed.nameLength] = '\0';
    memcpy(work->value, parsed.value, parsed.valueLength);
    work->value[parsed.valueLength] = '\0';
    return StoreIniEntry(*current, work->key, work->value, parsed.valueLength, report);
}

void FreeWorkBuffers(WorkBuffers* work) {
    free(work->line);
    free(work->sectionName);
    free(work->key);
    free(work->value);
}

// Doubles every work buffer; on failure the buffers that were grown stay valid and are freed later.
bool GrowWorkBuffers(WorkBuffers* work) {
    // Parse passes sizes to the line reader as int32_t. Doubling from 256, the last size reached
    // is 2^30; the next call is refused.
    if (work->size > static_cast<size_t>(INT32_MAX) / 2) {
        return false;
    }
    size_t size = work->size * 2;
    char** buffers[] = {&work->line, &work->sectionName, &work->key, &work->value};
    for (char** buffer : buffers) {
        char* grown = static_cast<char*>(realloc(*buffer, size));
        if (grown == nullptr) {
            // A failed realloc leaves its block intact and the pointer unchanged, so
            // FreeWorkBuffers can still free all four.
            return false;
        }
        *buffer = grown;
    }
    work->size = size;
    return true;
}

}  // namespace

// Whitespace counts only inside a name: " Foo " equals "foo", but "a b" differs from "a  b",
// because 'b' meets a space. IniNameHash must ignore exactly the same differences, or the index
// would miss names.
bool IniNamesEqual(const char* a, const char* b) {
    while (IsSpace(*a)) {
        ++a;
    }
    while (IsSpace(*b)) {
        ++b;
    }
    while (*a != '\0' && *b != '\0') {
        if (ToUpper(*a) != ToUpper(*b)) {
            return false;
        }
        ++a;
        ++b;
    }
    // At most one side has bytes left here. If both ended, rest points at a NUL and the names are
    // equal.
    const char* rest = *a != '\0' ? a : b;
    while (IsSpace(*rest)) {
        ++rest;
    }
    return *rest == '\0';
}

size_t IniNameHash(const char* name) {
    while (IsSpace(*name)) {
        ++name;
    }
    const char* end = name + strlen(name);
    // The bound stops the walk at the start for an empty or all-whitespace name.
    while (end > name && IsSpace(end[-1])) {
        --end;
    }
    // FNV-1a over the folded bytes.
    uint64_t hash = 14695981039346656037ull;
    for (; name < end; ++name) {
        hash ^= static_cast<unsigned char>(ToUpper(*name));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

IniReader* IniReader::Create() {
    // Zeroed memory gives an empty section list, a usable name index, no cached section and no
    // line hook.
    IniReader* reader = static_cast<IniReader*>(calloc(1, sizeof(IniReader)));
    if (reader == nullptr) {
        return nullptr;
    }
    reader->valueBuffer = static_cast<char*>(malloc(kInitialBufferSize));
    if (reader->valueBuffer == nullptr) {
        free(reader);
        return nullptr;
    }
    reader->valueBuffer[0] = '\0';
    reader->valueBufferSize = kInitialBufferSize;
    return reader;
}

void IniReader::Destroy() {
    FreeIniSections(this);
    free(valueBuffer);
    free(this);
}

void IniReader::SetLineHook(IniLineHookFunction hook, void* context) {
    lineHook = hook;
    // The context is only passed back to the hook and never freed here, so it must outlive the
    // parses that report to it.
    lineHookContext = context;
}

int32_t IniReader::ParseChunks(IniReadChunkFunction readChunk, void* input) {
    char* chunk = static_cast<char*>(malloc(kIniChunkSize));
    if (chunk == nullptr) {
        return IniOutOfMemory;
    }
    IniLineSource source;
    InitLineSource(&source, input, readChunk, chunk);
    // Parse gets the address of the number, not its value, because ReadLine updates it with each
    // line.
    int32_t status = Parse(ReadLine, &source, &source.lineNumber);
    free(chunk);
    return status;
}

int32_t IniReader::ReadFromMemory(const char* data, size_t size) {
    int32_t start = IniTextStart(reinterpret_cast<const unsigned char*>(data), size < 4 ? size : 4);
    // An unsupported mark returns before Parse runs, so the reader keeps the sections it held.
    if (start < 0) {
        return start;
    }
    // With a UTF-8 mark, 10 bytes give a start of 3 and 7 bytes to parse.
    IniMemoryInput input = {data + start, size - static_cast<size_t>(start)};
    return ParseChunks(ReadMemoryChunk, &input);
}

int32_t IniReader::Parse(IniReadLineFunction readLine, void* source, const int64_t* lineNumbers) {
    // Comes before the allocations, so a parse that fails at once still leaves no old sections
    // behind.
    FreeIniSections(this);

    WorkBuffers work = {static_cast<char*>(malloc(kInitialBufferSize)),
                        static_cast<char*>(malloc(kInitialBufferSize)),
                        static_cast<char*>(malloc(kInitialBufferSize)),
                        static_cast<char*>(malloc(kInitialBufferSize)), kInitialBufferSize};
    if (work.line == nullptr || work.sectionName == nullptr || work.key == nullptr ||
        work.value == nullptr) {
        FreeWorkBuffers(&work);
        return IniOutOfMemory;
    }

    IniSection* current = nullptr;
    int64_t lineCount = 0;
    int32_t status = IniSuccess;
    for (;;) {
        bool endOfInput = false;
        bool endOfLine = false;
        status = readLine(source, work.line, static_cast<int32_t>(work.size - 1), &endOfInput,
                          &endOfLine);
        if (status < 0) {
            break;
        }
        size_t length = strlen(work.line);
        // Neither flag: the line filled the buffer and goes on. Grow and read on behind it.
        while (!endOfInput && !endOfLine) {
            size_t oldSize = work.size;
            if (!GrowWorkBuffers(&work)) {
                status = IniOutOfMemory;
                break;
            }
            // The tail starts on the old NUL and overwrites it. Growing from 256 to 512, 255 bytes
            // are already stored, the tail starts at index 255 and takes up to 256 more, and the
            // last byte is left for the new NUL.
            char* tail = work.line + (oldSize - 1);
            status = readLine(source, tail, static_cast<int32_t>(work.size - oldSize), &endOfInput,
                              &endOfLine);
            if (status < 0) {
                break;
            }
            length = (oldSize - 1) + strlen(tail);
        }
        // The breaks above leave only the inner loop; this test carries their failure out of the
        // outer one.
        if (status < 0) {
            break;
        }
        // Tested before the end of input is acted on, so a line that arrives with both flags set
        // is still stored.
        if (endOfLine) {
            ++lineCount;
            IniLineReport report = {lineNumbers != nullptr ? *lineNumbers : lineCount,
                                    IniLineBlank,
                                    work.line,
                                    length,
                                    nullptr,
                                    nullptr};
            status = StoreLine(this, &work, length, &current, &report);
            if (status < 0) {
                break;
            }
            if (lineHook != nullptr) {
                // Filled in only now, since a header line has just changed the current section.
                report.section = current;
                lineHook(lineHookContext, &report);
            }
            continue;
        }
        break;  // end of input, nothing pending
    }
    FreeWorkBuffers(&work);
    if (status < 0) {
        return status;
    }
    // Joining waits until every line is stored, because a run is found among neighbouring entries
    // and its pieces are renamed and freed.
    return JoinMultiLineValues(this);
}

int32_t IniReader::GetStringIntoBuffer(const char* section, const char* key, char* buffer,
                                       size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (section == nullptr || key == nullptr) {
        return 0;
    }
    IniSection* found = nullptr;
    // Repeated lookups in one section skip the section search. A failed search leaves the cached
    // section as it was.
    if (cachedSection != nullptr && IniNamesEqual(cachedSection->name, section)) {
        found = cachedSection;
    } else {
        found = FindIniSection(this, section);
        if (found == nullptr) {
            return 0;
        }
        cachedSection = found;
    }
    IniEntry* entry = FindIniEntry(found, key);
    if (entry == nullptr) {
        return 0;
    }

    // Sized by the stored value, so decoding must not yield more than valueLength bytes.
    char* decoded = static_cast<char*>(malloc(entry->valueLength + 1));
    if (decoded == nullptr) {
        return IniOutOfMemory;
    }
    size_t length = DecodeIniEscapes(entry->value, entry->valueLength, decoded);
    decoded[length] = '\0';

    // The value buffer follows the need: grown when too small, cut back when it exceeds the need
    // by more than 1024 bytes, never below 256 bytes.
    size_t need = length + 1;
    // A 2000-byte value grows the buffer to 2001 bytes. A following 9-byte value needs 10, and as
    // 2001 exceeds 1034 the buffer is cut to 256. At 256 bytes, that same need changes nothing.
    if (valueBufferSize < need || valueBufferSize > need + kValueBufferSlack) {
        size_t newSize = need > kInitialBufferSize ? need : kInitialBufferSize;
        char* resized = static_cast<char*>(realloc(valueBuffer, newSize));
        if (resized == nullptr) {
            free(decoded);
            return IniOutOfMemory;
        }
        valueBuffer = resized;
        valueBufferSize = newSize;
    }
    memcpy(valueBuffer, decoded, need);
    free(decoded);

    // size is at least 1 here, so the subtraction cannot wrap. A 10-byte value with size 4 yields
    // 3 bytes and a NUL, and the result is still 1.
    size_t copied = length < size - 1 ? length : size - 1;
    memcpy(buffer, valueBuffer, copied);
    buffer[copied] = '\0';
    return 1;
}

}  // namespace logwell
}  // namespace ox
