// IniReader: the INI text reader. Procedural: status numbers, C heap only, nothing raised or
// printed. See IniReader.h for the contract of each operation.
#include "logwell/config/IniReader.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace logwell {

using kem::osdep::RetryOnEintr;

namespace {

constexpr size_t kInitialBufferSize = 256;
constexpr size_t kValueBufferSlack = 1024;

bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

int ToUpper(char c) {
    return toupper(static_cast<unsigned char>(c));
}

}  // namespace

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
    const char* rest = *a != '\0' ? a : b;
    while (IsSpace(*rest)) {
        ++rest;
    }
    return *rest == '\0';
}

namespace {

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

void FreeEntry(IniEntry* entry) {
    free(entry->name);
    free(entry->value);
    free(entry);
}

void FreeSection(IniSection* section) {
    for (int32_t i = 0; i < section->entryCount; ++i) {
        FreeEntry(section->entries[i]);
    }
    free(section->entries);
    free(section->name);
    free(section);
}

void FreeSections(IniReader* reader) {
    for (int32_t i = 0; i < reader->sectionCount; ++i) {
        FreeSection(reader->sections[i]);
    }
    free(reader->sections);
    reader->sections = nullptr;
    reader->sectionCount = 0;
    reader->cachedSection = nullptr;
}

IniSection* FindSection(const IniReader* reader, const char* name) {
    for (int32_t i = 0; i < reader->sectionCount; ++i) {
        if (IniNamesEqual(reader->sections[i]->name, name)) {
            return reader->sections[i];
        }
    }
    return nullptr;
}

IniEntry* FindEntry(const IniSection* section, const char* name) {
    for (int32_t i = 0; i < section->entryCount; ++i) {
        if (IniNamesEqual(section->entries[i]->name, name)) {
            return section->entries[i];
        }
    }
    return nullptr;
}

// Grows a list of pointers by exactly one slot. False when memory or the 32-bit count runs out.
template <typename T>
bool AppendPointer(T*** list, int32_t* count, T* item) {
    if (*count == INT32_MAX) {
        return false;
    }
    T** grown = static_cast<T**>(realloc(*list, (static_cast<size_t>(*count) + 1) * sizeof(T*)));
    if (grown == nullptr) {
        return false;
    }
    grown[*count] = item;
    *list = grown;
    ++*count;
    return true;
}

int32_t OpenSection(IniReader* reader, const char* name, IniSection** current) {
    IniSection* section = FindSection(reader, name);
    if (section == nullptr) {
        section = static_cast<IniSection*>(calloc(1, sizeof(IniSection)));
        if (section == nullptr) {
            return IniOutOfMemory;
        }
        section->name = CopyText(name, strlen(name));
        if (section->name == nullptr ||
            !AppendPointer(&reader->sections, &reader->sectionCount, section)) {
            free(section->name);
            free(section);
            return IniOutOfMemory;
        }
    }
    *current = section;
    return IniSuccess;
}

// Stores the value under key and tells which entry took it and whether it was there before.
int32_t StoreEntry(IniSection* section, const char* key, const char* value, size_t valueLength,
                   IniLineReport* report) {
    char* storedValue = CopyText(value, valueLength);
    if (storedValue == nullptr) {
        return IniOutOfMemory;
    }
    IniEntry* entry = FindEntry(section, key);
    if (entry != nullptr) {
        // A repeated key keeps its place and first spelling and takes the new value.
        free(entry->value);
        entry->value = storedValue;
        entry->valueLength = valueLength;
        report->kind = IniLineEntryReplaced;
        report->entry = entry;
        return IniSuccess;
    }
    entry = static_cast<IniEntry*>(malloc(sizeof(IniEntry)));
    char* name = CopyText(key, strlen(key));
    if (entry == nullptr || name == nullptr) {
        free(entry);
        free(name);
        free(storedValue);
        return IniOutOfMemory;
    }
    entry->name = name;
    entry->value = storedValue;
    entry->valueLength = valueLength;
    if (!AppendPointer(&section->entries, &section->entryCount, entry)) {
        FreeEntry(entry);
        return IniOutOfMemory;
    }
    report->kind = IniLineEntryAdded;
    report->entry = entry;
    return IniSuccess;
}

// The work buffers of a parse, all of the same size, so that any part of a line fits in each.
struct WorkBuffers {
    char* line;
    char* sectionName;
    char* key;
    char* value;
    size_t size;
};

// Parses one line of the given length (no NUL inside). Malformed lines are skipped; report->kind
// and report->entry tell what the line was.
int32_t ParseLine(IniReader* reader, WorkBuffers* work, size_t length, IniSection** current,
                  IniLineReport* report) {
    const char* p = work->line;
    const char* end = work->line + length;
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    if (p == end) {
        report->kind = IniLineBlank;
        return IniSuccess;
    }
    if (*p == ';') {
        report->kind = IniLineComment;
        return IniSuccess;
    }
    if (*p == '[') {
        ++p;
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
        if (close == nullptr) {
            report->kind = IniLineUnclosedHeader;
            return IniSuccess;
        }
        while (close > p && IsSpace(close[-1])) {
            --close;
        }
        if (close == p) {
            report->kind = IniLineEmptyHeader;
            return IniSuccess;
        }
        size_t nameLength = static_cast<size_t>(close - p);
        memcpy(work->sectionName, p, nameLength);
        work->sectionName[nameLength] = '\0';
        report->kind = IniLineSectionHeader;
        return OpenSection(reader, work->sectionName, current);
    }

    const char* equals = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (equals == nullptr) {
        report->kind = IniLineNoEquals;
        return IniSuccess;
    }
    const char* keyEnd = equals;
    while (keyEnd > p && IsSpace(keyEnd[-1])) {
        --keyEnd;
    }
    const char* value = equals + 1;
    while (value < end && IsSpace(*value)) {
        ++value;
    }
    const char* valueEnd = end;
    while (valueEnd > value && IsSpace(valueEnd[-1])) {
        --valueEnd;
    }
    if (*current == nullptr || keyEnd == p || valueEnd == value) {
        report->kind = *current == nullptr ? IniLineNoSection
                       : keyEnd == p       ? IniLineEmptyKey
                                           : IniLineEmptyValue;
        return IniSuccess;
    }
    // One pair of enclosing double quotes is dropped; a lone quote stays.
    if (valueEnd - value >= 2 && *value == '"' && valueEnd[-1] == '"') {
        ++value;
        --valueEnd;
    }
    size_t keyLength = static_cast<size_t>(keyEnd - p);
    memcpy(work->key, p, keyLength);
    work->key[keyLength] = '\0';
    size_t valueLength = static_cast<size_t>(valueEnd - value);
    memcpy(work->value, value, valueLength);
    work->value[valueLength] = '\0';
    return StoreEntry(*current, work->key, work->value, valueLength, report);
}

// A piece of a multi-line value is named "<base> Line<digits>", the digits after the first " Line"
// forming a number that fits in a signed 64-bit integer.
bool IsPiece(const char* name, int64_t* number, size_t* baseLength) {
    const char* marker = strstr(name, " Line");
    if (marker == nullptr) {
        return false;
    }
    const char* digit = marker + 5;
    if (*digit == '\0') {
        return false;
    }
    int64_t value = 0;
    for (; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            return false;
        }
        int d = *digit - '0';
        if (value > (INT64_MAX - d) / 10) {
            return false;
        }
        value = value * 10 + d;
    }
    *number = value;
    *baseLength = static_cast<size_t>(marker - name);
    return true;
}

