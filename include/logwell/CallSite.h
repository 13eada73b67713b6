// CallSite: where a levelled message of the client helper comes from (Site), and the cache of a
// call site's registration with an engine that takes records (SiteSlot, ILogwell3::RegisterSite).
// Each use of a logging macro has a SiteSlot of its own, a static object made at compile time;
// the first call that logs through an engine with records registers the site and keeps its
// index there for the rest of the process. A site whose calls the writer may format is registered
// with its format and argument kinds (ClientDeferred.h); any other as a site of text. Needs only
// the C and C++ standard libraries.
#ifndef LOGWELL_CALLSITE_H
#define LOGWELL_CALLSITE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "logwell/ILogwell3.h"
#include "logwell/Level.h"
#include "logwell/MessageText.h"

namespace ox {
namespace logwell {

// One call site's registration. A site index belongs to the copy of the library that gave it, so
// the slot names that copy (by the address of its GetInterface, which is unique in the process
// and stays valid, as the library is never unloaded): a Client of another copy finds the slot
// taken and logs that call as a site of no registration, with its level mark written by the
// client, which gives the same line. Never destroyed while anything logs; no lock.
struct SiteSlot {
    static constexpr uint32_t kFailed = 0xFFFFFFFFu;  // the engine could not register the site

    std::atomic<uintptr_t> library{0};  // the GetInterface of the copy that registered it, or 0
    // RegisterSite's result (the index, with kSiteFormatsArguments when the engine formats the
    // site's argument records), kFailed, or 0 until published.
    std::atomic<uint32_t> index{0};
    // The format the site was registered with, or null for a site of text; set before index.
    std::atomic<const char*> format{nullptr};
};

// Where a levelled message comes from. tag and file are NUL-terminated texts that must outlive the
// call (string literals, as the macros give); either may be null. slot is the call site's own
// (the macros give one), or null for a Site made at run time: such a message carries its level
// mark, tag and location in its text.
struct Site {
    Site(Level level_, const char* tag_ = nullptr, const char* file_ = nullptr, int line_ = 0,
         bool alwaysLocate_ = false, SiteSlot* slot_ = nullptr) noexcept
        : level(level_),
          tag(tag_),
          file(file_),
          line(line_),
          alwaysLocate(alwaysLocate_),
          slot(slot_) {}

