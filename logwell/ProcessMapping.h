// ProcessMapping: the process's file of unwritten lines, a mapping that outlives the process. It
// holds the site table's memory, the per-thread rings (logwell/ThreadRings.h) and the slab that
// the engine's blocks are made in (logwell/BlockSlab.h), so that what a client writes into a block
// and hands over is in the file as it is written, with no further cost. What was submitted and not
// yet taken by the writer is then the cells of each ring from its head to its tail, in the order
// of their stamps; the writer advances a ring's head before it writes the cell's line, so a line
// in the file is never one that the log has too (a line the writer had taken but not yet written
// out when the process died is lost, not doubled).
//
// The file is "<pid>-<nanoseconds>" in the shared directory's "unwritten" subdirectory, mode 0600,
// locked with flock for the process's life (see kem/osdep/MappedFile.h); its header repeats the
// pid, the moment and the log's path, so that a reused pid is never taken for the owner and a
// recoverer knows whose lines they are. It is made when the first engine of the process starts and
// kept for the rest of the process (later engines use it again); it is removed at exit when no
// ring holds anything, and otherwise left for the next start to recover (logwell/Recovery.h).
//
// A child of fork turns the range into private memory in its fork handler, before anything of the
// child writes it, and closes the inherited descriptor, so that the parent's file and lock are the
// parent's alone; the child has no file of its own (its lines are not recovered after its death).
//
// Made and looked up under EngineLock. Nothing raises.
#ifndef OX_LOGWELL_PROCESSMAPPING_H
#define OX_LOGWELL_PROCESSMAPPING_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace ox {
namespace logwell {

// Fixed layout: a recoverer of the same library reads it from another process's file.
constexpr char kMappingMagic[8] = {'L', 'W', 'U', 'N', 'W', 'R', 'T', '1'};
constexpr uint32_t kMappingVersion = 1;
constexpr size_t kMaxMappedLogPath = 3072;

struct MappingHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;  // sizeof(MappingHeader), the offset of the first region
    uint64_t fileSize;
    int32_t processId;
    uint32_t userId;
    uint64_t createdNs;  // when the file was made (also in its name)
    uint64_t siteOffset;
    uint64_t siteSize;
    uint64_t ringsOffset;
    uint64_t ringsSize;
    uint32_t ringSlots;
    uint32_t ringCells;
    uint64_t slabOffset;
    uint64_t slabBlocks;
    uint32_t blockSize;    // bytes of one block of the slab
    uint32_t ringSize;     // bytes of one ring's own fields
    uint64_t slabAddress;  // where the owner mapped the slab: cells refer to blocks by address
    std::atomic<uint32_t> sitesPlaced;  // 1 once the site table lives in the file
    std::atomic<uint32_t> ringsPlaced;  // 1 once the rings live in the file
    std::atomic<uint64_t> recovered;    // lines that recoverers have taken, in order
    uint32_t logPathLength;
    uint32_t stampsFromCounter;       // 1: stamps are the processor's counter, 0: nanoseconds
    uint64_t anchorStamp;             // a stamp read together with the real time below
    int64_t anchorRealNs;             // nanoseconds since 1970
    char logPath[kMaxMappedLogPath];  // the log the lines belong to, NUL-terminated
};
static_assert(sizeof(MappingHeader) <= 4096, "the header fits its page");

// The name of the mappings' subdirectory of the shared directory.
constexpr wchar_t kMappingDirectory[] = L"unwritten";

class ProcessMapping {
  public:
    // The process's mapping: made on the first call with room for maxBlocks blocks and rings of
    // slots by cells; null when it cannot be made (WhyNot tells the errno value) or when a later
    // call asks for other sizes. logPath is the engine's log.
    static ProcessMapping* ForEngine(const char* logPath, uint64_t maxBlocks, uint32_t slots,
                                     uint32_t cells) noexcept;
    // The mapping made so far, or null.
    static ProcessMapping* Existing() noexcept;
    // The errno value of the last failure to make it (0 when none).
    static int WhyNot() noexcept;

    // Whether a process's file of these sizes can be made in directory (a path ending in '/')
    // now: makes one under a name of its own and removes it again; 0, or the errno value of the
    // failure.
    static int Probe(const char* directory, uint64_t maxBlocks, uint32_t slots,
                     uint32_t cells) noexcept;

    // The bytes a mapping of these sizes takes.
    static size_t SizeFor(uint64_t maxBlocks, uint32_t slots, uint32_t cells) noexcept;
    // The most blocks the slab holds (further blocks come from the heap and are not recovered),
    // and the largest file a recoverer accepts.
    static constexpr uint64_t kMaxSlabBlocks = 65536;
    static constexpr size_t kMaxFileBytes = size_t{1} << 30;

    MappingHeader* Header() noexcept { return header_; }
    // Regions of the file; the caller tells the header when it has placed its state there.
    void* SiteMemory() noexcept;
    void* RingsMemory() noexcept;
    void* SlabMemory() noexcept;
    uint64_t SlabBlocks() const noexcept { return header_->slabBlocks; }
    uint32_t RingSlots() const noexcept { return header_->ringSlots; }
    uint32_t RingCells() const noexcept { return header_->ringCells; }

    // The file's path (empty after fork in the child).
    const char* Path() const noexcept { return path_; }

  private:
    ProcessMapping() = default;

    MappingHeader* header_ = nullptr;
    char path_[4096] = {};
};

}  // namespace logwell
}  // namespace ox

#endif
