// TraceLogFile: the shared trace log, its rotation and its lost-write count. Any thread may call;
// each operation takes `lock` (recursive) itself, and the cross-process named mutex, held through
// TraceLogFileLock, always comes first. File problems end in the lost-write count; only
// support-layer failures (memory, text conversion, the named mutex) are raised.
//
// The log is shared by every process of one executable, possibly of several users, so it is opened
// without following a symbolic link in its last component and only when it is a regular file, and
// rotation copies from the log's own descriptor into a backup that is itself never reached through
// a link.
//
// Lines are collected in a buffer of this object's own and reach the file whole: the buffer is
// written with one write call when a hold of the file lock ends (or when it is full, or after every
// line when every write is flushed), so that a reader never sees part of a line and this process
// never leaves one. A write that stops part-way (a full disk, the file-size limit) is cut back to
// the last whole line under the lock, and exactly the lines that did not reach the file count as
// lost.
#include "logwell/TraceLogFile.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>

#include "kem/exception/Exception.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/SharedFileOps.h"
#include "kem/osdep/path.h"
#include "logwell/BackupNames.h"
#include "logwell/LogFilePaths.h"
#include "logwell/WriteGate.h"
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

// Longest time between two looks at the log's path while the open log keeps a name.
constexpr int64_t kPathCheckIntervalNs = 1000000000;

// The buffer's usual capacity; a single longer line makes it grow to fit.
constexpr size_t kBufferCapacity = 64 * 1024;

WideString MutexName() {
    return GetLogFilePaths(kem::osdep::GetExeName()).lockName;
}

int64_t AddSaturated(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b) {
        return INT64_MAX;
    }
    return a + b;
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
        // the file in the second case; in the first, close it without the cross-process lock.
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
        // get the shared directories' mode, so that every user can reach the logs while nobody
        // can remove or rename what another user made there.
        kem::osdep::CreateDirectories(path, kem::osdep::kSharedDirectoryMode);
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
    if (fd_ >= 0) {
        return;
    }
    size = 0;
    sizeAfterFlush = -1;
    used_ = 0;
    markerCount_ = 0;
    // Created 0666 less the umask, every write at the current end; a symbolic link planted in the
    // log's place is refused, and so is anything but a regular file (a FIFO would block the
    // writer).
    kem::osdep::FileIdentity identity;
    const int fd = kem::osdep::OpenAppendOnly(logPathNarrow.CStr(), 0666, &identity);
    if (fd < 0) {
        return;
    }
    fd_ = fd;
    checkedPathNs_ = -1;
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
    if (fd_ >= 0) {
        if (writeFooter) {
            try {
                WriteFooter();
            } catch (...) {
                FlushAndClose();
                throw;
            }
        }
        FlushAndClose();
    }
    isOpen = false;
}

void TraceLogFile::ForgetInheritedBuffer() {
    CriticalSectionLock guard(lock);
    // The buffer holds the parent's lines, which the parent writes: emptied first, so that closing
    // writes nothing.
    used_ = 0;
    markerCount_ = 0;
    if (fd_ >= 0) {
        kem::osdep::CloseFile(fd_);
        fd_ = -1;
    }
    isOpen = false;
    size = 0;
    ledger.Reset();
    rotation->BeginHold();
}

void TraceLogFile::FlushAndClose() {
    FlushBuffer();
    kem::osdep::CloseFile(fd_);
    fd_ = -1;
    isOpen = false;
}

void TraceLogFile::WriteHeader() {
    CriticalSectionLock guard(lock);
    WriteHeaderLines();
}

bool TraceLogFile::AppendFormatted(LineKind kind, const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    const int n = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) {
        return false;
    }
    return Append(kind, line, static_cast<size_t>(n));
}

bool TraceLogFile::WriteHeaderLines() {
    if (!isOpen || !writeHeaderFooter) {
        return false;
    }
    const char* now = nullptr;
    if (FormatNow(&now)) {
        AppendFormatted(LineKind::kFrame, "\n%s\n", kSeparator);
        AppendFormatted(LineKind::kFrame, "Logwell Started at %s\n", now);
    }
    if (ledger.Lost() <= 0) {
        return false;
    }
    return AppendFormatted(LineKind::kNote,
                           "Note: %d log writes previously lost because of file error.\n",
                           ledger.Lost());
}

