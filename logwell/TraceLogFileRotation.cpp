// TraceLogFile's side of rotation: the RotatingLog operations that the rotation modes of
// LogRotation.h act through, the numbered backups, rotation by exchange (LogExchange.h) and by
// rename, and the rotation count in the lock file through which the other processes of the log
// learn that its path names a new file. All run with `lock` held, under the log's named mutex.
#include "logwell/TraceLogFile.h"

#include "kem/exception/Exception.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/SharedFileOps.h"
#include "logwell/BackupNames.h"
#include "logwell/LogExchange.h"

namespace ox {
namespace logwell {

using kem::osdep::CriticalSectionLock;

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
    WriteHeaderLines(kem::osdep::GetCurrentAbsTime());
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
    TellOthersTheLogMoved();
    return true;
}

bool TraceLogFile::ExchangeForNewLog() {
    NewLogFile fresh;
    if (!CreateNewLogBeside(logPathNarrow, &fresh)) {
        return false;
    }
    MakeRoomForBackup();
    // The header goes into the new log before it takes the log's place; should the exchange not
    // happen, the log, its size and the count its note carried are as they were.
    const int oldFd = fd_;
    const int64_t oldSize = size;
    const int64_t oldSizeEnding = sizeEndingInLineFeed_;
    const LostWriteLedger oldLedger = ledger;
    fd_ = fresh.fd;
    size = 0;
    sizeEndingInLineFeed_ = 0;
    StartSection();
    bool exchanged =
        FlushBuffer() && kem::osdep::ExchangeEntries(fresh.path.CStr(), logPathNarrow.CStr()) == 0;
    // The old log now has the temporary name: on to the backup's. Where that fails it goes back to
    // the log's path (should even that fail, the new log stays the log).
    if (exchanged && kem::osdep::RenameEntry(fresh.path.CStr(), backupPathNarrow.CStr()) != 0 &&
        kem::osdep::ExchangeEntries(fresh.path.CStr(), logPathNarrow.CStr()) == 0) {
        exchanged = false;
    }
    if (!exchanged) {
        buffer_.Discard();
        kem::osdep::RemoveEntry(fresh.path.CStr());
        kem::osdep::CloseFile(fresh.fd);
        fd_ = oldFd;
        size = oldSize;
        sizeEndingInLineFeed_ = oldSizeEnding;
        ledger = oldLedger;
        return false;
    }
    kem::osdep::CloseFile(oldFd);
    checkedPathNs_ = -1;
    TellOthersTheLogMoved();
    return true;
}

// After the log's path was given a new file: the backup name is taken again, and the rotation
// count in the lock file rises. Other processes write only under the named mutex, which this
// process holds: they read the raised count when they next take it, before their next line.
// Should it not be stored, the path check still finds the new log.
void TraceLogFile::TellOthersTheLogMoved() {
    backupNameFree = false;
    uint64_t count = 0;
    if (fileMutex.ReadSharedCounter(&count) && fileMutex.WriteSharedCounter(count + 1)) {
        seenRotations = count + 1;
    }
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

}  // namespace logwell
}  // namespace ox
