// TraceLogFile: the trace log that every process of one executable appends to, in "tracelogs" under
// the public application-data directory, with its ".bak" backup, optional header and footer lines,
// rotation at a size limit and a count of the writes the file could not take. The engine owns one
// by value and configures it once; the writer thread writes its lines while it holds a
// TraceLogFileLock. Every operation takes the file's recursive `lock` itself, so any thread may
// call them, but lines of one batch belong under one TraceLogFileLock (the cross-process named
// mutex, always taken before `lock`; the engine's whole lock order is in logwell/LogwellImpl.h).
// File problems are never raised: they end in the lost-write count. Only failures of the support
// layer (memory, text conversion, the named mutex) leave an operation.
#ifndef OX_LOGWELL_TRACELOGFILE_H
#define OX_LOGWELL_TRACELOGFILE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "kem/StringBase.h"
#include "kem/osdep/AbsTime.h"
#include "kem/osdep/CriticalSection.h"
#include "kem/osdep/Mutex.h"
#include "kem/osdep/SharedFileOps.h"
#include "logwell/LineFormat.h"
#include "logwell/LogLineBuffer.h"
#include "logwell/LogRotation.h"
#include "logwell/LostWriteLedger.h"
#include "logwell/StatusRecordOps.h"

namespace ox {
namespace logwell {

class TraceLogFileLock;

class TraceLogFile final : private RotatingLog {
  public:
    // How long the start of an engine waits for the log's lock before it leaves opening the log
    // to the writer, and how long the end of an engine waits for it to write the footer.
    static constexpr uint32_t kStartLockWaitMs = 1000;
    static constexpr uint32_t kCloseLockWaitMs = 2000;

    // Paths empty, closed, size limit 65536, named mutex "<executable name>_logwell" created (which
    // may raise what creating a NamedMutex raises, and PathTooLong when the log's files cannot
    // exist).
    TraceLogFile();
    // Under the file lock, closes the file with the footer when it is enabled, waiting at most
    // kCloseLockWaitMs for the lock (not at all when the last wait for it timed out). Never throws:
    // when the lock cannot be had the file is closed without writing anything, and the lost-write
    // count goes to the next engine of the process.
    ~TraceLogFile();
    TraceLogFile(const TraceLogFile&) = delete;
    TraceLogFile& operator=(const TraceLogFile&) = delete;

    // The trace log directory (no trailing separator). Directories missing above "tracelogs" are
    // created with mode 01777; failures to create them are ignored. "tracelogs" itself is not made.
    static void GetLogDirectory(kem::WideString& out);

    // Fills the four paths. Does nothing when status.code is negative; stores -1 in it when the
    // executable's name cannot be read, and the paths stay empty. Raises PathTooLong when the log,
    // its oldest backup or the lock file cannot exist (see LogFilePaths.h).
    void BuildPaths(StatusRecord& status);

    // Reads the header/footer switch, "TraceLog_MaxFileSizeBytes", "TraceLog_FlushAfterEveryWrite",
    // the rotation and "TraceLog_LineFormat" from the loaded options, takes over lost writes that
    // an earlier engine of the process could not report, builds the paths and opens the file as
    // OpenWhenLocked(kStartLockWaitMs) does. Called once by the engine.
    void Configure();
    // The same with explicit values, for callers that do not go through the option table.
    void Configure(bool writeHeaderFooter, int64_t maxSize, bool flushAfterEveryWrite);
    // How the log is rotated (Configure() reads "TraceLog_RotateByRename" and
    // "TraceLog_BackupCount"): renamed to the backup with a new log started at its path, or copied
    // to the backup and emptied in place; and how many backups are kept (less than 1 counts as 1).
    // Call before the file is first written.
    void SetRotation(bool byRename, int32_t backups);
    // The format of every line this process writes (LineFormat.h): messages, the overflow line,
    // the header, the lost-write note and the footer. Classic until set; call before the file is
    // first written.
    void SetLineFormat(LineFormat format);