void TraceLogFile::WriteFooter() {
    CriticalSectionLock guard(lock);
    if (!isOpen || !writeHeaderFooter) {
        return;
    }
    const char* now = nullptr;
    if (FormatNow(&now)) {
        AppendFormatted(LineKind::kFrame, "Logwell shutting down at %s\n", now);
    }
    AppendFormatted(LineKind::kFrame, "%s\n\n\n", kSeparator);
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
        kem::osdep::CopyFileFromDescriptor(fd_, backupPath, true, 0644);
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
    if (fd_ >= 0) {
        FlushAndClose();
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
    return fd_ >= 0 && kem::osdep::TruncateDescriptor(fd_, 0) == 0;
}

void TraceLogFile::Flush() {
    CriticalSectionLock guard(lock);
    if (isOpen && !FlushBuffer()) {
        Close(false);
    }
}

char* TraceLogFile::Reserve(size_t length) {
    if (buffer_ == nullptr || length > capacity_ - used_) {
        if (used_ > 0 && !FlushBuffer()) {
            return nullptr;
        }
        const size_t wanted = length > kBufferCapacity ? length : kBufferCapacity;
        if (buffer_ == nullptr || wanted > capacity_) {
            std::unique_ptr<char[]> grown(new char[wanted]);
            buffer_ = std::move(grown);
            capacity_ = wanted;
        }
    }
    return buffer_.get() + used_;
}

bool TraceLogFile::Commit(LineKind kind, size_t length) {
    used_ += length;
    size = AddSaturated(size, static_cast<int64_t>(length));
    if (kind != LineKind::kMessage) {
        Marker& marker = markers_[markerCount_++];
        marker.begin = used_ - length;
        marker.end = used_;
        marker.note = kind == LineKind::kNote;
    }
    return true;
}

bool TraceLogFile::Append(LineKind kind, const char* text, size_t length) {
    if (kind != LineKind::kMessage && markerCount_ == kMaxMarkers && !FlushBuffer()) {
        return false;
    }
    char* out = Reserve(length);
    if (out == nullptr) {
        return false;
    }
    memcpy(out, text, length);
    return Commit(kind, length);
}

bool TraceLogFile::FlushBuffer() {
    if (used_ == 0) {
        ledger.Flushed();
        sizeAfterFlush = size;
        return true;
    }
    const size_t total = used_;
    size_t written = 0;
    bool failed = false;
    {
        WriteGatePass pass;
        if (!pass.Open()) {
            // The process is exiting: nothing more reaches the file, and no write is left half
            // done.
            used_ = 0;
            markerCount_ = 0;
            ledger.FlushFailed(0, false);
            return true;
        }
        while (written < total) {
            const int64_t n = kem::osdep::WriteOnce(fd_, buffer_.get() + written, total - written);
            if (n <= 0) {
                failed = true;
                break;
            }
            written += static_cast<size_t>(n);
        }
    }
    used_ = 0;
    const size_t markers = markerCount_;
    markerCount_ = 0;
    if (!failed) {
        ledger.Flushed();
        // Everything this process wrote is in the file and ends with a line feed.
        sizeAfterFlush = size;
        return true;
    }
    // What was written in full: message lines, and header or footer pieces (a note is one) whole.
    // The piece after them is cut off again (the file lock is held, so nobody appended behind it).
    size_t whole = 0;
    int64_t lines = 0;
    bool noteReached = true;
    size_t next = 0;  // the next header or footer piece
    while (whole < written) {
        size_t end;
        if (next < markers && markers_[next].begin == whole) {
            end = markers_[next].end;
            if (end > written) {
                break;
            }
            ++next;
        } else {
            const void* feed = memchr(buffer_.get() + whole, '\n', written - whole);
            if (feed == nullptr) {
                break;
            }
            end = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
            ++lines;
        }
        whole = end;
    }
    for (; next < markers; ++next) {
        noteReached = noteReached && !markers_[next].note;
    }
    if (whole < written) {
        kem::osdep::FileIdentity identity;
        if (kem::osdep::DescribeDescriptor(fd_, &identity) == 0) {
            const int64_t cut = identity.size - static_cast<int64_t>(written - whole);
            kem::osdep::TruncateDescriptor(fd_, cut < 0 ? 0 : cut);
        }
    }
    ledger.FlushFailed(lines, noteReached);
    sizeAfterFlush = -1;
    return false;
}

void TraceLogFile::RefreshSize() {
    CriticalSectionLock guard(lock);
    if (!isOpen) {
        return;
    }
    kem::osdep::FileIdentity identity;
    if (kem::osdep::DescribeDescriptor(fd_, &identity) == 0 && PathStillNamesLog(identity)) {
        const int64_t measured = AddSaturated(identity.size, static_cast<int64_t>(used_));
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

// A log that lost its last name (deleted, or replaced by a rename over it) shows at once in fstat.
// The path itself is looked up at most once every kPathCheckIntervalNs, so a log renamed away, or
// replaced while it keeps another name, is noticed within that time; a rotation by rename in any
// process raises the rotation count in the lock file, which calls for the look in the next hold
// of every other process. Copying and truncating the log keeps its entry; a link at the path is
// another entry.
bool TraceLogFile::PathStillNamesLog(const kem::osdep::FileIdentity& identity) {
    if (identity.links == 0) {
        return false;
    }
    const int64_t now = kem::osdep::MonotonicNanoseconds();
    if (!pathMoved_ && checkedPathNs_ >= 0 && now - checkedPathNs_ < kPathCheckIntervalNs) {
        return true;
    }
    checkedPathNs_ = now;
    pathMoved_ = false;
    return kem::osdep::PathNamesFile(logPathNarrow.CStr(), identity, false);
}

void TraceLogFile::BeginHold() {
    CriticalSectionLock guard(lock);
    rotation->BeginHold();
    // A raised rotation count means another process renamed the log away: the path is looked at
    // in this very hold, before a line is written, however recently it was looked at. A backup
    // made by the other process now stands at the name freed here for a retry: the next try frees
    // it again.
    if (RotatedElsewhere()) {
        backupNameFree = false;
        pathMoved_ = true;
    }
    RefreshSize();
    EndPartialLine();
}

// A process killed while it wrote may have left the beginning of a line without its line feed.
// Ending that piece here keeps the lines written now from being joined to it.
void TraceLogFile::EndPartialLine() {
    // A file that has not changed since this process's own last flush ends with its line feed:
    // only bytes of another process call for a look at the last one.
    if (!isOpen || size <= 0 || used_ != 0 || size == sizeAfterFlush) {
        return;
    }
    char last = '\n';
    if (kem::osdep::ReadByteAt(fd_, size - 1, &last) != 1 || last == '\n') {
        return;
    }
    Append(LineKind::kFrame, "\n", 1);
}

namespace {

struct Bytes {
    const char* data;
};

void CopyBytes(char* out, size_t length, const void* context) {
    memcpy(out, static_cast<const Bytes*>(context)->data, length);
}

// The bytes of "%s | %s\n" without a format.
struct MessageLine {
    const char* time;
    size_t timeLength;
    const char* message;
    size_t messageLength;
};

void FillMessageLine(char* out, size_t, const void* context) {
    const MessageLine& line = *static_cast<const MessageLine*>(context);
    memcpy(out, line.time, line.timeLength);
    out += line.timeLength;
    memcpy(out, " | ", 3);
    out += 3;
    memcpy(out, line.message, line.messageLength);
    out[line.messageLength] = '\n';
}

}  // namespace

void TraceLogFile::Printf(const char* format, ...) {
    char line[1280];
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int n = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (n <= 0) {
        va_end(copy);
        CriticalSectionLock guard(lock);
        ledger.Add(1);
        return;
    }
    if (static_cast<size_t>(n) < sizeof line) {
        va_end(copy);
        const Bytes bytes = {line};
        WriteLine(static_cast<size_t>(n), &CopyBytes, &bytes);
        return;
    }
    std::unique_ptr<char[]> longer;
    try {
        longer.reset(new char[static_cast<size_t>(n) + 1]);
    } catch (...) {
        va_end(copy);
        throw;
    }
    vsnprintf(longer.get(), static_cast<size_t>(n) + 1, format, copy);
    va_end(copy);
    const Bytes bytes = {longer.get()};
    WriteLine(static_cast<size_t>(n), &CopyBytes, &bytes);
}

void TraceLogFile::WriteMessageLine(const char* timeText, const char* message, size_t length) {
    const MessageLine line = {timeText, strlen(timeText), message, length};
    WriteLine(line.timeLength + 3 + length + 1, &FillMessageLine, &line);
}

void TraceLogFile::WriteLine(size_t length, LineFiller fill, const void* context) {
    CriticalSectionLock guard(lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!isOpen) {
            Open(ledger.Lost() > 0);
            if (!isOpen) {
                break;
            }
        }
        char* out = Reserve(length);
        if (out == nullptr) {
            // Making room failed to write what the buffer held: the file is closed and opened
            // again for one more try.
            Close(false);
            continue;
        }
        fill(out, length, context);
        Commit(LineKind::kMessage, length);
        ledger.LineBuffered();
        if (flushAfterEveryWrite && !FlushBuffer()) {
            Close(false);
            return;
        }
        rotation->AfterLine(*this);
        return;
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

int64_t TraceLogFile::LostWritesSinceStart() const {
    CriticalSectionLock guard(lock);
    return ledger.EverLost();
}

bool TraceLogFile::IsOpen() const {
    CriticalSectionLock guard(lock);
    return isOpen;
}

bool TraceLogFile::HasBufferedLines() const {
    CriticalSectionLock guard(lock);
    return used_ > 0;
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
