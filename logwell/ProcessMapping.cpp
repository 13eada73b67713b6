// The process's file of unwritten lines: see ProcessMapping.h.
#include "logwell/ProcessMapping.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <new>

#include "kem/osdep/AtFork.h"
#include "kem/osdep/CreateSharedUnixDir.h"
#include "kem/osdep/DirectoryEntry.h"
#include "kem/osdep/FileOwnership.h"
#include "kem/osdep/MappedFile.h"
#include "kem/osdep/ThreadIdentity.h"
#include "logwell/BlockSlab.h"
#include "logwell/SiteTable.h"
#include "logwell/SubmitClock.h"
#include "logwell/ThreadRings.h"

namespace ox {
namespace logwell {

namespace {

constexpr size_t kPage = 4096;

size_t RoundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

struct Layout {
    size_t sites;
    size_t rings;
    size_t slab;
    size_t end;
};

Layout LayoutFor(uint64_t maxBlocks, uint32_t slots, uint32_t cells) {
    Layout layout;
    layout.sites = RoundUp(sizeof(MappingHeader), kPage);
    layout.rings = RoundUp(layout.sites + SiteTable::MemorySize(), kPage);
    layout.slab = RoundUp(layout.rings + ThreadRings::MemorySize(slots, cells), kPage);
    layout.end = RoundUp(layout.slab + BlockSlab::MemorySize(maxBlocks), kPage);
    return layout;
}

// The one mapping of the process, and what it was made for. Never freed: blocks and rings in it
// are used until the process ends.
ProcessMapping* made = nullptr;
kem::osdep::MappedFile madeFile;
uint64_t madeBlocks = 0;
int lastError = 0;

// Fork: the parent copies the mapping last of everything it prepares, with every lock of the
// engine held (no writer changes the rings, no thread claims one, no site is registered, the
// factory's list stays), and the child puts the copy in place first of everything. A client thread
// of the parent that goes on logging meanwhile only takes blocks and fills cells, so the child
// sees at worst a block taken that no cell of its copy names yet: lost to the child, never used
// twice.
class MappingForkHandler final : public kem::osdep::ForkParticipant {
  public:
    MappingForkHandler() : ForkParticipant(kRankLeaf + 1) {}
    void PrepareFork() noexcept override {
        if (made != nullptr && madeFile.descriptor >= 0) {
            snapshot_ = kem::osdep::TakeForkSnapshot(madeFile);
        }
    }
    void ParentAfterFork() noexcept override {
        kem::osdep::DropForkSnapshot(madeFile, snapshot_);
        snapshot_ = nullptr;
    }
    void ChildAfterFork() noexcept override {
        if (made != nullptr && madeFile.descriptor >= 0) {
            kem::osdep::PrivatizeInChild(&madeFile, snapshot_);
            madeFile.descriptor = -1;
        }
        snapshot_ = nullptr;
    }

