// TraceLogFile: the shared trace log, its rotation to a ".bak" backup and its lost-write count. Any
// thread may call; each operation takes `lock` (recursive) itself, and the cross-process named
// mutex, held through TraceLogFileLock, always comes first. File problems end in the lost-write
// count; only support-layer failures (memory, text conversion, the named mutex) are raised.
//
// The log is shared by every process of one executable, possibly of several users, so it is opened
// without following a symbolic link in its last component and only when it is a regular file, and
// rotation copies from the log's own descriptor into a backup that is itself never reached through
// a link.
#include "logwell/TraceLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/RetryOnEintr.h"
#include "kem/osdep/path.h"
#include "logwell/BackupNames.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

namespace {

using kem::NarrowString;
using kem::WideString;
using kem::osdep::CriticalSectionLock;
using kem::osdep::RetryOnEintr;

// Fifty-one equals signs.
constexpr char kSeparator[] = "===================================================";
static_assert(sizeof(kSeparator) == 52, "the separator is 51 characters");

constexpr int32_t kMaxLostWrites = INT32_MAX;

WideString MutexName() {
    WideString name = kem::osdep::GetExeName();
    name += L"_logwell";
    return name;
}

// Size up to which a log whose copy to the backup fails is kept.
int64_t TwiceLimit(int64_t maxSize) {
    if (maxSize > INT64_MAX / 2) {
        return INT64_MAX;
    }
    if (maxSize < INT64_MIN / 2) {
        return INT64_MIN;
    }
    return maxSize * 2;
}

// False when path is missing or is another entry (also a link) than the open file described by
// `opened`. Copying and truncating the log keeps its entry. A path that cannot be examined for
// another reason counts as unchanged, since opening it would fail as well.
bool PathNamesFile(const char* path, const struct stat& opened) {
    struct stat named;
    if (RetryOnEintr([&] { return lstat(path, &named); }) != 0) {
        return errno != ENOENT && errno != ENOTDIR;
    }
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int64_t AddSaturated(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b) {
        return INT64_MAX;
    }
    return a + b;
}

// Writes the bytes of "%s | %s\n" without a format.
struct MessageLine {
    const char* time;
    size_t timeLength;
    const char* message;
    size_t messageLength;
};

int64_t WriteMessageParts(FILE* stream, void* context) {
    const MessageLine& line = *static_cast<const MessageLine*>(context);
    const size_t total = line.timeLength + 3 + line.messageLength + 1;
    // A line of the usual size goes into the stream with one call.
    char buffer[1280];
    if (total <= sizeof(buffer)) {
        char* out = buffer;
        memcpy(out, line.time, line.timeLength);
        out += line.timeLength;
        memcpy(out, " | ", 3);
        out += 3;
        memcpy(out, line.message, line.messageLength);
        out += line.messageLength;
        *out = '\n';
        return fwrite_unlocked(buffer, 1, total, stream) == total ? static_cast<int64_t>(total)
                                                                  : -1;
    }
    if (fwrite_unlocked(line.time, 1, line.timeLength, stream) != line.timeLength ||
        fwrite_unlocked(" | ", 1, 3, stream) != 3 ||
        fwrite_unlocked(line.message, 1, line.messageLength, stream) != line.messageLength ||
        putc_unlocked('\n', stream) == EOF) {
        return -1;
    }
    return static_cast<int64_t>(total);
}

struct FormattedLine {
    const char* format;
    va_list* arguments;
};

int64_t WriteFormatted(FILE* stream, void* context) {
    const FormattedLine& line = *static_cast<const FormattedLine*>(context);
    // Every attempt formats from its own copy, so a retry sees the arguments unconsumed.
    va_list copy;
    va_copy(copy, *line.arguments);
    const int n = vfprintf(stream, line.format, copy);
    va_end(copy);
    return n;
}

}  // namespace

TraceLogFile::TraceLogFile() : fileMutex(MutexName()) {}

