// Recovering the lines of processes that died: see Recovery.h.
#include "logwell/Recovery.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "kem/osdep/AbsTime.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/FileOwnership.h"
#include "kem/osdep/MappedFile.h"
#include "logwell/BlockSlab.h"
#include "logwell/ProcessMapping.h"
#include "logwell/RecordWriter.h"
#include "logwell/SiteTable.h"
#include "logwell/SubmitClock.h"
#include "logwell/ThreadRings.h"
#include "logwell/TraceLogFile.h"

namespace ox {
namespace logwell {

namespace {

using kem::osdep::MappedFile;
using kem::osdep::MappedFileOpen;

// Lines marked taken in the header before they are written, at a time.
constexpr size_t kLinesPerMark = 64;
// A file too small to hold a header is removed only when its name says it is older than this: a
// process that is making its own file right now has not locked it yet.
constexpr uint64_t kUnfinishedFileNs = 60ull * 1000 * 1000 * 1000;
constexpr uint32_t kMaxSlots = 4096;
constexpr uint32_t kMaxCells = 1u << 20;

// "<pid>-<nanoseconds>", both decimal; false for any other name.
bool ParseName(const std::string& name, int32_t* pid, uint64_t* createdNs) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == name.size() ||
        name.size() - dash - 1 > 20) {
        return false;
    }
    uint64_t first = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        first = first * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    uint64_t second = 0;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
        if (second > (UINT64_MAX - digit) / 10) {
            return false;
        }
        second = second * 10 + digit;
    }
    if (first == 0 || first > INT32_MAX) {
        return false;
    }
    *pid = static_cast<int32_t>(first);
    *createdNs = second;
    return true;
}