    // Opens the log with the header (when enabled) under the log's lock, waiting at most
    // lockWaitMs for it. When the lock is not free by then (another process holds it), the open and
    // the header, stamped with the time of this call, wait for the next hold (the writer's, or the
    // close's). Raises what taking the named mutex raises.
    void OpenWhenLocked(uint32_t lockWaitMs);
    void Open(bool writeHeader);
    void Close(bool writeFooter);
    void WriteHeader();
    void WriteFooter();
    void Rotate();
    // Writes the buffered lines to the file with one write call. When the write stops part-way,
    // the piece of a line it left is cut off again, the lines that are not in the file whole count
    // as lost and the file is closed; the next write reopens it.
    void Flush();
    // Re-measures the file through its descriptor (other processes append and rotate); a file that
    // cannot be measured, or that the log's path no longer names (deleted or replaced: noticed at
    // once; renamed away: within a second), is closed and the path opened again without a header,
    // keeping the lost-write count.
    void RefreshSize();

    // Writes one formatted line (the writer calls it while holding a TraceLogFileLock). A line that
    // cannot be written after one close-reopen-retry is counted as lost; nothing is reported.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Writes one line of the writer in the log's format (the writer calls it while holding a
    // TraceLogFileLock), with Printf's size, flush, rotation and lost-write rules. A part of a JSON
    // message that goes on is held until its last part comes (should it never come, the next line,
    // the footer or the end of the log writes it as it stands); a child of fork forgets what its
    // parent held.
    void Write(const LineFields& line);

    // Writes exactly the bytes of Printf("%s | %s\n", timeText, message) with the same size, flush,
    // rotation and lost-write rules, without parsing a format and whatever the line format.
    // timeText is NUL-terminated; message is the `length` bytes before its terminating NUL.
    void WriteMessageLine(const char* timeText, const char* message, size_t length);

    // In the child of a fork: drops the buffer inherited from the parent without writing it (the
    // parent's lines, which the parent writes), closes the descriptor, and forgets the parent's
    // size and lost-write bookkeeping. The next Open (or write) opens the file again
    // through an open file description of this process's own.
    void ForgetInheritedBuffer();
    // The lock that guards the buffer, for the engine's fork handling (it holds it across fork).
    kem::osdep::CriticalSection& StateLock() { return lock; }

    // Adds writes that the caller gave up (for example messages it could not format or take the
    // file lock for) to the lost-write count, which saturates at INT32_MAX.
    void AddLostWrites(int64_t count);

    // Read-only views. The first five are fixed once Configure has run; the others are read under
    // `lock`.
    bool FlushAfterEveryWrite() const { return flushAfterEveryWrite; }
    bool WriteHeaderFooter() const { return writeHeaderFooter; }
    int64_t MaxSize() const { return maxSize; }
    const kem::WideString& LogPath() const { return logPath; }
    const kem::WideString& BackupPath() const { return backupPath; }
    int64_t Size() const;
    int32_t LostWrites() const;
    // Lines lost since the log was configured (or forgotten after fork), each counted once.
    int64_t LostWritesSinceStart() const;
    bool IsOpen() const;
    // True while lines are buffered that no write has taken yet.
    bool HasBufferedLines() const;

  private:
    friend class TraceLogFileLock;

    // Fills the `length` bytes of one line at out.
    using LineFiller = void (*)(char* out, size_t length, const void* context);
    // What a piece of the buffer is: a message line counts in the lost-write ledger, the lines of
    // a header or footer do not, and a note carries the ledger's count.
    using LineKind = LogLineBuffer::Kind;

    // Buffers `lines` whole lines of `length` bytes that fill makes.
    void WriteLine(size_t length, uint32_t lines, LineFiller fill, const void* context);
    // Room for `length` more bytes at the end of the buffer, writing out what it holds first when
    // they do not fit (null when that write failed; the file is to be closed then). Raises
    // std::bad_alloc when the buffer cannot grow for a longer line.
    char* Reserve(size_t length);
    bool Commit(LineKind kind, size_t length);
    bool Append(LineKind kind, const char* text, size_t length);
    bool AppendRendered(LineKind kind, const RenderedLines& rendered);
    void WriteHeldMessage();
    void ConfigureFrom(bool writeHeaderFooterValue, int64_t maxSizeValue, bool flushValue);
    void BeginHold();
    void EndPieceOfLine();
    bool WriteHeaderLines(const kem::AbsTime& at);
    bool FlushBuffer();
    void FlushAndClose();
    void DiscardAndClose();
    bool TruncateLog();
    void CloseWithoutWriting();
    static int64_t TakeCarriedLostWrites();
    bool LastLockWaitTimedOut() const;
    void NoteLockWait(bool held);
    bool PathStillNamesLog(const kem::osdep::FileIdentity& identity);

