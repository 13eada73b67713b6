// The process's site table: see SiteTable.h.
#include "logwell/SiteTable.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kem/osdep/AtFork.h"
#include "kem/osdep/CriticalSection.h"
#include "logwell/ArgumentFormatter.h"
#include "logwell/ProcessMapping.h"

namespace ox {
namespace logwell {

namespace {

using kem::osdep::CriticalSection;
using kem::osdep::CriticalSectionLock;

// The lock of every registration, a leaf. Made once and never destroyed (a client's static
// destructor may still register); held across fork so that a child never inherits it held.
CriticalSection& RegistrationLock() {
    static CriticalSection* const lock = new CriticalSection();
    static kem::osdep::ForkHeldLock forkHold(*lock);
    return *lock;
}

// Built when the library is loaded, before any client thread can register.
struct BuildAtLoad {
    BuildAtLoad() {
        try {
            RegistrationLock();
        } catch (...) {
        }
    }
} buildAtLoad;

constexpr size_t kEntriesOffset = sizeof(SiteTableHeader);
constexpr size_t kTextOffset = kEntriesOffset + sizeof(SiteEntry) * SiteTable::kCapacity;

// The length of text up to its NUL, or limit + 1 when it is longer than limit.
size_t BoundedLength(const char* text, size_t limit) {
    const void* nul = memchr(text, '\0', limit + 1);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : limit + 1;
}

const char* BaseName(const char* path, size_t* length) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    *length = strlen(base);
    return base;
}

bool ValidLevel(uint8_t level) {
    return level <= 5 || level == kSiteNoLevel;
}

}  // namespace

size_t SiteTable::MemorySize() noexcept {
    return kTextOffset + kTextCapacity;
}

SiteTable::SiteTable(void* memory) noexcept
    : header_(static_cast<SiteTableHeader*>(memory)),
      entries_(reinterpret_cast<SiteEntry*>(static_cast<char*>(memory) + kEntriesOffset)),
      text_(static_cast<char*>(memory) + kTextOffset) {
    header_->magic = kSiteTableMagic;
    header_->version = kSiteTableVersion;
    header_->capacity = kCapacity;
    header_->textCapacity = kTextCapacity;
    // Text offset 0 is the empty text, which entries without a text name.
    text_[0] = '\0';
    header_->textUsed = 1;
    SiteEntry& none = entries_[0];
    memset(&none, 0, sizeof none);
    none.level = kSiteNoLevel;
    none.syntax = kSiteText;
    header_->count.store(1, std::memory_order_release);
}

SiteTable::SiteTable(void* memory, Existing) noexcept
    : header_(static_cast<SiteTableHeader*>(memory)),
      entries_(reinterpret_cast<SiteEntry*>(static_cast<char*>(memory) + kEntriesOffset)),
      text_(static_cast<char*>(memory) + kTextOffset) {}

std::unique_ptr<SiteTable> SiteTable::View(void* memory) {
    return std::unique_ptr<SiteTable>(new SiteTable(memory, Existing()));
}

SiteTable* SiteTable::Process() noexcept {
    // Zeroed memory from the C library: pages that no site reaches are never touched. Never
    // freed: indices outlive every engine.
    static SiteTable* const table = []() -> SiteTable* {
        // In the process's file of unwritten lines when it exists by now (the engine makes it
        // before the first site can be registered), so that lines recovered after the process
        // dies still have their sites.
        if (ProcessMapping* mapping = ProcessMapping::Existing()) {
            SiteTable* placed = new (std::nothrow) SiteTable(mapping->SiteMemory());
            if (placed != nullptr) {
                mapping->Header()->sitesPlaced.store(1, std::memory_order_release);
                return placed;
            }
        }
        void* memory = calloc(1, MemorySize());
        if (memory == nullptr) {
            return nullptr;
        }
        return new (std::nothrow) SiteTable(memory);
    }();
    return table;
}

bool SiteTable::AddText(const char* text, size_t length, uint32_t* offset) noexcept {
    if (length == 0) {
        *offset = 0;
        return true;
    }
    if (length + 1 > kTextCapacity - header_->textUsed) {
        return false;
    }
    *offset = header_->textUsed;
    memcpy(text_ + *offset, text, length);
    text_[*offset + length] = '\0';
    header_->textUsed += static_cast<uint32_t>(length + 1);
    return true;
}

uint32_t SiteTable::Register(const LogSite* site) noexcept {
    if (site == nullptr || site->size < sizeof(LogSite) || !ValidLevel(site->level) ||
        site->syntax > kSitePrintf || site->argumentCount > kMaxSiteArguments ||
        (site->argumentCount > 0 && site->argumentKinds == nullptr)) {
        return 0;
    }
    const bool formatted = site->syntax != kSiteText;
    if (formatted && site->format == nullptr) {
        return 0;
    }
    const size_t formatLength = formatted ? BoundedLength(site->format, kMaxSiteFormatBytes) : 0;
    const size_t tagLength = site->tag != nullptr ? BoundedLength(site->tag, kMaxSiteTagBytes) : 0;
    size_t fileLength = 0;
    const char* file = nullptr;
    if (site->file != nullptr) {
        if (BoundedLength(site->file, kMaxSiteFileBytes) > kMaxSiteFileBytes) {
            return 0;
        }
        file = BaseName(site->file, &fileLength);
    }
    if (formatLength > kMaxSiteFormatBytes || tagLength > kMaxSiteTagBytes) {
        return 0;
    }
    const uint16_t kindCount = formatted ? site->argumentCount : 0;

    CriticalSectionLock hold(RegistrationLock());
    const uint32_t index = header_->count.load(std::memory_order_relaxed);
    if (index >= kCapacity) {
        return 0;
    }
    const uint32_t textMark = header_->textUsed;
    SiteEntry entry;
    memset(&entry, 0, sizeof entry);
    if (!AddText(formatted ? site->format : nullptr, formatLength, &entry.format) ||
        !AddText(site->tag, tagLength, &entry.tag) || !AddText(file, fileLength, &entry.file) ||
        !AddText(reinterpret_cast<const char*>(site->argumentKinds), kindCount, &entry.kinds)) {
        header_->textUsed = textMark;
        return 0;
    }
    entry.formatLength = static_cast<uint32_t>(formatLength);
    entry.tagLength = static_cast<uint32_t>(tagLength);
    entry.fileLength = static_cast<uint32_t>(fileLength);
    entry.line = site->line;
    entry.argumentCount = kindCount;
    entry.level = site->level;
    entry.syntax = site->syntax;
    if (formatted) {
        const SiteFormat format = {entry.syntax, Text(entry.format), formatLength,
                                   Bytes(entry.kinds), kindCount};
        if (CanFormatArguments(format)) {
            entry.flags |= kSiteEntryFormats;
        }
    }
    entries_[index] = entry;
    header_->count.store(index + 1, std::memory_order_release);
    return (entry.flags & kSiteEntryFormats) != 0 ? index | kSiteFormatsArguments : index;
}

const SiteEntry* SiteTable::Find(uint32_t index) const noexcept {
    return index < Count() ? &entries_[index] : nullptr;
}

}  // namespace logwell
}  // namespace ox