// offset + size lies within total, without overflow.
bool Within(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

// The header copied out of the file, checked against the file's size. False when it cannot be
// trusted.
bool ReadHeader(const MappedFile& file, MappingHeader* out, std::string* problem) {
    // Copied field by field: the file may change under the reader.
    const MappingHeader* in = static_cast<const MappingHeader*>(file.base);
    memcpy(out->magic, in->magic, sizeof out->magic);
    out->version = in->version;
    out->headerSize = in->headerSize;
    out->fileSize = in->fileSize;
    out->processId = in->processId;
    out->userId = in->userId;
    out->createdNs = in->createdNs;
    out->siteOffset = in->siteOffset;
    out->siteSize = in->siteSize;
    out->ringsOffset = in->ringsOffset;
    out->ringsSize = in->ringsSize;
    out->ringSlots = in->ringSlots;
    out->ringCells = in->ringCells;
    out->slabOffset = in->slabOffset;
    out->slabBlocks = in->slabBlocks;
    out->blockSize = in->blockSize;
    out->ringSize = in->ringSize;
    out->slabAddress = in->slabAddress;
    out->sitesPlaced.store(in->sitesPlaced.load(std::memory_order_acquire));
    out->ringsPlaced.store(in->ringsPlaced.load(std::memory_order_acquire));
    out->recovered.store(in->recovered.load(std::memory_order_acquire));
    out->logPathLength = in->logPathLength;
    out->stampsFromCounter = in->stampsFromCounter;
    out->anchorStamp = in->anchorStamp;
    out->anchorRealNs = in->anchorRealNs;
    memcpy(out->logPath, in->logPath, sizeof out->logPath);

    const uint64_t total = file.size;
    if (memcmp(out->magic, kMappingMagic, sizeof kMappingMagic) != 0 ||
        out->version != kMappingVersion || out->headerSize != sizeof(MappingHeader)) {
        *problem = "not a file of this version";
        return false;
    }
    if (out->fileSize != total || out->userId != kem::osdep::EffectiveUserId() ||
        out->logPathLength >= kMaxMappedLogPath ||
        memchr(out->logPath, '\0', out->logPathLength + 1) != out->logPath + out->logPathLength) {
        *problem = "damaged header";
        return false;
    }
    const uint64_t cells = out->ringCells;
    if (out->ringSize != sizeof(ThreadRing) || out->blockSize != BlockSlab::kBlockBytes ||
        out->ringSlots == 0 || out->ringSlots > kMaxSlots || cells < 2 || cells > kMaxCells ||
        (cells & (cells - 1)) != 0 ||
        out->ringsSize != ThreadRings::MemorySize(out->ringSlots, out->ringCells) ||
        out->slabBlocks > ProcessMapping::kMaxSlabBlocks ||
        !Within(out->ringsOffset, out->ringsSize, total) ||
        !Within(out->slabOffset, BlockSlab::MemorySize(out->slabBlocks), total) ||
        out->ringsOffset % 64 != 0 || out->slabOffset % 64 != 0) {
        *problem = "damaged layout";
        return false;
    }
    if (out->sitesPlaced.load() != 0 && (out->siteSize != SiteTable::MemorySize() ||
                                         !Within(out->siteOffset, out->siteSize, total))) {
        *problem = "damaged layout";
        return false;
    }
    return true;
}

// A private copy of the dead process's site table whose every entry names texts inside it; null
// when there is none or its head is damaged. Entries past the first damaged one are not used.
class CopiedSites {
  public:
    bool Copy(const MappedFile& file, const MappingHeader& header) {
        if (header.sitesPlaced.load() == 0) {
            return false;
        }
        memory_.reset(static_cast<char*>(calloc(1, SiteTable::MemorySize())));
        if (memory_ == nullptr) {
            throw std::bad_alloc();
        }
        memcpy(memory_.get(), static_cast<const char*>(file.base) + header.siteOffset,
               SiteTable::MemorySize());
        SiteTableHeader* head = reinterpret_cast<SiteTableHeader*>(memory_.get());
        if (head->magic != kSiteTableMagic || head->version != kSiteTableVersion ||
            head->capacity != SiteTable::kCapacity ||
            head->textCapacity != SiteTable::kTextCapacity) {
            return false;
        }
        SiteEntry* entries = reinterpret_cast<SiteEntry*>(memory_.get() + sizeof(SiteTableHeader));
        const char* text =
            memory_.get() + sizeof(SiteTableHeader) + sizeof(SiteEntry) * SiteTable::kCapacity;
        uint32_t count = head->count.load(std::memory_order_relaxed);
        if (count > SiteTable::kCapacity) {
            count = SiteTable::kCapacity;
        }
        uint32_t good = 0;
        while (good < count && EntryFits(entries[good], text)) {
            ++good;
        }
        head->count.store(good == 0 ? 1 : good, std::memory_order_relaxed);
        if (good == 0) {
            // Entry 0, "no site", as a table of the engine's own has it.
            memset(&entries[0], 0, sizeof entries[0]);
            entries[0].level = kSiteNoLevel;
            entries[0].syntax = kSiteText;
        }
        table_ = SiteTable::View(memory_.get());
        return true;
    }

    const SiteTable* Table() const { return table_ ? &*table_ : nullptr; }

  private:
    // Each text lies inside the text bytes and ends in its NUL; level and syntax are known ones.
    static bool TextFits(const char* text, uint32_t offset, uint32_t length) {
        return Within(offset, uint64_t{length} + 1, SiteTable::kTextCapacity) &&
               text[offset + length] == '\0';
    }
    static bool EntryFits(const SiteEntry& entry, const char* text) {
        return TextFits(text, entry.format, entry.formatLength) &&
               TextFits(text, entry.tag, entry.tagLength) &&
               TextFits(text, entry.file, entry.fileLength) &&
               TextFits(text, entry.kinds, entry.argumentCount) &&
               entry.formatLength <= kMaxSiteFormatBytes &&
               entry.argumentCount <= kMaxSiteArguments &&
               (entry.level <= 5 || entry.level == kSiteNoLevel) && entry.syntax <= kSitePrintf;
    }

    struct Free {
        void operator()(char* memory) const { free(memory); }
    };
    std::unique_ptr<char, Free> memory_;
    std::unique_ptr<SiteTable> table_;
};

// One submitted cell.
struct Entry {
    uint64_t stamp;
    uint32_t slot;
    uint64_t position;
    uint64_t ref;
};

// The submitted cells of every ring, oldest first. A ring whose head and tail cannot be right is
// skipped.
std::vector<Entry> SubmittedCells(const MappedFile& file, const MappingHeader& header) {
    std::vector<Entry> entries;
    if (header.ringsPlaced.load() == 0) {
        return entries;
    }
    const char* base = static_cast<const char*>(file.base) + header.ringsOffset;
    const ThreadRing* rings = reinterpret_cast<const ThreadRing*>(base);
    const RingCell* cells =
        reinterpret_cast<const RingCell*>(base + sizeof(ThreadRing) * header.ringSlots);
    const uint64_t perRing = header.ringCells;
    for (uint32_t slot = 0; slot < header.ringSlots; ++slot) {
        const uint64_t head = rings[slot].head.load(std::memory_order_acquire);
        const uint64_t tail = rings[slot].tail.load(std::memory_order_acquire);
        if (tail < head || tail - head > perRing) {
            continue;
        }
        for (uint64_t position = head; position != tail; ++position) {
            const RingCell& cell = cells[slot * perRing + (position & (perRing - 1))];
            entries.push_back(Entry{cell.stamp.load(std::memory_order_relaxed), slot, position,
                                    cell.ref.load(std::memory_order_relaxed)});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.stamp != b.stamp) {
            return a.stamp < b.stamp;
        }
        return a.slot != b.slot ? a.slot < b.slot : a.position < b.position;
    });
    return entries;
}