TraceLogFile::~TraceLogFile() {
    try {
        TraceLogFileLock hold(*this);
        Close(true);
        return;
    } catch (...) {
        // The named mutex could not be taken, or the footer could not be made: Close has closed
        // the stream in the second case; in the first, close it without the cross-process lock.
    }
    try {
        Close(true);
    } catch (...) {
    }
}

void TraceLogFile::GetLogDirectory(WideString& out) {
    WideString path = kem::osdep::JoinPath(kem::osdep::GetPublicAppDataDir(), L"tracelogs");
    try {
        // Without a trailing separator only the directories above "tracelogs" are created; they
        // get search bits so that every user can reach the logs.
        kem::osdep::CreateDirectories(path, 0777);
    } catch (const std::exception&) {
        // A directory that cannot be made shows later as a log that cannot be opened.
    }
    out.Swap(path);
}

void TraceLogFile::BuildPaths(StatusRecord& status) {
    if (Failed(&status)) {
        return;
    }
    WideString directory;
    GetLogDirectory(directory);
    WideString base;
    try {
        base = kem::osdep::JoinPath(directory, kem::osdep::GetExeName());
    } catch (const std::exception&) {
        SetCode(&status, -1);
        return;
    }
    base += L"_trace";
    WideString log = base + WideString(L".log");
    WideString backup = base + WideString(L".bak");
    NarrowString logNarrow = kem::osdep::PathWideToNarrow(log);
    NarrowString backupNarrow = kem::osdep::PathWideToNarrow(backup);

    CriticalSectionLock guard(lock);
    logPath.Swap(log);
    backupPath.Swap(backup);
    logPathNarrow.Swap(logNarrow);
    backupPathNarrow.Swap(backupNarrow);
}

void TraceLogFile::Configure() {
    SetRotation(EffectiveRotateByRename(), EffectiveBackupCount());
    ConfigureFrom(EffectiveWriteLogHeaderFooter(), EffectiveMaxFileSizeBytes(),
                  EffectiveFlushAfterEveryWrite());
}

void TraceLogFile::SetRotation(bool byRename, int32_t backups) {
    CriticalSectionLock guard(lock);
    rotateByRename = byRename;
    backupCount = backups < 1 ? 1 : backups;
}

void TraceLogFile::Configure(bool writeHeaderFooterValue, int64_t maxSizeValue, bool flushValue) {
    ConfigureFrom(writeHeaderFooterValue, maxSizeValue, flushValue);
}

void TraceLogFile::ConfigureFrom(bool writeHeaderFooterValue, int64_t maxSizeValue,
                                 bool flushValue) {
    {
        CriticalSectionLock guard(lock);
        writeHeaderFooter = writeHeaderFooterValue;
        maxSize = maxSizeValue;
        flushAfterEveryWrite = flushValue;
    }
    LocalStatusRecord status;
    BuildPaths(status);
    if (!Failed(&status)) {
        TraceLogFileLock hold(*this);
        Open(true);
    }
}

