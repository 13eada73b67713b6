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

#include <stdarg.h>
#include <stdio_ext.h>
#include <string.h>

#include <exception>

#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/SharedFileOps.h"
#include "kem/osdep/path.h"
#include "logwell/BackupNames.h"
#include "logwell/LogFilePaths.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

namespace {

using kem::NarrowString;
using kem::WideString;
using kem::osdep::CriticalSectionLock;

// Fifty-one equals signs.
constexpr char kSeparator[] = "===================================================";
static_assert(sizeof(kSeparator) == 52, "the separator is 51 characters");

WideString MutexName() {
    return GetLogFilePaths(kem::osdep::GetExeName()).lockName;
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

TraceLogFile::TraceLogFile() : fileMutex(MutexName()), rotation(new CopyTruncateRotation()) {}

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
    WideString path = TraceLogDirectory();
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
    LogFilePaths paths;
    try {
        paths = GetLogFilePaths(kem::osdep::GetExeName());
    } catch (const std::exception&) {
        SetCode(&status, -1);
        return;
    }
    WideString log = paths.log;
    WideString backup = paths.backup;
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
    std::unique_ptr<LogRotation> chosen;
    if (byRename) {
        chosen.reset(new RenameRotation());
    } else {
        chosen.reset(new CopyTruncateRotation());
    }
    CriticalSectionLock guard(lock);
    rotation.swap(chosen);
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
    kem::osdep::FileIdentity identity;
    const int fd = kem::osdep::OpenAppendOnly(logPathNarrow.CStr(), 0666, &identity);
    if (fd < 0) {
        return;
    }
    FILE* opened = fdopen(fd, "a+");
    if (opened == nullptr) {
        kem::osdep::CloseFile(fd);
        return;
    }
    stream = opened;
    isOpen = true;
    size = identity.size;
    if (writeHeader) {
        // With the header on, its note carries the count, and the count counts as lost again
        // should that note never reach the file. With the header off the count is dropped here.
        if (WriteHeaderLines()) {
            ledger.NoteBuffered();
        } else if (!writeHeaderFooter) {
            ledger.DropLost();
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
    ledger.Reset();
    rotation->BeginHold();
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
    if (ledger.Lost() <= 0) {
        return false;
    }
    const int n = fprintf(stream, "Note: %d log writes previously lost because of file error.\n",
                          ledger.Lost());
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
    rotation->Rotate(*this);
}

int64_t TraceLogFile::CurrentSize() const {
    return size;
}

int64_t TraceLogFile::SizeLimit() const {
    return maxSize;
}

bool TraceLogFile::IsOpenForRotation() const {
    return isOpen;
}

bool TraceLogFile::FinishSection() {
    WriteFooter();
    Flush();
    return isOpen;
}

void TraceLogFile::StartSection() {
    WriteHeaderLines();
}

LostWriteLedger& TraceLogFile::Ledger() {
    return ledger;
}

bool TraceLogFile::EmptyLog() {
    if (!TruncateLog()) {
        return false;
    }
    size = 0;
    return true;
}

bool TraceLogFile::CopyToBackup() {
    MakeRoomForBackup();
    try {
        kem::osdep::CopyFileFromDescriptor(fileno(stream), backupPath, true, 0644);
        backupNameFree = false;
        return true;
    } catch (const kem::exception::Exception&) {
        return false;
    }
}

bool TraceLogFile::RenameToBackup() {
    MakeRoomForBackup();
    if (kem::osdep::RenameEntry(logPathNarrow.CStr(), backupPathNarrow.CStr()) != 0) {
        return false;
    }
    backupNameFree = false;
    // Other processes write only under the named mutex, which this process holds: they read the
    // raised count when they next take it, before their next line. Should it not be stored, the
    // path check still finds the new log.
    uint64_t count = 0;
    if (fileMutex.ReadSharedCounter(&count) && fileMutex.WriteSharedCounter(count + 1)) {
        seenRotations = count + 1;
    }
    return true;
}

void TraceLogFile::OpenNewLog() {
    if (stream != nullptr) {
        CloseStream();
    }
    Open(false);
}

// Once per rotation: a copy tried again after a failure goes to the name freed for it.
void TraceLogFile::MakeRoomForBackup() {
    if (!backupNameFree) {
        ShiftBackups(backupPathNarrow, backupCount);
        backupNameFree = true;
    }
}

// True when a rotation by rename happened in another process since this one last looked, or when
// the count cannot be read.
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

bool TraceLogFile::TruncateLog() {
    const int fd = fileno(stream);
    return fd >= 0 && kem::osdep::TruncateDescriptor(fd, 0) == 0;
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
    if (ok) {
        ledger.Flushed();
    } else {
        ledger.FlushFailed(0, false);
    }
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
    kem::osdep::FileIdentity identity;
    // Copying and truncating the log keeps its entry; a link at the path is another entry.
    if (fd >= 0 && kem::osdep::DescribeDescriptor(fd, &identity) == 0 &&
        kem::osdep::PathNamesFile(logPathNarrow.CStr(), identity, false)) {
        const int64_t measured =
            AddSaturated(identity.size, static_cast<int64_t>(__fpending(stream)));
        if (measured < size) {
            // Another process emptied the log; it had our lines copied or counted by then, and its
            // backup stands at the name this process may have freed.
            ledger.EmptiedElsewhere();
            backupNameFree = false;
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
    rotation->BeginHold();
    // A raised rotation count means another process renamed the log away: the path must be looked
    // at in this very hold, before a line is written. The path is looked at in every hold here;
    // should that be spaced out, this is the hold it may not skip. A backup made by the other
    // process now stands at the name freed here for a retry: the next try frees it again.
    if (RotatedElsewhere()) {
        backupNameFree = false;
    }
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
    if (fd < 0 || kem::osdep::ReadByteAt(fd, size - 1, &last) != 1 || last == '\n') {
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
            Open(ledger.Lost() > 0);
            if (!isOpen) {
                break;
            }
        }
        const int64_t n = writer(stream, context);
        if (n > 0) {
            size = AddSaturated(size, n);
            ledger.LineBuffered();
            if (flushAfterEveryWrite && !FlushStream()) {
                Close(false);
                return;
            }
            rotation->AfterLine(*this);
            return;
        }
        if (retried) {
            break;
        }
        Close(false);
        retried = true;
    }
    ledger.Add(1);
}

void TraceLogFile::AddLostWrites(int64_t count) {
    CriticalSectionLock guard(lock);
    ledger.Add(count);
}

int64_t TraceLogFile::Size() const {
    CriticalSectionLock guard(lock);
    return size;
}

int32_t TraceLogFile::LostWrites() const {
    CriticalSectionLock guard(lock);
    return ledger.Lost();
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