bool IsFollowingPiece(const IniEntry* entry) {
    int64_t number;
    size_t baseLength;
    return IsPiece(entry->name, &number, &baseLength) && number != 1;
}

// Replaces the run [first, last) of section's entries by its first entry, renamed to the base name
// and holding the run's values joined. Nothing changes when memory runs out.
int32_t JoinRun(IniSection* section, int32_t first, int32_t last, size_t baseLength) {
    size_t total = 0;
    for (int32_t i = first; i < last; ++i) {
        size_t length = section->entries[i]->valueLength;
        if (length > SIZE_MAX - 1 - total) {
            return IniOutOfMemory;
        }
        total += length;
    }
    IniEntry* head = section->entries[first];
    char* name = CopyText(head->name, baseLength);
    char* value = static_cast<char*>(malloc(total + 1));
    if (name == nullptr || value == nullptr) {
        free(name);
        free(value);
        return IniOutOfMemory;
    }
    size_t offset = 0;
    for (int32_t i = first; i < last; ++i) {
        memcpy(value + offset, section->entries[i]->value, section->entries[i]->valueLength);
        offset += section->entries[i]->valueLength;
    }
    value[total] = '\0';
    free(head->name);
    free(head->value);
    head->name = name;
    head->value = value;
    head->valueLength = total;
    for (int32_t i = first + 1; i < last; ++i) {
        FreeEntry(section->entries[i]);
    }
    int32_t removed = last - first - 1;
    memmove(section->entries + first + 1, section->entries + last,
            static_cast<size_t>(section->entryCount - last) * sizeof(IniEntry*));
    section->entryCount -= removed;
    return IniSuccess;
}