void TraceLogFile::Open(bool writeHeader) {
    CriticalSectionLock guard(lock);
    if (stream != nullptr) {
        return;
    }
    size = 0;
    sizeAfterFlush = -1;
    // Like fopen(path, "a+") (created 0666 less the umask, every write at the current end), but a
    // symbolic link planted in the log's place is refused, and so is anything but a regular file
    // (a FIFO would block the writer).
    const int fd = RetryOnEintr([&] {
        return open(logPathNarrow.CStr(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    });
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (RetryOnEintr([&] { return fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode)) {
        kem::osdep::CloseFile(fd);
        return;
    }
    FILE* opened = fdopen(fd, "a+");
    if (opened == nullptr) {
        kem::osdep::CloseFile(fd);
        return;
    }
    stream = opened;
    isOpen = true;
    size = st.st_size;
    if (writeHeader) {
        // With the header on, its note carries the count, and the count counts as lost again
        // should that note never reach the file. With the header off the count is dropped here.
        const int32_t carried = lostWrites;
        if (WriteHeaderLines()) {
            const int64_t inFlight = AddSaturated(noteInFlight, carried);
            noteInFlight =
                inFlight > kMaxLostWrites ? kMaxLostWrites : static_cast<int32_t>(inFlight);
            lostWrites = 0;
        } else if (!writeHeaderFooter) {
            lostWrites = 0;
        }
    }
}

void TraceLogFile::Close(bool writeFooter) {
    CriticalSectionLock guard(lock);
    size = 0;
    if (stream != nullptr) {
        if (writeFooter) {
            try {
                WriteFooter();
            } catch (...) {
                CloseStream();
                throw;
            }
        }
        CloseStream();
    }
    isOpen = false;
}

void TraceLogFile::ForgetInheritedStream() {
    CriticalSectionLock guard(lock);
    if (stream != nullptr) {
        // Emptied first, so that closing writes nothing.
        __fpurge(stream);
        fclose(stream);
        stream = nullptr;
    }
    isOpen = false;
    size = 0;
    lostWrites = 0;
    unflushedLines = 0;
    noteInFlight = 0;
    linesSinceCopy = 0;
    rotationState = RotationState::kReady;
}

void TraceLogFile::CloseStream() {
    FlushStream();
    fclose(stream);
    stream = nullptr;
    isOpen = false;
}

void TraceLogFile::WriteHeader() {
    CriticalSectionLock guard(lock);
    WriteHeaderLines();
}

bool TraceLogFile::WriteHeaderLines() {
    if (!isOpen || !writeHeaderFooter) {
        return false;
    }
    const char* now = nullptr;
    if (FormatNow(&now)) {
        const int n1 = fprintf(stream, "\n%s\n", kSeparator);
        if (n1 > 0) {
            size = AddSaturated(size, n1);
        }
        const int n2 = fprintf(stream, "Logwell Started at %s\n", now);
        if (n2 > 0) {
            size = AddSaturated(size, n2);
        }
    }
    if (lostWrites <= 0) {
        return false;
    }
    const int n =
        fprintf(stream, "Note: %d log writes previously lost because of file error.\n", lostWrites);
    if (n <= 0) {
        return false;
    }
    size = AddSaturated(size, n);
    return true;
}

void TraceLogFile::WriteFooter() {
    CriticalSectionLock guard(lock);
    if (!isOpen || !writeHeaderFooter) {
        return;
    }
    const char* now = nullptr;
    if (FormatNow(&now)) {
        const int n = fprintf(stream, "Logwell shutting down at %s\n", now);
        if (n > 0) {
            size = AddSaturated(size, n);
        }
    }
    const int n = fprintf(stream, "%s\n\n\n", kSeparator);
    if (n > 0) {
        size = AddSaturated(size, n);
    }
}

bool TraceLogFile::FormatNow(const char** text) {
    try {
        *text = timeText.Format(kem::osdep::GetCurrentAbsTime());
        return true;
    } catch (const kem::exception::Exception&) {
        return false;
    }
}

void TraceLogFile::Rotate() {
    CriticalSectionLock guard(lock);
    if (!isOpen) {
        return;
    }
    WriteFooter();
    Flush();
    if (!isOpen) {
        // The flush failed and closed the file; the next write reopens and measures it again.
        return;
    }
    if (!backupNameFree) {
        // Once per rotation: a copy that failed and is tried again goes to the same name.
        ShiftBackups(backupPathNarrow, backupCount);
        backupNameFree = true;
    }
    if (rotateByRename && RenameToBackup()) {
        return;
    }
    // Copy-and-truncate, also when the log could not be renamed (a directory this user may not
    // change): the log stays bounded either way.
    const bool copied = CopyToBackup();
    if (copied) {
        linesSinceCopy = 0;
    } else if (size < TwiceLimit(maxSize)) {
        // Keep the log while it is below twice the limit; the next hold of the file lock tries
        // again. The header opens a new section after the footer just written.
        rotationState = RotationState::kCopyFailed;
        WriteHeaderLines();
        return;
    }
    if (!TruncateLog()) {
        rotationState = RotationState::kGaveUp;
        WriteHeaderLines();
        return;
    }
    if (!copied) {
        // Emptied without a backup: the lines this process wrote since the last complete copy are
        // gone, and the next note says so.
        AddLost(linesSinceCopy);
        linesSinceCopy = 0;
    }
    size = 0;
    rotationState = RotationState::kReady;
    backupNameFree = false;
    WriteHeaderLines();
}

// Gives the log the backup's name and starts a new log at its path, then tells the other
// processes. Every line of this process up to here is in the renamed file (the caller flushed);
// other processes write only under the named mutex, which this process holds, and see the new
// count before their next line. False, with the log as it was, when the rename failed.
bool TraceLogFile::RenameToBackup() {
    if (kem::osdep::RenameEntry(logPathNarrow.CStr(), backupPathNarrow.CStr()) != 0) {
        return false;
    }
    CloseStream();
    NoteRotation();
    linesSinceCopy = 0;
    rotationState = RotationState::kReady;
    backupNameFree = false;
    // Created as at the first open, never through a link planted meanwhile, with the header and
    // the note of lost writes when the header is on.
    Open(writeHeaderFooter);
    return true;
}

// Raises the rotation count in the lock file. Should it not be stored, the others still find the
// new file by the path check they make at least once a second.
void TraceLogFile::NoteRotation() {
    uint64_t count = 0;
    if (fileMutex.ReadSharedCounter(&count)) {
        ++count;
        if (fileMutex.WriteSharedCounter(count)) {
            seenRotations = count;
        }
    }
}

// True when a rotation by rename happened in another process since this one last looked, or the
// count cannot be read (a new file at the path is then looked for all the same).
bool TraceLogFile::RotatedElsewhere() {
    uint64_t count = 0;
    if (!fileMutex.ReadSharedCounter(&count)) {
        return true;
    }
    if (count == seenRotations) {
        return false;
    }
    seenRotations = count;
    return true;
}

bool TraceLogFile::CopyToBackup() {
    try {
        kem::osdep::CopyFileFromDescriptor(fileno(stream), backupPath, true, 0644);
        return true;
    } catch (const kem::exception::Exception&) {
        return false;
    }
}

bool TraceLogFile::TruncateLog() {
    const int fd = fileno(stream);
    return fd >= 0 && RetryOnEintr([&] { return ftruncate(fd, 0); }) == 0;
}

void TraceLogFile::Flush() {
    CriticalSectionLock guard(lock);
    if (isOpen && !FlushStream()) {
        Close(false);
    }
}

bool TraceLogFile::FlushStream() {
    // The C library reports some failures (a full disk, the file-size limit) only here, after the
    // lines were accepted into the buffer: those lines did not reach the file.
    const bool ok = fflush(stream) == 0 && ferror(stream) == 0;
    if (!ok) {
        AddLost(AddSaturated(unflushedLines, noteInFlight));
        linesSinceCopy = linesSinceCopy > unflushedLines ? linesSinceCopy - unflushedLines : 0;
    }
    unflushedLines = 0;
    noteInFlight = 0;
    // Everything this process wrote is in the file and ends with a line feed.
    sizeAfterFlush = ok ? size : -1;
    return ok;
}

void TraceLogFile::RefreshSize() {
    CriticalSectionLock guard(lock);
    if (!isOpen) {
        return;
    }
    const int fd = fileno(stream);
    struct stat st;
    if (fd >= 0 && RetryOnEintr([&] { return fstat(fd, &st); }) == 0 &&
        PathNamesFile(logPathNarrow.CStr(), st)) {
        const int64_t measured = AddSaturated(st.st_size, static_cast<int64_t>(__fpending(stream)));
        if (measured < size) {
            // Another process emptied the log; it had our lines copied or counted by then.
            linesSinceCopy = 0;
        }
        size = measured;
        return;
    }
    // The file cannot be measured, or it was deleted or replaced (lines written to it now would
    // reach nobody): open the one at the path, creating it.
    Close(false);
    Open(false);
}

void TraceLogFile::BeginHold() {
    CriticalSectionLock guard(lock);
    rotationState = RotationState::kReady;
    // The path is looked at in every hold, so a log renamed away by another process is left
    // before this process writes a line; the count is kept current for that.
    RotatedElsewhere();
    RefreshSize();
    EndPartialLine();
}

// A process killed while it wrote a batch may have left the beginning of a line without its line
// feed (a stream writes a batch that exceeds its buffer in pieces). Ending that piece here keeps
// the lines written now from being joined to it.
void TraceLogFile::EndPartialLine() {
    // A file that has not changed since this process's own last flush ends with its line feed:
    // only bytes of another process call for a look at the last one.
    if (!isOpen || size <= 0 || __fpending(stream) != 0 || size == sizeAfterFlush) {
        return;
    }
    const int fd = fileno(stream);
    char last = '\n';
    if (fd < 0 || RetryOnEintr([&] { return pread(fd, &last, 1, size - 1); }) != 1 ||
        last == '\n') {
        return;
    }
    if (fputc('\n', stream) != EOF) {
        size = AddSaturated(size, 1);
    }
}

void TraceLogFile::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormattedLine line = {format, &arguments};
    try {
        WriteLine(&WriteFormatted, &line);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
}

void TraceLogFile::WriteMessageLine(const char* timeText, const char* message, size_t length) {
    MessageLine line = {timeText, strlen(timeText), message, length};
    WriteLine(&WriteMessageParts, &line);
}

void TraceLogFile::WriteLine(LineWriter writer, void* context) {
    CriticalSectionLock guard(lock);
    bool retried = false;
    for (;;) {
        if (!isOpen) {
            Open(lostWrites > 0);
            if (!isOpen) {
                break;
            }
        }
        const int64_t n = writer(stream, context);
        if (n > 0) {
            size = AddSaturated(size, n);
            ++unflushedLines;
            ++linesSinceCopy;
            if (flushAfterEveryWrite && !FlushStream()) {
                Close(false);
                return;
            }
            MaybeRotate();
            return;
        }
        if (retried) {
            break;
        }
        Close(false);
        retried = true;
    }
    AddLost(1);
}

void TraceLogFile::MaybeRotate() {
    if (size < maxSize) {
        return;
    }
    switch (rotationState) {
        case RotationState::kReady:
            Rotate();
            break;
        case RotationState::kCopyFailed:
            // One retry per hold, unless the log has reached twice the limit: then it is emptied.
            if (size >= TwiceLimit(maxSize)) {
                Rotate();
            }
            break;
        case RotationState::kGaveUp:
            break;
    }
}

void TraceLogFile::AddLostWrites(int64_t count) {
    CriticalSectionLock guard(lock);
    AddLost(count);
}

void TraceLogFile::AddLost(int64_t count) {
    if (count <= 0) {
        return;
    }
    const int64_t total = AddSaturated(lostWrites, count);
    lostWrites = total > kMaxLostWrites ? kMaxLostWrites : static_cast<int32_t>(total);
}

int64_t TraceLogFile::Size() const {
    CriticalSectionLock guard(lock);
    return size;
}

int32_t TraceLogFile::LostWrites() const {
    CriticalSectionLock guard(lock);
    return lostWrites;
}

bool TraceLogFile::IsOpen() const {
    CriticalSectionLock guard(lock);
    return isOpen;
}

TraceLogFileLock::TraceLogFileLock(TraceLogFile& file) : file_(&file), mutex_(&file.fileMutex) {
    mutex_->Lock();
    try {
        file_->BeginHold();
    } catch (...) {
        mutex_->Unlock();
        throw;
    }
}

TraceLogFileLock::~TraceLogFileLock() {
    file_->Flush();
    mutex_->Unlock();
}

}  // namespace logwell
}  // namespace ox