// The place in the slab of a cell's block, or false for anything else (a flush token, a block
// of another factory, an address that is no place).
bool SlabPlace(const MappingHeader& header, uint64_t ref, uint64_t* place) {
    if (ref < header.slabAddress) {
        return false;
    }
    const uint64_t offset = ref - header.slabAddress;
    if (offset % BlockSlab::kBlockBytes != 0 ||
        offset / BlockSlab::kBlockBytes >= header.slabBlocks) {
        return false;
    }
    *place = offset / BlockSlab::kBlockBytes;
    return true;
}

// Where an engine block's notes start: behind the client's block, as this build lays it out (the
// same build wrote the file: the header's block size says so).
size_t RecordOffset() {
    static const size_t offset = [] {
        EngineBlock probe;
        return static_cast<size_t>(reinterpret_cast<const char*>(&probe.record) -
                                   reinterpret_cast<const char*>(&probe));
    }();
    return offset;
}

template <typename T>
void ReadAt(const char* bytes, size_t offset, T* out) {
    memcpy(static_cast<void*>(out), bytes + offset, sizeof *out);
}

// A block of the engine's own holding the dead block's fields, read by their fixed offsets (the
// bytes are no object of this process: their virtual table pointer is the dead process's), never
// its pointers, with no owner, so that nothing gives it back to a factory.
void CopyBlock(const MappedFile& file, const MappingHeader& header, uint64_t place,
               EngineBlock* out) {
    const char* bytes =
        static_cast<const char*>(file.base) + header.slabOffset + place * BlockSlab::kBlockBytes;
    ReadAt(bytes, 8, &out->clientValue1);
    ReadAt(bytes, 12, &out->textOffset);
    ReadAt(bytes, 16, &out->timestamp);
    ReadAt(bytes, 32, &out->clientValue2);
    memcpy(out->text, bytes + 36, sizeof out->text);
    out->owner = nullptr;
    uint8_t overflow;
    ReadAt(bytes, 560, &overflow);
    out->overflow = overflow != 0;
    const char* record = bytes + RecordOffset();
    ReadAt(record, offsetof(RecordInfo, site), &out->record.site);
    ReadAt(record, offsetof(RecordInfo, flags), &out->record.flags);
    ReadAt(record, offsetof(RecordInfo, length), &out->record.length);
    ReadAt(record, offsetof(RecordInfo, threadId), &out->record.threadId);
    ReadAt(record, offsetof(RecordInfo, stamp), &out->record.stamp);
    uint8_t kind;
    ReadAt(record, offsetof(RecordInfo, kind), &kind);
    out->record.kind =
        kind == static_cast<uint8_t>(BlockKind::kRecord) ? BlockKind::kRecord : BlockKind::kRaw;
    out->record.next = nullptr;
}

