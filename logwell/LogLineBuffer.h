// LogLineBuffer: the lines of the trace log that this process has made but not yet written, kept
// so that they reach the file whole. They are written with one write call (through the process's
// WriteGate) when their owner flushes, so that a reader never sees part of a line and this process
// never leaves one. A write that stops part-way (a full disk, the file-size limit) is cut back to
// the last whole line at once (the owner holds the log's cross-process lock, so nobody appended
// behind it), and the result says exactly which lines reached the file.
//
// Besides message lines the buffer holds pieces of headers and footers, and the lost-write note,
// each marked where it begins and ends: a piece may span several lines and counts as one whole.
// A plain value that its owner guards (TraceLogFile, under its `lock`); only growing the buffer
// for a line longer than its usual capacity raises (std::bad_alloc).
#ifndef OX_LOGWELL_LOGLINEBUFFER_H
#define OX_LOGWELL_LOGLINEBUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace ox {
namespace logwell {

class LogLineBuffer {
  public:
    // What a piece of the buffer is: a message line, a header or footer piece, or the note that
    // carries the lost-write count.
    enum class Kind { kMessage, kFrame, kNote };

    // The buffer's usual capacity; a single longer line makes it grow to fit.
    static constexpr size_t kCapacity = 64 * 1024;

    // What writing the buffer came to.
    struct Outcome {
        bool complete = true;        // every byte reached the file (or there was none)
        bool droppedAtExit = false;  // the process is ending: nothing was written, nothing left
        int64_t linesReached = 0;    // when not complete: message lines that are in the file whole
        bool noteReached = true;     // when not complete: no note was held, or it is in the file
        bool pieceLeft = false;      // a part of a line stays in the file: cutting it off failed
    };

    bool IsEmpty() const { return used_ == 0; }
    size_t Used() const { return used_; }

    // Room for `length` more bytes at the end, or null when the lines held must be written first.
    // An empty buffer grows to fit a longer line (std::bad_alloc when it cannot).
    char* Room(size_t length);
    // Whether one more header, footer or note piece can be marked without writing first.
    bool HasRoomForPiece() const { return pieceCount_ < kMaxPieces; }
    // Takes the `length` bytes just filled in at Room() as one line or piece of `kind`.
    void Commit(Kind kind, size_t length);

    // Writes everything held to fd with one write call and empties the buffer, whatever happens.
    Outcome WriteTo(int fd);
    // Empties the buffer without writing (a child of fork drops its parent's lines).
    void Discard();

  private:
    struct Piece {
        size_t begin;
        size_t end;
        bool note;
    };
    static constexpr size_t kMaxPieces = 16;

    Outcome CutBack(int fd, size_t written);

    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    Piece pieces_[kMaxPieces];
    size_t pieceCount_ = 0;
};

}  // namespace logwell
}  // namespace ox

#endif
