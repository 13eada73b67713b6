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
// This file coordinates: opening and closing, headers and footers, each hold's look at the file
// (re-measured, reopened when its path names another file, its end mended where a killed writer
// left a piece of a line: LogFragment.h) and the lines written. Lines are collected in a
// LogLineBuffer and reach the file whole (LogLineBuffer.h); the rotation's operations are in
// TraceLogFileRotation.cpp, the bounded waits for the lock in TraceLogFileLock.cpp.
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
#include "kem/osdep/GetExePath.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/MonotonicClock.h"
#include "kem/osdep/SharedFileOps.h"
#include "kem/osdep/ThreadIdentity.h"
#include "kem/osdep/path.h"
#include "logwell/LogFilePaths.h"
#include "logwell/LogFragment.h"
#include "logwell/WriteGate.h"
#include "logwell/config/EffectiveOptions.h"

namespace ox {
namespace logwell {

namespace {

using kem::NarrowString;
using kem::WideString;
using kem::osdep::CriticalSectionLock;

// Longest time between two looks at the log's path while the open log keeps a name.
constexpr int64_t kPathCheckIntervalNs = 1000000000;

// The name of the log's named mutex, once the log's files are known to be able to exist: a start
// whose log could not exist fails here, before the lock file is made.
WideString MutexName() {
    const LogFilePaths paths = GetLogFilePaths(kem::osdep::GetExeName());
    CheckPathLengths(paths, 1);
    return paths.lockName;
}

int64_t AddSaturated(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b) {
        return INT64_MAX;
    }
    return a + b;
}

}  // namespace

TraceLogFile::TraceLogFile()
    : fileMutex(MutexName()),
      rotation(new CopyTruncateRotation()),
      lineRenderer_(new LineRenderer(LineFormat::kClassic)),
      frameRenderer_(new LineRenderer(LineFormat::kClassic)) {}

TraceLogFile::~TraceLogFile() {
    try {
        // Waiting is pointless when the last try timed out (the writer gave up on the lock).
        TraceLogFileLock hold(*this, LastLockWaitTimedOut() ? 0 : kCloseLockWaitMs);
        if (hold.Held()) {
            Close(true);
            return;
        }
    } catch (...) {
        // The named mutex could not be taken, or the footer could not be made (Close has closed
        // the file then).
    }
    CloseWithoutWriting();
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
    // The environment may have changed since the named mutex was made; the numbered backups are
    // known now.
    int32_t backups = 1;
    {
        CriticalSectionLock guard(lock);
        backups = backupCount;
    }
    CheckPathLengths(paths, backups);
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
    SetLineFormat(EffectiveLineFormat());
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

void TraceLogFile::SetLineFormat(LineFormat format) {
    std::unique_ptr<LineRenderer> lines(new LineRenderer(format));
    std::unique_ptr<LineRenderer> frames(new LineRenderer(format));
    CriticalSectionLock guard(lock);
    lineRenderer_.swap(lines);
    frameRenderer_.swap(frames);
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
    {
        CriticalSectionLock guard(lock);
        ledger.Add(TakeCarriedLostWrites());
    }
    LocalStatusRecord status;
    BuildPaths(status);
    if (!Failed(&status)) {
        OpenWhenLocked(kStartLockWaitMs);
    }
}

void TraceLogFile::Open(bool writeHeader) {
    CriticalSectionLock guard(lock);
    if (fd_ >= 0) {
        return;
    }
    size = 0;
    sizeEndingInLineFeed_ = -1;
    buffer_.Discard();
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
    EndPieceOfLine();
    // A start that could not wait for the lock stamps the header that it left to the writer.
    const kem::AbsTime headerTime = openPending_ ? pendingStart_ : kem::osdep::GetCurrentAbsTime();
    openPending_ = false;
    // With the header on, its note carries the count; with the header off the count is dropped
    // here.
    if (writeHeader && !WriteHeaderLines(headerTime) && !writeHeaderFooter) {
        ledger.DropLost();
    }
}

void TraceLogFile::Close(bool writeFooter) {
    CriticalSectionLock guard(lock);
    size = 0;
    if (fd_ >= 0) {
        if (writeFooter) {
            try {
                WriteHeldMessage();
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
    // The buffer holds the parent's lines, which the parent writes, and so does a message its
    // writer held in parts.
    DiscardAndClose();
    lineRenderer_->DropPending();
    ledger.Reset();
    rotation->BeginHold();
}

// Closes the file without writing what the buffer holds.
void TraceLogFile::DiscardAndClose() {
    buffer_.Discard();
    if (fd_ >= 0) {
        kem::osdep::CloseFile(fd_);
        fd_ = -1;
    }
    isOpen = false;
    size = 0;
}

void TraceLogFile::FlushAndClose() {
    FlushBuffer();
    kem::osdep::CloseFile(fd_);
    fd_ = -1;
    isOpen = false;
}

void TraceLogFile::WriteHeader() {
    CriticalSectionLock guard(lock);
    WriteHeaderLines(kem::osdep::GetCurrentAbsTime());
}

bool TraceLogFile::AppendRendered(LineKind kind, const RenderedLines& rendered) {
    return rendered.length > 0 && Append(kind, rendered.bytes, rendered.length);
}

// The header: in Classic an empty line, the separator and the start line (left out without a
// time), else the start line; then the note of the lost writes, which carries the count from here
// on (each lost line is noted once), and counts as lost again should it never reach the file.
bool TraceLogFile::WriteHeaderLines(const kem::AbsTime& at) {
    if (!isOpen || !writeHeaderFooter) {
        return false;
    }
    LineFields line;
    line.event = LineEvent::kStart;
    line.facts.time = at;
    line.facts.processId = kem::osdep::CurrentProcessId();
    line.facts.threadId = kem::osdep::CurrentThreadId();
    AppendRendered(LineKind::kFrame, frameRenderer_->Render(line));
    if (ledger.Lost() <= 0) {
        return false;
    }
    line.event = LineEvent::kLostWrites;
    line.count = ledger.Lost();
    if (!AppendRendered(LineKind::kNote, frameRenderer_->Render(line))) {
        return false;
    }
    ledger.NoteBuffered();
    return true;
}

void TraceLogFile::WriteFooter() {
    CriticalSectionLock guard(lock);
    if (!isOpen || !writeHeaderFooter) {
        return;
    }
    WriteHeldMessage();
    LineFields line;
    line.event = LineEvent::kStop;
    line.facts.time = kem::osdep::GetCurrentAbsTime();
    line.facts.processId = kem::osdep::CurrentProcessId();
    line.facts.threadId = kem::osdep::CurrentThreadId();
    AppendRendered(LineKind::kFrame, frameRenderer_->Render(line));
}

// A JSON message whose last part never came, as it stands ("partial":true), so that it is not lost
// at the end of the log's section. Never called while the bytes of a line being written are still
// in the line renderer.
void TraceLogFile::WriteHeldMessage() {
    if (!lineRenderer_->HasPending()) {
        return;
    }
    const RenderedLines rendered = lineRenderer_->FinishPending();
    if (AppendRendered(LineKind::kMessage, rendered)) {
        ledger.LineBuffered();
    } else {
        ledger.Add(1);
    }
}

void TraceLogFile::Flush() {
    CriticalSectionLock guard(lock);
    if (isOpen && !FlushBuffer()) {
        Close(false);
    }
}

char* TraceLogFile::Reserve(size_t length) {
    char* out = buffer_.Room(length);
    if (out == nullptr) {
        if (!FlushBuffer()) {
            return nullptr;
        }
        out = buffer_.Room(length);
    }
    return out;
}

bool TraceLogFile::Commit(LineKind kind, size_t length) {
    buffer_.Commit(kind, length);
    size = AddSaturated(size, static_cast<int64_t>(length));
    return true;
}

bool TraceLogFile::Append(LineKind kind, const char* text, size_t length) {
    if (kind != LineKind::kMessage && !buffer_.HasRoomForPiece() && !FlushBuffer()) {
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
    const bool lines = !buffer_.IsEmpty();
    const LogLineBuffer::Outcome outcome = buffer_.WriteTo(fd_);
    if (outcome.droppedAtExit) {
        ledger.FlushFailed(0, false);
        return true;
    }
    if (outcome.complete) {
        ledger.Flushed();
        // Everything this process wrote is in the file, which now ends with its last line feed.
        // Writing nothing teaches nothing about the end of the file.
        if (lines) {
            sizeEndingInLineFeed_ = size;
        }
        return true;
    }
    ledger.FlushFailed(outcome.linesReached, outcome.noteReached);
    // A piece that could not be cut off again belongs to lines counted just now: the end of the
    // file is looked at in the next hold, without counting it again.
    ownPieceLeft_ = outcome.pieceLeft;
    sizeEndingInLineFeed_ = -1;
    return false;
}

void TraceLogFile::RefreshSize() {
    CriticalSectionLock guard(lock);
    if (!isOpen) {
        return;
    }
    kem::osdep::FileIdentity identity;
    if (kem::osdep::DescribeDescriptor(fd_, &identity) == 0 && PathStillNamesLog(identity)) {
        const int64_t measured = AddSaturated(identity.size, static_cast<int64_t>(buffer_.Used()));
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
    if (openPending_) {
        Open(true);
    }
    EndPieceOfLine();
}

// See LogFragment.h. Called with the file just opened or measured, before anything is buffered:
// when the file changed since this process last knew that it ended with a line feed, its last
// byte is looked at, and a piece of a line is ended with one (counted as one lost line, unless it
// is what this process's own failed cut-back left).
void TraceLogFile::EndPieceOfLine() {
    if (!isOpen || !buffer_.IsEmpty() || size == sizeEndingInLineFeed_) {
        return;
    }
    if (EndsInsideALine(fd_, size) && Append(LineKind::kFrame, "\n", 1) && !ownPieceLeft_) {
        ledger.Add(1);
    }
    ownPieceLeft_ = false;
    sizeEndingInLineFeed_ = size;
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
        WriteLine(static_cast<size_t>(n), 1, &CopyBytes, &bytes);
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
    WriteLine(static_cast<size_t>(n), 1, &CopyBytes, &bytes);
}

void TraceLogFile::WriteMessageLine(const char* timeText, const char* message, size_t length) {
    const MessageLine line = {timeText, strlen(timeText), message, length};
    WriteLine(line.timeLength + 3 + length + 1, 1, &FillMessageLine, &line);
}

void TraceLogFile::Write(const LineFields& line) {
    CriticalSectionLock guard(lock);
    // The bytes stay in the line renderer while they are written: the header of a log opened on
    // the way comes from the frame renderer.
    const RenderedLines rendered = lineRenderer_->Render(line);
    if (rendered.lines == 0) {
        return;  // a part of a JSON message, held for the rest
    }
    const Bytes bytes = {rendered.bytes};
    WriteLine(rendered.length, rendered.lines, &CopyBytes, &bytes);
}

void TraceLogFile::WriteLine(size_t length, uint32_t lines, LineFiller fill, const void* context) {
    CriticalSectionLock guard(lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!isOpen) {
            Open(openPending_ || ledger.Lost() > 0);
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
        for (uint32_t i = 0; i < lines; ++i) {
            ledger.LineBuffered();
        }
        if (flushAfterEveryWrite && !FlushBuffer()) {
            Close(false);
            return;
        }
        rotation->AfterLine(*this);
        return;
    }
    ledger.Add(lines);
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
    return !buffer_.IsEmpty();
}

}  // namespace logwell
}  // namespace ox
