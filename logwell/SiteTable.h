// SiteTable: the process's call sites (ILogwell3::RegisterSite), kept for the rest of the process:
// it outlives every engine, so that the indices a program holds stay valid when it releases the
// engine and starts another, and a child of fork inherits it with the indices of its parent.
//
// The table is one block of memory laid out without pointers: a header, a fixed array of entries,
// then the bytes of their texts, each entry naming its texts by offset. The count of entries is
// published with release after an entry and its texts are complete, so a reader (the writer thread
// now; a process that reads the table from a file mapping later) that loads it with acquire sees
// every entry below it whole. Entry 0 is the site "no site" (message alone) and always exists.
//
// Registering takes the table's lock (a leaf, held across fork) and copies everything the caller's
// site points to; it never raises (a site that cannot be kept gets index 0). Reading takes no lock.
#ifndef OX_LOGWELL_SITETABLE_H
#define OX_LOGWELL_SITETABLE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "logwell/ILogwell3.h"

namespace ox {
namespace logwell {

// One registered site. Texts are offsets into the table's text bytes, each NUL-terminated there.
// Fixed layout (40 bytes), so that another process can read it.
struct SiteEntry {
    uint32_t format;  // the format's bytes, formatLength of them; 0 and 0 when none
    uint32_t formatLength;
    uint32_t tag;  // the tag; tagLength 0 when none
    uint32_t tagLength;
    uint32_t file;  // the base name of the source file; fileLength 0 when none
    uint32_t fileLength;
    uint32_t kinds;  // argumentCount argument kinds
    int32_t line;    // 0 when unknown
    uint16_t argumentCount;
    uint8_t level;   // 0 (trace) to 5 (fatal), or kSiteNoLevel
    uint8_t syntax;  // kSiteText, kSiteBraces or kSitePrintf
    uint8_t flags;   // kSiteEntryFormats
    uint8_t reserved[3];
};
static_assert(sizeof(SiteEntry) == 40, "fixed layout");

// SiteEntry::flags: the writer formats the site's argument records itself.
constexpr uint8_t kSiteEntryFormats = 1u << 0;

// The head of the table's memory. Fixed layout.
struct SiteTableHeader {
    uint32_t magic;               // kSiteTableMagic
    uint32_t version;             // kSiteTableVersion
    uint32_t capacity;            // entries, entry 0 included
    uint32_t textCapacity;        // bytes of text
    std::atomic<uint32_t> count;  // entries complete, published with release
    uint32_t textUsed;            // under the registration lock
    uint64_t reserved;
};
static_assert(sizeof(SiteTableHeader) == 32, "fixed layout");

constexpr uint32_t kSiteTableMagic = 0x4C575354u;  // "LWST"
constexpr uint32_t kSiteTableVersion = 1;

// Limits of one site: a longer text, or more argument kinds, makes the site unregistrable (index
// 0), and the client formats its messages itself.
constexpr size_t kMaxSiteFormatBytes = 16384;
constexpr size_t kMaxSiteTagBytes = 256;
constexpr size_t kMaxSiteFileBytes = 1024;
constexpr size_t kMaxSiteArguments = 256;

class SiteTable {
  public:
    // Entries and text bytes of the process's table.
    static constexpr uint32_t kCapacity = 16384;
    static constexpr uint32_t kTextCapacity = 1u << 20;

    // The process's table, made on first use (null only when its memory cannot be had).
    static SiteTable* Process() noexcept;

    // Copies *site into a new entry; its index with kSiteFormatsArguments when the writer formats
    // its argument records (see ILogwell3::RegisterSite), or 0 when the site is not valid (an
    // unknown level or syntax, a size too small for the fields, a text or kind list too long or
    // missing) or the table is full.
    uint32_t Register(const LogSite* site) noexcept;

    // The entry of index, or null when there is none (index 0 gives the entry of "no site").
    const SiteEntry* Find(uint32_t index) const noexcept;
    // The text at offset of the table's text bytes.
    const char* Text(uint32_t offset) const noexcept { return text_ + offset; }
    const uint8_t* Bytes(uint32_t offset) const noexcept {
        return reinterpret_cast<const uint8_t*>(text_ + offset);
    }
    uint32_t Count() const noexcept { return header_->count.load(std::memory_order_acquire); }

    // The whole table's memory and its size, for a reader elsewhere.
    const void* Memory() const noexcept { return header_; }
    static size_t MemorySize() noexcept;

    // A table in memory of the caller's (MemorySize() bytes, zeroed), for tests.
    explicit SiteTable(void* memory) noexcept;
    // A reader of a table that exists in memory already (a copy of another process's, whose
    // entries the caller has checked); it never writes it.
    static std::unique_ptr<SiteTable> View(void* memory);

  private:
    struct Existing {};
    SiteTable(void* memory, Existing) noexcept;
    bool AddText(const char* text, size_t length, uint32_t* offset) noexcept;

    SiteTableHeader* header_;
    SiteEntry* entries_;
    char* text_;
};

}  // namespace logwell
}  // namespace ox

#endif