  private:
    void* snapshot_ = nullptr;
};

// Registered when the library is loaded: a participant must not be registered while a lock that
// one takes is held (the engine starts under EngineLock). Never destroyed.
struct RegisterAtLoad {
    RegisterAtLoad() { new (std::nothrow) MappingForkHandler(); }
} registerAtLoad;

// At exit (or unload) the file goes when nothing is left in it to recover.
struct RemoveAtExit {
    ~RemoveAtExit() {
        if (made == nullptr || madeFile.descriptor < 0) {
            return;
        }
        MappingHeader* header = made->Header();
        if (header->ringsPlaced.load(std::memory_order_acquire) != 0) {
            ThreadRing* rings = static_cast<ThreadRing*>(made->RingsMemory());
            for (uint32_t slot = 0; slot < header->ringSlots; ++slot) {
                if (rings[slot].head.load(std::memory_order_acquire) !=
                    rings[slot].tail.load(std::memory_order_acquire)) {
                    return;
                }
            }
        }
        kem::osdep::RemoveEntry(made->Path());
    }
} removeAtExit;

}  // namespace

size_t ProcessMapping::SizeFor(uint64_t maxBlocks, uint32_t slots, uint32_t cells) noexcept {
    return LayoutFor(maxBlocks, slots, cells).end;
}

ProcessMapping* ProcessMapping::Existing() noexcept {
    return made;
}

int ProcessMapping::WhyNot() noexcept {
    return lastError;
}

int ProcessMapping::Probe(const char* directory, uint64_t maxBlocks, uint32_t slots,
                          uint32_t cells) noexcept {
    if (maxBlocks > kMaxSlabBlocks) {
        maxBlocks = kMaxSlabBlocks;
    }
    char path[4096];
    const int length =
        snprintf(path, sizeof path, "%sprobe-%d-%llu", directory,
                 static_cast<int>(kem::osdep::CurrentProcessId()),
                 static_cast<unsigned long long>(kem::osdep::WallClockNanoseconds()));
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        return ENAMETOOLONG;
    }
    kem::osdep::MappedFile file;
    const int error = kem::osdep::CreateMappedFile(
        path, LayoutFor(maxBlocks, slots, ThreadRings::RoundedCells(cells)).end, &file);
    if (error != 0) {
        return error;
    }
    kem::osdep::RemoveEntry(path);
    kem::osdep::CloseMappedFile(&file);
    return 0;
}

ProcessMapping* ProcessMapping::ForEngine(const char* logPath, uint64_t maxBlocks, uint32_t slots,
                                          uint32_t cells) noexcept {
    if (maxBlocks > kMaxSlabBlocks) {
        maxBlocks = kMaxSlabBlocks;
    }
    if (made != nullptr) {
        const MappingHeader* header = made->header_;
        return madeBlocks == maxBlocks && header->ringSlots == slots &&
                       header->ringCells == ThreadRings::RoundedCells(cells)
                   ? made
                   : nullptr;
    }
    if (maxBlocks > kMaxSlabBlocks) {
        maxBlocks = kMaxSlabBlocks;
    }
    const size_t pathLength = strlen(logPath);
    if (pathLength >= kMaxMappedLogPath) {
        lastError = ENAMETOOLONG;
        return nullptr;
    }
    try {
        std::unique_ptr<ProcessMapping> mapping(new ProcessMapping());
        const uint64_t createdNs = kem::osdep::WallClockNanoseconds();
        const int32_t pid = kem::osdep::CurrentProcessId();
        wchar_t name[64];
        swprintf(name, sizeof name / sizeof name[0], L"%d-%llu", static_cast<int>(pid),
                 static_cast<unsigned long long>(createdNs));
        const kem::NarrowString path = kem::osdep::GetSharedFilePath(
            kem::WideString(kMappingDirectory), kem::WideString(name));
        if (path.Length() >= sizeof mapping->path_) {
            lastError = ENAMETOOLONG;
            return nullptr;
        }
        memcpy(mapping->path_, path.CStr(), path.Length() + 1);
        const uint32_t rounded = ThreadRings::RoundedCells(cells);
        const Layout layout = LayoutFor(maxBlocks, slots, rounded);
        kem::osdep::MappedFile file;
        const int error = kem::osdep::CreateMappedFile(mapping->path_, layout.end, &file);
        if (error != 0) {
            lastError = error;
            return nullptr;
        }
        MappingHeader* header = new (file.base) MappingHeader();
        memcpy(header->magic, kMappingMagic, sizeof header->magic);
        header->version = kMappingVersion;
        header->headerSize = sizeof(MappingHeader);
        header->fileSize = layout.end;
        header->processId = pid;
        header->userId = kem::osdep::EffectiveUserId();
        header->createdNs = createdNs;
        header->siteOffset = layout.sites;
        header->siteSize = SiteTable::MemorySize();
        header->ringsOffset = layout.rings;
        header->ringsSize = ThreadRings::MemorySize(slots, rounded);
        header->ringSlots = slots;
        header->ringCells = rounded;
        header->slabOffset = layout.slab;
        header->slabBlocks = maxBlocks;
        header->blockSize = static_cast<uint32_t>(BlockSlab::kBlockBytes);
        header->ringSize = sizeof(ThreadRing);
        header->slabAddress = reinterpret_cast<uintptr_t>(file.base) + layout.slab;
        header->logPathLength = static_cast<uint32_t>(pathLength);
        header->stampsFromCounter = StampsFromCounter() ? 1 : 0;
        header->anchorStamp = SubmitStampNow();
        header->anchorRealNs = static_cast<int64_t>(kem::osdep::WallClockNanoseconds());
        memcpy(header->logPath, logPath, pathLength + 1);
        mapping->header_ = header;
        madeFile = file;
        madeBlocks = maxBlocks;
        made = mapping.release();
        lastError = 0;
        return made;
    } catch (const std::exception&) {
        lastError = ENOMEM;
        return nullptr;
    }
}

void* ProcessMapping::SiteMemory() noexcept {
    return reinterpret_cast<char*>(header_) + header_->siteOffset;
}

void* ProcessMapping::RingsMemory() noexcept {
    return reinterpret_cast<char*>(header_) + header_->ringsOffset;
}

void* ProcessMapping::SlabMemory() noexcept {
    return reinterpret_cast<char*>(header_) + header_->slabOffset;
}

}  // namespace logwell
}  // namespace ox
