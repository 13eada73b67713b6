// The trace log's line buffer and its partial-write cut: see LogLineBuffer.h.
#include "logwell/LogLineBuffer.h"

#include <string.h>

#include "kem/osdep/SharedFileOps.h"
#include "logwell/WriteGate.h"

namespace ox {
namespace logwell {

char* LogLineBuffer::Room(size_t length) {
    if (data_ != nullptr && length <= capacity_ - used_) {
        return data_.get() + used_;
    }
    if (used_ > 0) {
        return nullptr;
    }
    const size_t wanted = length > kCapacity ? length : kCapacity;
    if (data_ == nullptr || wanted > capacity_) {
        std::unique_ptr<char[]> grown(new char[wanted]);
        data_ = std::move(grown);
        capacity_ = wanted;
    }
    return data_.get();
}

void LogLineBuffer::Commit(Kind kind, size_t length) {
    used_ += length;
    if (kind != Kind::kMessage) {
        Piece& piece = pieces_[pieceCount_++];
        piece.begin = used_ - length;
        piece.end = used_;
        piece.note = kind == Kind::kNote;
    }
}

void LogLineBuffer::Discard() {
    used_ = 0;
    pieceCount_ = 0;
}

LogLineBuffer::Outcome LogLineBuffer::WriteTo(int fd) {
    Outcome outcome;
    if (used_ == 0) {
        return outcome;
    }
    const size_t total = used_;
    size_t written = 0;
    {
        WriteGatePass pass;
        if (!pass.Open()) {
            // The process is exiting: nothing more reaches the file, and no write is left half
            // done.
            Discard();
            outcome.droppedAtExit = true;
            return outcome;
        }
        while (written < total) {
            const int64_t n = kem::osdep::WriteOnce(fd, data_.get() + written, total - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<size_t>(n);
        }
    }
    if (written < total) {
        outcome = CutBack(fd, written);
    }
    Discard();
    return outcome;
}

// After a write that took only the first `written` bytes: what is in the file whole, message lines
// and header or footer pieces (a note is one), and the piece after them cut off again.
LogLineBuffer::Outcome LogLineBuffer::CutBack(int fd, size_t written) {
    Outcome outcome;
    outcome.complete = false;
    size_t whole = 0;
    size_t next = 0;  // the next header or footer piece
    while (whole < written) {
        size_t end;
        if (next < pieceCount_ && pieces_[next].begin == whole) {
            end = pieces_[next].end;
            if (end > written) {
                break;
            }
            ++next;
        } else {
            const void* feed = memchr(data_.get() + whole, '\n', written - whole);
            if (feed == nullptr) {
                break;
            }
            end = static_cast<size_t>(static_cast<const char*>(feed) - data_.get()) + 1;
            ++outcome.linesReached;
        }
        whole = end;
    }
    for (; next < pieceCount_; ++next) {
        outcome.noteReached = outcome.noteReached && !pieces_[next].note;
    }
    if (whole < written) {
        kem::osdep::FileIdentity identity;
        const int64_t cut = static_cast<int64_t>(written - whole);
        outcome.pieceLeft =
            kem::osdep::DescribeDescriptor(fd, &identity) != 0 ||
            kem::osdep::TruncateDescriptor(fd, identity.size > cut ? identity.size - cut : 0) != 0;
    }
    return outcome;
}

}  // namespace logwell
}  // namespace ox