    // RotatingLog, with `lock` held.
    int64_t CurrentSize() const override;
    int64_t SizeLimit() const override;
    bool IsOpenForRotation() const override;
    bool FinishSection() override;
    bool CopyToBackup() override;
    bool EmptyLog() override;
    void StartSection() override;
    LostWriteLedger& Ledger() override;
    bool RenameToBackup() override;
    void OpenNewLog() override;
    bool ExchangeForNewLog() override;
    void TellOthersTheLogMoved();

    void MakeRoomForBackup();
    bool RotatedElsewhere();

    kem::WideString logPath;
    kem::NarrowString logPathNarrow;
    kem::WideString backupPath;
    kem::NarrowString backupPathNarrow;
    mutable kem::osdep::CriticalSection lock;
    int fd_ = -1;
    int64_t checkedPathNs_ = -1;  // when the log's path was last compared with fd_, or -1
    int64_t size = 0;
    int64_t maxSize = 0x10000;
    bool writeHeaderFooter = false;
    bool isOpen = false;
    bool flushAfterEveryWrite = false;
    kem::osdep::NamedMutex fileMutex;

    // Lines not yet written.
    LogLineBuffer buffer_;
    LostWriteLedger ledger;
    std::unique_ptr<LogRotation> rotation;
    int32_t backupCount = 1;
    bool backupNameFree = false;  // older backups moved up for a backup not yet made
    // The count of rotations by rename kept in the lock file, as this process last saw it: a
    // rotation by rename in any process raises it, telling the others that the log's path now
    // names a new file.
    uint64_t seenRotations = 0;
    bool pathMoved_ = false;  // the rotation count rose: look at the log's path in this hold
    // The size at which the file last ended with a line feed as far as this process knows (after
    // its own flush, or a look at the end), or -1.
    int64_t sizeEndingInLineFeed_ = -1;
    bool ownPieceLeft_ = false;  // a failed cut-back left a piece of this process's own lines
    bool openPending_ = false;   // the open with its header waits for the next hold
    kem::AbsTime pendingStart_;  // the time of the start that left the open to the writer
    bool lockTimedOut_ = false;  // the last bounded wait for the named mutex ended without it
    // Under `lock`: the renderer of the writer's lines (which holds a JSON message in parts), and
    // that of the header, note and footer, whose bytes never stand in for a line being written.
    std::unique_ptr<LineRenderer> lineRenderer_;
    std::unique_ptr<LineRenderer> frameRenderer_;
};

// Holds a TraceLogFile's named mutex for a scope: entering locks it and re-measures the file (and
// opens it, when a start left that to this hold); leaving writes out the buffer and unlocks. The
// one-argument form waits as long as another process holds the lock (tests and benchmarks use it);
// the engine's holds wait at most timeoutMs, and Held() tells whether the lock was taken. Entering
// raises what NamedMutex::Lock raises (PosixError); leaving never throws.
class TraceLogFileLock {
  public:
    explicit TraceLogFileLock(TraceLogFile& file);
    TraceLogFileLock(TraceLogFile& file, uint32_t timeoutMs);
    ~TraceLogFileLock();
    TraceLogFileLock(const TraceLogFileLock&) = delete;
    TraceLogFileLock& operator=(const TraceLogFileLock&) = delete;

    bool Held() const { return held_; }

  private:
    void Begin();

    TraceLogFile* file_;
    kem::osdep::NamedMutex* mutex_;
    bool held_ = false;
};

}  // namespace logwell
}  // namespace ox

#endif
