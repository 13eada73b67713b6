// The writer's records: see RecordWriter.h.
#include "logwell/RecordWriter.h"

#include <string.h>

#include <exception>

#include "kem/osdep/ThreadIdentity.h"
#include "logwell/ArgumentFormatter.h"
#include "logwell/LineFormat.h"
#include "logwell/MessageText.h"
#include "logwell/SiteTable.h"
#include "logwell/TraceLogFile.h"

namespace ox {
namespace logwell {

namespace {

// A piece of text waiting for its line: a record's text (at most a block's), or a piece of a
// formatted text (at most kMaxLinePieceBytes).
constexpr size_t kPieceCapacity = kLoggingBlockTextSize;
static_assert(kMaxLinePieceBytes <= kPieceCapacity, "a piece fits");

}  // namespace

RecordWriter::RecordWriter(TraceLogFile* logFile, const SiteTable* sites, bool tagNames)
    : logFile_(logFile),
      sites_(sites),
      tagNames_(tagNames),
      formatted_(new char[kMaxMessageTextBytes + 1]),
      pending_(new char[kPieceCapacity]) {
    memset(held_, 0, sizeof held_);
}

LineFields RawBlockLine(const LoggingBlock& block, int32_t processId, int32_t threadId) noexcept {
    LineFields line;
    const MessageView message = GetMessageView(block);
    line.text = message.text;
    line.length = message.length;
    line.form = TextForm::kRawInterface;
    line.facts.time = block.timestamp;
    line.facts.processId = processId;
    line.facts.threadId = threadId;
    return line;
}

RecordWriter::~RecordWriter() = default;

LineFacts RecordWriter::FactsOf(const EngineBlock& block) const noexcept {
    LineFacts facts;
    facts.time = block.timestamp;
    facts.processId = processId_ != 0 ? processId_ : kem::osdep::CurrentProcessId();
    facts.threadId = block.record.threadId;
    const SiteEntry* site = sites_ != nullptr ? sites_->Find(block.record.site) : nullptr;
    if (site == nullptr) {
        return facts;  // an index the table does not know: the message alone
    }
    facts.level = site->level;
    facts.located = (block.record.flags & kRecordLocate) != 0;
    if (tagNames_ && site->tagLength > 0) {
        facts.tag = sites_->Text(site->tag);
        facts.tagLength = site->tagLength;
    }
    if (site->fileLength > 0) {
        facts.file = sites_->Text(site->file);
        facts.fileLength = site->fileLength;
    }
    facts.line = site->line;
    return facts;
}

RecordWriter::Held* RecordWriter::FindHeld(int32_t threadId) noexcept {
    if (heldCount_ == 0) {
        return nullptr;
    }
    for (Held& held : held_) {
        if ((held.first != nullptr || held.discarding) && held.threadId == threadId) {
            return &held;
        }
    }
    return nullptr;
}

RecordWriter::Held* RecordWriter::NewHeld(int32_t threadId) noexcept {
    for (Held& held : held_) {
        if (held.first == nullptr && !held.discarding) {
            held = Held{threadId, nullptr, nullptr, 0, 0, false};
            ++heldCount_;
            return &held;
        }
    }
    return nullptr;
}

void RecordWriter::Forget(Held* held) noexcept {
    *held = Held{0, nullptr, nullptr, 0, 0, false};
    --heldCount_;
}

void RecordWriter::GiveBack(EngineBlock* first, const EngineBlock* except) noexcept {
    if (keepBlocks_) {
        return;
    }
    while (first != nullptr) {
        // Read before the block goes back: a client may take it again at once.
        EngineBlock* next = first->record.next;
        first->record.next = nullptr;
        if (first != except) {
            ReturnToOwner(first);
        }
        first = next;
    }
}

RecordWriter::Outcome RecordWriter::Take(EngineBlock* block) {
    Outcome outcome;
    block->record.next = nullptr;
    const int32_t thread = block->record.threadId;
    const bool continued = (block->record.flags & kRecordContinued) != 0;
    Held* held = FindHeld(thread);
    if (held != nullptr && held->discarding) {
        // The rest of a message cut at the limit.
        if (!continued) {
            Forget(held);
        }
        outcome.overflow = block->overflow;
        return outcome;
    }
    if (continued && held == nullptr) {
        held = NewHeld(thread);
        if (held == nullptr) {
            // No room to hold it: a message of its own.
            return WriteMessage(block);
        }
    }
    if (held == nullptr) {
        return WriteMessage(block);
    }
    if (held->last != nullptr) {
        held->last->record.next = block;
    } else {
        held->first = block;
    }
    held->last = block;
    held->bytes += block->record.length;
    ++held->records;
    const bool full = held->bytes >= kMaxMessageTextBytes || held->records >= kMaxHeldRecords;
    if (continued && !full) {
        outcome.kept = true;
        return outcome;
    }
    EngineBlock* first = held->first;
    if (continued) {
        // Cut at the limit: written now, the rest of the message is given back unwritten.
        held->first = held->last = nullptr;
        held->discarding = true;
    } else {
        Forget(held);
    }
    try {
        outcome = WriteMessage(first);
    } catch (...) {
        GiveBack(first, block);
        throw;
    }
    GiveBack(first, block);
    return outcome;
}

RecordWriter::Outcome RecordWriter::WriteHeld() {
    Outcome outcome;
    for (Held& held : held_) {
        if (held.first == nullptr && !held.discarding) {
            continue;
        }
        EngineBlock* first = held.first;
        Forget(&held);
        if (first == nullptr) {
            continue;
        }
        try {
            const Outcome one = WriteMessage(first);
            outcome.written = outcome.written || one.written;
            outcome.overflow = outcome.overflow || one.overflow;
            if (one.written) {
                outcome.writtenTime = one.writtenTime;
            }
        } catch (...) {
            GiveBack(first, nullptr);
            throw;
        }
        GiveBack(first, nullptr);
    }
    return outcome;
}

uint32_t RecordWriter::GiveUpHeld() noexcept {
    uint32_t records = 0;
    for (Held& held : held_) {
        if (held.first == nullptr && !held.discarding) {
            continue;
        }
        EngineBlock* first = held.first;
        records += held.first != nullptr ? held.records : 0;
        Forget(&held);
        GiveBack(first, nullptr);
    }
    return records;
}

// The one point where a record's text becomes a line: its facts and the piece, as the program gave
// it, go to the log file, which renders them in the log's format.
void RecordWriter::FlushPending(const LineFacts& facts, bool continued) {
    LineFields line;
    line.facts = facts;
    line.facts.continued = continued;
    line.text = pending_.get();
    line.length = pendingLength_;
    line.form = TextForm::kMessage;
    pendingLength_ = 0;
    logFile_->Write(line);
}

// The piece before this one is written now, continued: this one follows it.
void RecordWriter::EmitPiece(const LineFacts& facts, const char* piece, size_t length,
                             bool* havePending) {
    if (*havePending) {
        FlushPending(facts, true);
    }
    memcpy(pending_.get(), piece, length);
    pendingLength_ = length;
    *havePending = true;
}

RecordWriter::Outcome RecordWriter::WriteMessage(EngineBlock* first) {
    Outcome outcome;
    const LineFacts facts = FactsOf(*first);
    size_t budget = kMaxMessageTextBytes;
    bool havePending = false;
    pendingLength_ = 0;
    for (EngineBlock* block = first; block != nullptr; block = block->record.next) {
        outcome.overflow = outcome.overflow || block->overflow;
        if (budget == 0) {
            continue;
        }
        const SiteEntry* site = sites_ != nullptr ? sites_->Find(block->record.site) : nullptr;
        const size_t length = block->record.length < kLoggingBlockTextSize ? block->record.length
                                                                           : kLoggingBlockTextSize;
        const char* text = block->text;
        size_t textLength = length;
        bool split = false;
        // A string argument that the client had to cut: the text ends as a cut message does.
        bool argumentsCut = false;
        if ((block->record.flags & kRecordArguments) != 0 && site != nullptr &&
            site->syntax != kSiteText) {
            if ((site->flags & kSiteEntryFormats) != 0) {
                const SiteFormat format = {site->syntax, sites_->Text(site->format),
                                           site->formatLength, sites_->Bytes(site->kinds),
                                           site->argumentCount};
                bool ok = true;
                const size_t total =
                    FormatArguments(format, reinterpret_cast<const uint8_t*>(block->text), length,
                                    formatted_.get(), kMaxMessageTextBytes, &ok, &argumentsCut);
                text = formatted_.get();
                textLength = total < kMaxMessageTextBytes ? total : kMaxMessageTextBytes;
            } else {
                // The engine cannot format this site's arguments: the format says which message
                // it was.
                text = sites_->Text(site->format);
                textLength = site->formatLength;
            }
            split = true;
        }
        const bool overBudget = textLength > budget;
        if (overBudget) {
            textLength = budget;
        }
        const bool cut = overBudget || argumentsCut;
        budget -= textLength;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
        if (!split) {
            // One record, one line; a character cut at the limit is left out.
            const size_t take =
                cut ? message_text_detail::Measure(in, textLength, 2 * textLength, true).read
                    : textLength;
            EmitPiece(facts, text, take, &havePending);
            continue;
        }
        // Pieces that are at most kMaxLinePieceBytes once escaped.
        size_t read = 0;
        do {
            const message_text_detail::Span span =
                message_text_detail::Measure(in + read, textLength - read, kMaxLinePieceBytes, cut);
            if (span.read == 0 && read < textLength) {
                break;  // only a character cut at the limit is left
            }
            EmitPiece(facts, text + read, span.read, &havePending);
            read += span.read;
        } while (read < textLength);
    }
    if (havePending) {
        FlushPending(facts, false);
    }
    outcome.written = true;
    outcome.writtenTime = first->timestamp;
    return outcome;
}

}  // namespace logwell
}  // namespace ox