// A run starts at a piece numbered 1 and takes in the directly following pieces not numbered 1.
int32_t JoinMultiLineValues(IniReader* reader) {
    for (int32_t s = 0; s < reader->sectionCount; ++s) {
        IniSection* section = reader->sections[s];
        for (int32_t i = 0; i < section->entryCount; ++i) {
            int64_t number;
            size_t baseLength;
            if (!IsPiece(section->entries[i]->name, &number, &baseLength) || number != 1) {
                continue;
            }
            int32_t last = i + 1;
            while (last < section->entryCount && IsFollowingPiece(section->entries[last])) {
                ++last;
            }
            int32_t status = JoinRun(section, i, last, baseLength);
            if (status != IniSuccess) {
                return status;
            }
        }
    }
    return IniSuccess;
}

void FreeWorkBuffers(WorkBuffers* work) {
    free(work->line);
    free(work->sectionName);
    free(work->key);
    free(work->value);
}

// Doubles every work buffer; on failure the buffers that were grown stay valid and are freed later.
bool GrowWorkBuffers(WorkBuffers* work) {
    if (work->size > static_cast<size_t>(INT32_MAX) / 2) {
        return false;
    }
    size_t size = work->size * 2;
    char** buffers[] = {&work->line, &work->sectionName, &work->key, &work->value};
    for (char** buffer : buffers) {
        char* grown = static_cast<char*>(realloc(*buffer, size));
        if (grown == nullptr) {
            return false;
        }
        *buffer = grown;
    }
    work->size = size;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The decoded form of a stored value; never longer than it. Returns the decoded length.
size_t DecodeEscapes(const char* value, size_t length, char* out) {
    size_t written = 0;
    bool escape = false;
    for (size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (!escape) {
            if (c == '\\') {
                escape = true;
            } else {
                out[written++] = c;
            }
            continue;
        }
        escape = false;
        switch (c) {
            case 'n':
                out[written++] = '\n';
                break;
            case 't':
                out[written++] = '\t';
                break;
            case 'x': {
                // Two hexadecimal digits make one byte. Without them the backslash is dropped and
                // the 'x' and what follows are ordinary bytes, as after any unknown escape.
                int high = i + 1 < length ? HexDigit(value[i + 1]) : -1;
                int low = i + 2 < length ? HexDigit(value[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    out[written++] = static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    out[written++] = 'x';
                }
                break;
            }
            default:
                out[written++] = c;  // the backslash itself, a quote, or any other byte
                break;
        }
    }
    return written;
}

int32_t ParseWithLineSource(IniReader* reader, IniReadChunkFunction readChunk, void* input) {
    char* chunk = static_cast<char*>(malloc(kIniChunkSize));
    if (chunk == nullptr) {
        return IniOutOfMemory;
    }
    IniLineSource source;
    InitLineSource(&source, input, readChunk, chunk);
    int32_t status = reader->Parse(ReadLine, &source);
    free(chunk);
    return status;
}

}  // namespace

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
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!source->byteTaken && c != source->previousLineEnd) {
                // The second half of a two-byte line end (CR LF or LF CR).
                source->byteTaken = true;
            } else {
                source->lineNumber = source->lineBreaks + (secondOfPair ? 0 : 1);
                source->previousLineEnd = c;
                *endOfLine = true;
                source->byteTaken = false;
                source->byteStored = false;
            }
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

