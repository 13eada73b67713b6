// CallSite: where a levelled message of the client helper comes from (Site), and the cache of a
// call site's registration with an engine that takes records (SiteSlot, ILogwell3::RegisterSite).
// Each use of a logging macro has a SiteSlot of its own, a static object made at compile time;
// the first call that logs through an engine with records registers the site and keeps its
// index there for the rest of the process. Needs only the C and C++ standard libraries.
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
    std::atomic<uint32_t> index{0};     // its RegisterSite result, kFailed, or 0 until published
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

// The index of site for the engine `records` of the library copy `library` (its GetInterface
// address), registering the site at its first use; 0 when the site has no slot, the slot belongs
// to another copy, or the engine could not register it. The index is published with release and
// read with acquire, so a thread that reads it also sees the registration done.
inline uint32_t SiteIndex(const Site& site, ILogwell3* records, uintptr_t library) noexcept {
    SiteSlot* const slot = site.slot;
    if (slot == nullptr || library == 0) {
        return 0;
    }
    uintptr_t owner = slot->library.load(std::memory_order_acquire);
    if (owner == 0 &&
        slot->library.compare_exchange_strong(owner, library, std::memory_order_acq_rel)) {
        LogSite description = {};
        description.size = sizeof description;
        description.level = static_cast<uint8_t>(site.level);
        description.syntax = kSiteText;
        description.line = site.line;
        description.tag = site.tag;
        description.file = site.file;
        const uint32_t index = records->RegisterSite(&description) & kSiteIndexMask;
        slot->index.store(index != 0 ? index : SiteSlot::kFailed, std::memory_order_release);
        return index;
    }
    if (owner != library) {
        return 0;
    }
    // 0 while another thread is still registering it: this call goes without.
    const uint32_t index = slot->index.load(std::memory_order_acquire);
    return index == SiteSlot::kFailed ? 0 : index & kSiteIndexMask;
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
