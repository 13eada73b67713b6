// IniReader's file input: the file opened through kem::osdep::ReadOnlyFile and handed to the line
// source in chunks. Kept apart from the parser so that the parser builds without the OS layer.
#include "kem/osdep/ReadOnlyFile.h"
#include "logwell/config/IniReader.h"

namespace ox {
namespace logwell {

using kem::osdep::ReadOnlyFile;

namespace {

// Bytes already taken from the file (those after a byte-order mark in its first bytes) go out
// first, then the file's own.
struct FileInput {
    ReadOnlyFile* file;
    IniMemoryInput pending;
};

int32_t ReadFileChunk(void* context, int32_t maxBytes, int32_t* bytesRead, char* buffer) {
    FileInput* input = static_cast<FileInput*>(context);
    if (input->pending.remaining > 0) {
        return ReadMemoryChunk(&input->pending, maxBytes, bytesRead, buffer);
    }
    *bytesRead = 0;
    int64_t count = input->file->Read(buffer, static_cast<size_t>(maxBytes));
    if (count < 0) {
        return IniReadFailed;
    }
    *bytesRead = static_cast<int32_t>(count);
    return IniSuccess;
}

}  // namespace

int32_t IniReader::ReadFromFile(const char* path) {
    ReadOnlyFile file;
    switch (file.Open(path, true)) {
        case ReadOnlyFile::Opened:
            return ReadFromOpenFile(file);
        case ReadOnlyFile::NotOpened:
            return IniCannotOpenFile;
        case ReadOnlyFile::Absent:
        case ReadOnlyFile::NotRegular:
        case ReadOnlyFile::SymbolicLink:
            break;
    }
    return IniFileNotFound;
}

int32_t IniReader::ReadFromOpenFile(ReadOnlyFile& file) {
    // Up to four bytes decide about a byte-order mark; a short read is not the end of the file.
    unsigned char head[4];
    size_t headCount = 0;
    while (headCount < sizeof head) {
        int64_t count = file.Read(head + headCount, sizeof head - headCount);
        if (count < 0) {
            return IniReadFailed;
        }
        if (count == 0) {
            break;
        }
        headCount += static_cast<size_t>(count);
    }
    int32_t start = IniTextStart(head, headCount);
    if (start < 0) {
        return start;
    }
    FileInput input = {
        &file,
        {reinterpret_cast<const char*>(head) + start, headCount - static_cast<size_t>(start)}};
    return ParseChunks(ReadFileChunk, &input);
}

}  // namespace logwell
}  // namespace ox
