// RecordText: what the formatters of both syntaxes share while they write one record: the literal
// text, which ends where the client cut the record, and the arguments, fetched by index. After
// the cut nothing more is written, but the rest of the format is still walked, so that a format
// with a fault behind the cut is reported all the same. Nothing here allocates.
#ifndef OX_LOGWELL_RECORDTEXT_H
#define OX_LOGWELL_RECORDTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "logwell/ArgumentRecord.h"
#include "logwell/TextSink.h"

namespace ox {
namespace logwell {

class RecordText {
  public:
    RecordText(ArgumentRecord& record, TextSink& out, bool* cut) noexcept
        : record_(record), out_(out), cut_(cut) {}

    void Text(const char* text, size_t length) noexcept {
        if (!*cut_) {
            out_.Append(text, length);
        }
    }

    // Writes the field of argument `index` with put(TextSink&, const Argument&) (false when it
    // cannot), unless the text has ended. False when the record does not decode or put fails.
    template <typename Put>
    bool Field(uint32_t index, Put&& put) noexcept {
        if (*cut_) {
            return true;
        }
        Argument argument;
        switch (record_.Get(index, &argument)) {
            case ArgumentRecord::Result::kFound:
                break;
            case ArgumentRecord::Result::kCut:
                *cut_ = true;
                return true;
            default:
                return false;
        }
        if (!put(out_, argument)) {
            return false;
        }
        // A cut string ends the text.
        *cut_ = argument.cut;
        return true;
    }

  private:
    ArgumentRecord& record_;
    TextSink& out_;
    bool* cut_;
};

// The walk of a format that only checks it.
struct FormatChecker {
    void Text(const char*, size_t) noexcept {}
    template <typename Options>
    bool Field(uint32_t, const Options&) noexcept {
        return true;
    }
};

}  // namespace logwell
}  // namespace ox

#endif
