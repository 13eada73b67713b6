// RecordWriter: the writer thread's part that turns records (ILogwell3::SubmitRecord) into lines.
// A record names its site in the process's site table; the facts of its line (LineFacts.h: the
// site's level, tag and location, the submitting thread) and its text go to the log file, which
// writes them in the log's line format (LineFormat.h). A record with encoded arguments is formatted
// here, from the site's format, and a formatted text longer than one line is split into lines of at
// most kMaxLinePieceBytes once escaped.
//
// The records of one message (each but the last submitted with kRecordContinued) are held here
// until the last arrives, then written as consecutive lines with the first record's time, every
// line but the last continued. A message is cut after kMaxMessageTextBytes of text (or
// kMaxHeldRecords records): its lines so far are written as a whole message and its further
// records are given back unwritten. At most kMaxHeldMessages messages (one per thread) are held at
// once; a record that finds no room is written as a message of its own.
//
// One object belongs to the writer thread; it takes no lock of its own. Writing raises what the
// log file raises (memory, the support layer).
#ifndef OX_LOGWELL_RECORDWRITER_H
#define OX_LOGWELL_RECORDWRITER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "logwell/LineFacts.h"
#include "logwell/LoggingBlockOps.h"

namespace ox {
namespace logwell {

class SiteTable;
class TraceLogFile;

// Longest message text one message may have, and most records it may span.
constexpr size_t kMaxMessageTextBytes = 65536;
constexpr uint32_t kMaxHeldRecords = 256;
constexpr uint32_t kMaxHeldMessages = 64;

struct LineFields;

// The line of a block of the raw interface: its time and text as the client wrote them, with the
// process and thread it is written for (threadId 0: not known, a block of another factory).
LineFields RawBlockLine(const LoggingBlock& block, int32_t processId, int32_t threadId) noexcept;

class RecordWriter {
  public:
    // tagNames: the loaded "TraceLog_LogTagNames"; without it no line shows its site's tag.
    RecordWriter(TraceLogFile* logFile, const SiteTable* sites, bool tagNames);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // What became of a record taken from the queue.
    struct Outcome {
        bool kept = false;      // held for its message; the caller does not give the block back
        bool written = false;   // a message was written: its last line's time is writtenTime
        bool overflow = false;  // a block of it carried an overflow mark (its line follows)
        kem::AbsTime writtenTime = kem::NoTime;
    };

    // Takes one record block (kind kRecord). The blocks of a message other than `block` go back
    // to their factory here, once written; `block` itself stays with the caller unless kept.
    Outcome Take(EngineBlock* block);

    // Writes every held message as it stands (the engine stops) and gives its blocks back; the
    // overflow and time of the last, as Take tells them.
    Outcome WriteHeld();
    // Gives the blocks of every held message back unwritten (the engine stops without the log's
    // lock); returns how many records they were.
    uint32_t GiveUpHeld() noexcept;
    bool HoldsRecords() const { return heldCount_ > 0; }
    // With keep, blocks of written messages are not given back (a fatal signal's handler writes
    // them as the process ends, and the factory's lock may be held by the crashed thread).
    void KeepBlocks(bool keep) noexcept { keepBlocks_ = keep; }

    // The facts of a record's line (its site's level, tag and location, the submitting thread and
    // process).
    LineFacts FactsOf(const EngineBlock& block) const noexcept;
    // The process the lines are written for: this one unless set (records recovered from a
    // process that ended are written with its id).
    void SetProcessId(int32_t processId) { processId_ = processId; }

  private:
    struct Held {
        int32_t threadId;
        EngineBlock* first;
        EngineBlock* last;
        size_t bytes;
        uint32_t records;
        bool discarding;  // cut at the limit: later records of the message go back unwritten
    };

    Held* FindHeld(int32_t threadId) noexcept;
    Held* NewHeld(int32_t threadId) noexcept;
    void Forget(Held* held) noexcept;
    // Writes the message of blocks first.. (linked), the last line unmarked; returns the outcome.
    Outcome WriteMessage(EngineBlock* first);
    void EmitPiece(const LineFacts& facts, const char* piece, size_t length, bool* havePending);
    void FlushPending(const LineFacts& facts, bool continued);
    void GiveBack(EngineBlock* first, const EngineBlock* except) noexcept;

    TraceLogFile* logFile_;
    const SiteTable* sites_;
    bool tagNames_;
    int32_t processId_ = 0;  // 0: this process
    Held held_[kMaxHeldMessages];
    uint32_t heldCount_ = 0;
    bool keepBlocks_ = false;
    // Formatted argument text of one record, and the piece of text waiting for its line (the next
    // piece tells whether it is continued).
    std::unique_ptr<char[]> formatted_;
    std::unique_ptr<char[]> pending_;
    size_t pendingLength_ = 0;
};

}  // namespace logwell
}  // namespace ox

#endif