    Level level;
    const char* tag;
    const char* file;
    int line;
    bool alwaysLocate;  // write the location even when the Client's switch is off
    SiteSlot* slot;
};

namespace client_detail {

// The part of path after its last slash.
inline const char* BaseName(const char* path) noexcept {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Writes site's "MARK [TAG] FILE:LINE: " at the start of a block's text as far as it allows, the
// tag only with tagNames, the location with locations or the site's alwaysLocate; returns the
// bytes written (at most kMaxMessageBytes, so that the message always has room for its
// terminator).
inline size_t WritePrefix(char* text, const Site& site, bool tagNames, bool locations) noexcept {
    static const char marks[] = "TDIWEF";
    const unsigned level = static_cast<unsigned>(site.level);
    text[0] = level < sizeof marks - 1 ? marks[level] : '?';
    text[1] = ' ';
    size_t used = 2;
    const auto append = [&](const char* piece, size_t length) noexcept {
        used += WriteMessageText(text + used, kLoggingBlockTextSize - used, piece, length).length;
    };
    if (site.tag != nullptr && tagNames) {
        append("[", 1);
        append(site.tag, strlen(site.tag));
        append("] ", 2);
    }
    if (site.file != nullptr && (site.alwaysLocate || locations)) {
        const char* base = BaseName(site.file);
        append(base, strlen(base));
        char number[16];
        const int length = snprintf(number, sizeof number, ":%d: ", site.line);
        append(number, length > 0 ? static_cast<size_t>(length) : 0);
    }
    return used;
}

// What a site is registered as: text, or a format with its argument kinds.
struct SiteFormatDescription {
    uint8_t syntax;       // kSiteText, kSiteBraces or kSitePrintf
    const char* format;   // null for kSiteText
    size_t formatLength;  // bytes of format, which are followed by a byte that may be read
    const uint8_t* kinds;
    uint16_t count;
};

// Registers site for the engine `records` of the library copy `library` when its slot is still
// free, and publishes the result: as described, or as a site of text when the format is not the
// NUL-terminated text of its length (the engine would read another) or the engine will not take
// it (a format or kind list beyond its limits). The result, or 0 when another copy holds the slot
// or another thread is still registering it. Out of line: once per site.
__attribute__((noinline, cold)) inline uint32_t RegisterSlot(
    const Site& site, ILogwell3* records, uintptr_t library,
    const SiteFormatDescription& description) noexcept {
    SiteSlot* const slot = site.slot;
    uintptr_t owner = 0;
    if (!slot->library.compare_exchange_strong(owner, library, std::memory_order_acq_rel)) {
        return owner == library ? slot->index.load(std::memory_order_acquire) : 0;
    }
    LogSite entry = {};
    entry.size = sizeof entry;
    entry.level = static_cast<uint8_t>(site.level);
    entry.syntax = description.syntax;
    entry.line = site.line;
    entry.tag = site.tag;
    entry.file = site.file;
    uint32_t result = 0;
    if (description.syntax != kSiteText && description.format != nullptr &&
        description.format[description.formatLength] == '\0' &&
        memchr(description.format, '\0', description.formatLength) == nullptr) {
        entry.format = description.format;
        entry.argumentCount = description.count;
        entry.argumentKinds = description.kinds;
        result = records->RegisterSite(&entry);
        if ((result & kSiteIndexMask) != 0) {
            slot->format.store(description.format, std::memory_order_relaxed);
        }
    }
    if ((result & kSiteIndexMask) == 0) {
        entry.syntax = kSiteText;
        entry.format = nullptr;
        entry.argumentCount = 0;
        entry.argumentKinds = nullptr;
        result = records->RegisterSite(&entry) & kSiteIndexMask;
    }
    slot->index.store(result != 0 ? result : SiteSlot::kFailed, std::memory_order_release);
    return result;
}

// site's registration result for the engine `records` of the library copy `library` (its
// GetInterface address), registering the site at its first use as described; 0 when the site has
// no slot, the slot belongs to another copy, or the engine could not register it. The result is
// published with release and read with acquire, so a thread that reads it also sees the
// registration done.
inline uint32_t SiteRegistration(const Site& site, ILogwell3* records, uintptr_t library,
                                 const SiteFormatDescription& description) noexcept {
    SiteSlot* const slot = site.slot;
    if (slot == nullptr || library == 0) {
        return 0;
    }
    uint32_t result = slot->index.load(std::memory_order_acquire);
    if (result == 0) {
        result = RegisterSlot(site, records, library, description);
    } else if (slot->library.load(std::memory_order_relaxed) != library) {
        return 0;
    }
    return result == SiteSlot::kFailed ? 0 : result;
}

// The index of site, registered as a site of text at its first use (see SiteRegistration); 0
// when it has none.
inline uint32_t SiteIndex(const Site& site, ILogwell3* records, uintptr_t library) noexcept {
    const SiteFormatDescription text = {kSiteText, nullptr, 0, nullptr, 0};
    return SiteRegistration(site, records, library, text) & kSiteIndexMask;
}

}  // namespace client_detail
}  // namespace logwell
}  // namespace ox

// The static SiteSlot of one use of a macro: a lambda of its own per expansion.
#define LOGWELL_SITE_SLOT_()                            \
    ([]() noexcept -> ::ox::logwell::SiteSlot* {        \
        static ::ox::logwell::SiteSlot logwellSiteSlot; \
        return &logwellSiteSlot;                        \
    }())

#endif