// A stamp of the dead process as a time: from the anchor its file was made with, at the rate of
// this process's own stamp clock when both count the processor's ticks (nanoseconds otherwise).
kem::AbsTime StampTime(const MappingHeader& header, uint64_t stamp, double nsPerTick) {
    const double ticks = stamp >= header.anchorStamp
                             ? static_cast<double>(stamp - header.anchorStamp)
                             : -static_cast<double>(header.anchorStamp - stamp);
    const double rate = header.stampsFromCounter != 0 ? nsPerTick : 1.0;
    const double total = static_cast<double>(header.anchorRealNs) + ticks * rate;
    if (!(total >= 0.0) || total > 9.2e18) {
        return kem::NoTime;
    }
    const int64_t ns = static_cast<int64_t>(total);
    return kem::osdep::AbsTimeFromUnixTime(ns / 1000000000, ns % 1000000000);
}

class FileRecovery {
  public:
    FileRecovery(TraceLogFile* log, const RecoveryOptions& options, double nsPerTick)
        : log_(log), options_(options), nsPerTick_(nsPerTick) {}

    // Writes what the locked and mapped file holds; true when all of it is taken.
    bool Run(MappedFile& file, const MappingHeader& header, RecoveredFile* result) {
        CopiedSites sites;
        sites.Copy(file, header);
        const std::vector<Entry> entries = SubmittedCells(file, header);
        MappingHeader* shared = static_cast<MappingHeader*>(file.base);
        uint64_t start = header.recovered.load();
        if (start > entries.size()) {
            start = entries.size();
        }
        if (start == entries.size()) {
            return true;
        }
        uint64_t lines = 0;
        for (size_t i = start; i < entries.size(); ++i) {
            uint64_t place;
            lines += SlabPlace(header, entries[i].ref, &place) ? 1 : 0;
        }
        TraceLogFileLock hold(*log_, options_.lockWaitMs);
        if (!hold.Held()) {
            result->problem = "the log's lock was not free";
            return false;
        }
        if (lines > 0) {
            WriteNote(lines, static_cast<int32_t>(header.processId));
        }
        RecordWriter records(log_, sites.Table(), options_.tagNames);
        records.SetProcessId(static_cast<int32_t>(header.processId));
        processId_ = static_cast<int32_t>(header.processId);
        std::unique_ptr<EngineBlock> block(new EngineBlock());
        for (size_t next = start; next < entries.size();) {
            const size_t end =
                entries.size() - next > kLinesPerMark ? next + kLinesPerMark : entries.size();
            // Marked taken before they are written: never twice, at worst lost.
            shared->recovered.store(end, std::memory_order_release);
            for (; next < end; ++next) {
                const Entry& entry = entries[next];
                uint64_t place;
                if (entry.ref == kDropMarker) {
                    WriteOverflow();
                    continue;
                }
                if (!SlabPlace(header, entry.ref, &place)) {
                    continue;
                }
                CopyBlock(file, header, place, block.get());
                try {
                    WriteBlock(block, records);
                    ++result->lines;
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception&) {
                    // A line that cannot be made (a time out of every range) is lost alone.
                    log_->AddLostWrites(1);
                }
            }
            log_->Flush();
        }
        const RecordWriter::Outcome outcome = records.WriteHeld();
        (void)outcome;
        log_->Flush();
        return true;
    }

  private:
    void WriteBlock(std::unique_ptr<EngineBlock>& block, RecordWriter& records) {
        if (block->record.kind == BlockKind::kRecord) {
            block->timestamp = StampTime(header_, block->record.stamp, nsPerTick_);
            const RecordWriter::Outcome outcome = records.Take(block.get());
            if (outcome.written) {
                lastTime_ = outcome.writtenTime;
            }
            if (outcome.overflow) {
                WriteOverflow();
            }
            if (outcome.kept) {
                // Held for the rest of its message: the writer owns it now.
                kept_.push_back(std::move(block));
                block.reset(new EngineBlock());
            }
            return;
        }
        log_->Write(RawBlockLine(*block, processId_, block->record.threadId));
        lastTime_ = block->timestamp;
        if (block->overflow) {
            WriteOverflow();
        }
    }

    // The overflow line of drops the ended process marked, with the time of the line before it.
    void WriteOverflow() {
        LineFields line;
        line.event = LineEvent::kOverflow;
        line.facts.time = lastTime_;
        line.facts.processId = processId_;
        log_->Write(line);
    }