int32_t ReadChunk(void* input, int32_t maxBytes, int32_t* bytesRead, char* buffer) {
    FILE* file = static_cast<FILE*>(input);
    size_t count;
    for (;;) {
        errno = 0;
        count = fread(buffer, 1, static_cast<size_t>(maxBytes), file);
        if (!ferror(file)) {
            break;
        }
        if (errno != EINTR) {
            *bytesRead = static_cast<int32_t>(count);
            return IniReadFailed;
        }
        clearerr(file);
        if (count > 0) {
            break;
        }
    }
    *bytesRead = static_cast<int32_t>(count);
    return IniSuccess;
}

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

IniReader* IniReader::Create() {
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
    FreeSections(this);
    free(valueBuffer);
    free(this);
}

void IniReader::SetLineHook(IniLineHookFunction hook, void* context) {
    lineHook = hook;
    lineHookContext = context;
}

int32_t IniReader::ReadFromFile(const char* path) {
    // Without O_NONBLOCK a FIFO would block the open; anything but a regular file is then refused
    // by the fstat below, so a FIFO, a device or a directory reads as an absent file.
    int fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        struct stat info;
        int result = RetryOnEintr([&] { return stat(path, &info); });
        return result != 0 ? IniFileNotFound : IniCannotOpenFile;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return IniFileNotFound;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        return error == ENOMEM ? IniOutOfMemory : IniCannotOpenFile;
    }

    int32_t status = IniSuccess;
    unsigned char head[4];
    int32_t headCount = 0;
    status = ReadChunk(file, 4, &headCount, reinterpret_cast<char*>(head));
    if (status == IniSuccess) {
        int32_t start = IniTextStart(head, static_cast<size_t>(headCount));
        if (start < 0) {
            status = start;
        } else {
            int seek = fseek(file, start, SEEK_SET);
            status = seek < 0 ? seek : ParseWithLineSource(this, ReadChunk, file);
        }
    }
    fclose(file);
    return status;
}

int32_t IniReader::ReadFromMemory(const char* data, size_t size) {
    int32_t start = IniTextStart(reinterpret_cast<const unsigned char*>(data), size < 4 ? size : 4);
    if (start < 0) {
        return start;
    }
    IniMemoryInput input = {data + start, size - static_cast<size_t>(start)};
    return ParseWithLineSource(this, ReadMemoryChunk, &input);
}

int32_t IniReader::Parse(IniReadLineFunction readLine, void* source) {
    FreeSections(this);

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
    int64_t lineNumber = 0;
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
            char* tail = work.line + (oldSize - 1);
            status = readLine(source, tail, static_cast<int32_t>(work.size - oldSize), &endOfInput,
                              &endOfLine);
            if (status < 0) {
                break;
            }
            length = (oldSize - 1) + strlen(tail);
        }
        if (status < 0) {
            break;
        }
        if (endOfLine) {
            IniLineReport report = {++lineNumber, IniLineBlank, work.line,
                                    length,       nullptr,      nullptr};
            status = ParseLine(this, &work, length, &current, &report);
            if (status < 0) {
                break;
            }
            if (lineHook != nullptr) {
                if (readLine == ReadLine) {
                    report.lineNumber = static_cast<IniLineSource*>(source)->lineNumber;
                }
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
    if (cachedSection != nullptr && IniNamesEqual(cachedSection->name, section)) {
        found = cachedSection;
    } else {
        found = FindSection(this, section);
        if (found == nullptr) {
            return 0;
        }
        cachedSection = found;
    }
    IniEntry* entry = FindEntry(found, key);
    if (entry == nullptr) {
        return 0;
    }

    char* decoded = static_cast<char*>(malloc(entry->valueLength + 1));
    if (decoded == nullptr) {
        return IniOutOfMemory;
    }
    size_t length = DecodeEscapes(entry->value, entry->valueLength, decoded);
    decoded[length] = '\0';

    // The value buffer follows the need: grown when too small, cut back when it exceeds the need
    // by more than 1024 bytes, never below 256 bytes.
    size_t need = length + 1;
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

    size_t copied = length < size - 1 ? length : size - 1;
    memcpy(buffer, valueBuffer, copied);
    buffer[copied] = '\0';
    return 1;
}

}  // namespace logwell
}  // namespace ox
