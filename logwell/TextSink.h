// TextSink: where the writer's formatter puts a message: a caller's buffer of fixed capacity that
// takes what fits and counts the rest, so that the formatter can tell how long the whole message
// would have been. Nothing here allocates.
#ifndef OX_LOGWELL_TEXTSINK_H
#define OX_LOGWELL_TEXTSINK_H

#include <stddef.h>
#include <string.h>

namespace ox {
namespace logwell {

class TextSink {
  public:
    TextSink(char* out, size_t capacity) noexcept
        : out_(out), capacity_(out != nullptr ? capacity : 0) {}

    void Append(const char* text, size_t length) noexcept {
        if (length != 0 && length_ < capacity_) {
            const size_t room = capacity_ - length_;
            memcpy(out_ + length_, text, length < room ? length : room);
        }
        length_ += length;
    }

    void Append(char c) noexcept {
        if (length_ < capacity_) {
            out_[length_] = c;
        }
        ++length_;
    }

    // count copies of the unit (a fill character of 1 to 4 bytes).
    void Repeat(const char* unit, size_t unitLength, size_t count) noexcept {
        if (count == 0) {
            return;
        }
        if (unitLength == 1) {
            if (length_ < capacity_) {
                const size_t room = capacity_ - length_;
                memset(out_ + length_, unit[0], count < room ? count : room);
            }
            length_ += count;
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            Append(unit, unitLength);
        }
    }

    // Bytes of the whole text so far, also those that did not fit.
    size_t Length() const noexcept { return length_; }

  private:
    char* out_;
    size_t capacity_;
    size_t length_ = 0;
};

}  // namespace logwell
}  // namespace ox

#endif