    // Classic writes the note as the lost-write note stands, a line without a time; ISO and JSON
    // as a warning of the ended process, at the moment of recovery.
    void WriteNote(uint64_t lines, int32_t processId) {
        char text[160];
        const int length = snprintf(text, sizeof text,
                                    "Note: %llu lines recovered from process %d, which ended "
                                    "before they were written.",
                                    static_cast<unsigned long long>(lines), processId);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
            return;
        }
        if (log_->Format() == LineFormat::kClassic) {
            log_->Printf("%s\n", text);
            return;
        }
        LineFields line;
        line.text = text;
        line.length = static_cast<size_t>(length);
        line.facts.time = kem::osdep::GetCurrentAbsTime();
        line.facts.processId = processId;
        line.facts.level = 3;
        log_->Write(line);
    }

  public:
    MappingHeader header_;

  private:
    TraceLogFile* log_;
    const RecoveryOptions& options_;
    double nsPerTick_;
    kem::AbsTime lastTime_ = kem::NoTime;
    int32_t processId_ = 0;
    std::vector<std::unique_ptr<EngineBlock>> kept_;
};

}  // namespace

std::string MappingDirectory() {
    const kem::NarrowString probe =
        kem::osdep::GetSharedFilePath(kem::WideString(kMappingDirectory), kem::WideString(L"x"));
    std::string directory(probe.CStr(), probe.Length());
    return directory.substr(0, directory.size() - 1);
}

RecoveryOutcome RecoverUnwritten(TraceLogFile* log, const RecoveryOptions& options) {
    RecoveryOutcome outcome;
    const std::string directory = MappingDirectory();
    const ProcessMapping* own = ProcessMapping::Existing();
    const std::string ownPath = own != nullptr ? own->Path() : "";
    double nsPerTick = options.nsPerTick;
    const uint64_t nowNs = kem::osdep::WallClockNanoseconds();
    for (const std::string& name : kem::osdep::ListDirectory(directory.c_str())) {
        int32_t pid = 0;
        uint64_t createdNs = 0;
        const std::string path = directory + name;
        if (!ParseName(name, &pid, &createdNs) || path == ownPath) {
            continue;
        }
        MappedFile file;
        int error = 0;
        const MappedFileOpen opened = kem::osdep::OpenMappedFile(
            path.c_str(), 0, ProcessMapping::kMaxFileBytes, &file, &error);
        if (opened == MappedFileOpen::kBusy) {
            ++outcome.busy;
            continue;
        }
        if (opened == MappedFileOpen::kForeign) {
            ++outcome.foreign;
            continue;
        }
        if (opened != MappedFileOpen::kOpened) {
            continue;
        }
        if (nsPerTick <= 0) {
            StampConverter converter;
            converter.Calibrate();
            nsPerTick = converter.NanosecondsPerTick();
        }
        RecoveredFile result;
        result.name = name;
        result.processId = pid;
        std::unique_ptr<FileRecovery> recovery(new FileRecovery(log, options, nsPerTick));
        bool done = false;
        bool remove = false;
        if (file.size < sizeof(MappingHeader)) {
            // Locked, so not being made now; an empty file younger than a minute may still be one
            // whose maker has not locked it yet.
            remove = nowNs > createdNs && nowNs - createdNs > kUnfinishedFileNs;
            result.problem = "too small to hold a header";
        } else if (!ReadHeader(file, &recovery->header_, &result.problem)) {
            remove = true;
        } else if (recovery->header_.processId != pid || recovery->header_.createdNs != createdNs) {
            result.problem = "its header names another process";
            remove = true;
        } else if (!options.logPath.empty() && options.logPath != recovery->header_.logPath) {
            kem::osdep::CloseMappedFile(&file);
            continue;  // another program's: its own next start recovers it
        } else {
            done = recovery->Run(file, recovery->header_, &result);
            remove = done;
        }
        if (remove) {
            // Removed under the lock: a recoverer that opened it meanwhile finds it unlinked.
            result.removed = kem::osdep::RemoveEntry(path.c_str()) == 0;
        }
        kem::osdep::CloseMappedFile(&file);
        outcome.lines += result.lines;
        outcome.files.push_back(result);
    }
    return outcome;
}

}  // namespace logwell
}  // namespace ox
