// LineFormat: the Classic, ISO and JSON bytes of one line. Each line is written through a cursor
// into a buffer that was first given room for the longest text the line's fields can make, so
// that no piece is checked on its own.
#include "logwell/LineFormat.h"

#include <string.h>

#include <exception>
#include <new>

#include "logwell/ByteScan.h"
#include "logwell/JsonText.h"
#include "logwell/MessageText.h"

namespace ox {
namespace logwell {

namespace {

constexpr char kOverflowText[] = "{ LOGGING OVERFLOW DETECTED }";
constexpr char kDroppedPrefix[] = "{ ";
constexpr char kDroppedSuffix[] = " MESSAGES DROPPED }";
constexpr char kStartText[] = "Logwell Started";
constexpr char kStopText[] = "Logwell shutting down";
constexpr char kLostPrefix[] = "Note: ";
constexpr char kLostSuffix[] = " log writes previously lost because of file error.";
// Fifty-one equals signs.
constexpr char kSeparator[] = "===================================================";
static_assert(sizeof(kSeparator) == 52, "the separator is 51 characters");

template <size_t N>
constexpr size_t Length(const char (&)[N]) {
    return N - 1;
}

// Room for any decimal int64_t with its sign.
constexpr size_t kDecimalRoom = 20;
// Room for the fixed text of a line: keys, separators, level, event name and counts.
constexpr size_t kFixedRoom = 256;
// Room for the head of a JSON line: its time, process, thread and event.
constexpr size_t kJsonHeadRoom = kem::osdep::IsoTimestampText::kMaxLength + kFixedRoom;

const char* const kIsoLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
const char* const kJsonLevels[] = {"trace", "debug", "info", "warn", "error", "fatal"};
constexpr uint8_t kLevelCount = 6;

bool HasLevel(uint8_t level) {
    return level < kLevelCount;
}

char* Copy(char* at, const char* text, size_t length) {
    memcpy(at, text, length);
    return at + length;
}

template <size_t N>
char* Copy(char* at, const char (&text)[N]) {
    return Copy(at, text, N - 1);
}

char* Copy(char* at, const char* text) {
    return Copy(at, text, strlen(text));
}

char* Decimal(char* at, int64_t value) {
    char digits[kDecimalRoom];
    size_t count = 0;
    uint64_t magnitude =
        value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *at++ = '-';
    }
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

// The text as one line: line feed, carriage return and NUL as \n, \r and \0 (at most twice the
// length) when escape is true, else as it is. Runs of other bytes are copied at once.
char* CopyLine(char* at, const char* text, size_t length, bool escape) {
    if (!escape) {
        return Copy(at, text, length);
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        size_t end = i;
        // Eight bytes at a time while none is '\r' or below; then byte by byte.
        while (end + 8 <= length &&
               byte_scan::AnyBelow(byte_scan::Load(bytes + end), '\r' + 1) == 0) {
            end += 8;
        }
        while (end < length &&
               (bytes[end] > '\r' || message_text_detail::EscapeOf(bytes[end]) == 0)) {
            ++end;
        }
        at = Copy(at, text + i, end - i);
        if (end < length) {
            *at++ = '\\';
            *at++ = message_text_detail::EscapeOf(bytes[end]);
            ++end;
        }
        i = end;
    }
    return at;
}

// Whether the line breaks and NULs of the text are written as escapes in this format.
bool EscapesLineBreaks(const LineFields& fields, LineFormat format) {
    return fields.form == TextForm::kMessage ||
           (fields.form == TextForm::kRawInterface && format != LineFormat::kClassic);
}

// Appends text escaped as WriteMessageText escapes it.
char* CopyEscaped(char* at, const char* text, size_t length) {
    // The room is twice the length, as for CopyLine, and one more for the terminator that
    // WriteMessageText writes (overwritten by what follows).
    return at + WriteMessageText(at, 2 * length + 1, text, length).length;
}

// The Classic prefix of a message: the level's mark ("T ", "D ", "I ", "W ", "E ", "F ", none
// without a level or where mark is false), "[TAG] " where the line has a tag, "FILE:LINE: " where
// it is located and has a file; the texts escaped as message text is.
char* ClassicPrefix(char* at, const LineFacts& facts, bool mark) {
    static const char marks[] = "TDIWEF";
    if (mark && facts.level < sizeof marks - 1) {
        *at++ = marks[facts.level];
        *at++ = ' ';
    }
    if (facts.tagLength > 0) {
        *at++ = '[';
        at = CopyEscaped(at, facts.tag, facts.tagLength);
        at = Copy(at, "] ");
    }
    if (facts.located && facts.fileLength > 0) {
        at = CopyEscaped(at, facts.file, facts.fileLength);
        *at++ = ':';
        at = Decimal(at, facts.line);
        at = Copy(at, ": ");
    }
    return at;
}

// The ISO and JSON words and counts of the engine's lines.
struct EventWords {
    const char* event;  // JSON's "event"
    uint8_t level;
    const char* countKey;  // JSON's key of the count, or null
};

EventWords WordsOf(LineEvent event) {
    switch (event) {
        case LineEvent::kOverflow:
            return {"overflow", 3, "dropped"};
        case LineEvent::kStart:
            return {"start", 2, nullptr};
        case LineEvent::kStop:
            return {"stop", 2, nullptr};
        case LineEvent::kLostWrites:
            return {"lost-writes", 3, "lost"};
        case LineEvent::kMessage:
            break;
    }
    return {nullptr, kSiteNoLevel, nullptr};
}

// The text of an engine's line in ISO and JSON (unescaped: it holds nothing to escape).
char* EventText(char* at, const LineFields& fields) {
    switch (fields.event) {
        case LineEvent::kOverflow:
            at = Copy(at, kOverflowText);
            if (fields.count >= 0) {
                at = Copy(at, " (");
                at = Decimal(at, fields.count);
                at = Copy(at, " messages dropped)");
            }
            return at;
        case LineEvent::kStart:
            return Copy(at, kStartText);
        case LineEvent::kStop:
            return Copy(at, kStopText);
        case LineEvent::kLostWrites:
            at = Copy(at, kLostPrefix);
            at = Decimal(at, fields.count < 0 ? 0 : fields.count);
            return Copy(at, kLostSuffix);
        case LineEvent::kMessage:
            break;
    }
    return at;
}

// The most that MessageText writes for fields, besides kFixedRoom.
size_t MessageTextRoom(const LineFields& fields) {
    return 2 * (fields.facts.tagLength + fields.facts.fileLength + fields.length);
}

// What Classic and ISO write after the level: the Classic prefix (the mark only where mark is
// true), the text, and the mark of a message that goes on in the next line.
char* MessageText(char* at, const LineFields& fields, LineFormat format, bool mark) {
    at = ClassicPrefix(at, fields.facts, mark);
    at = CopyLine(at, fields.text, fields.length, EscapesLineBreaks(fields, format));
    if (fields.facts.continued) {
        at = Copy(at, kContinuationMark, kContinuationMarkLength);
    }
    return at;
}

// The message's keys after its text: the closing quotation mark of "msg", then "file" and "line",
// at `at` with room for kFixedRoom + JsonStringRoom(fileLength) bytes.
char* JsonTail(char* at, const LineFacts& facts) {
    *at++ = '"';
    if (facts.located && facts.fileLength > 0) {
        at = Copy(at, ",\"file\":\"");
        at = WriteJsonString(at, facts.file, facts.fileLength);
        at = Copy(at, "\",\"line\":");
        at = Decimal(at, facts.line);
    }
    return at;
}

}  // namespace

// A growing byte buffer: Room gives space for a line's longest text, Commit keeps what was
// written.
class LineRenderer::Buffer {
  public:
    static constexpr size_t kInitialCapacity = 4096;

    Buffer() : data_(new char[kInitialCapacity]), capacity_(kInitialCapacity) {}

    char* Room(size_t length) {
        if (length > capacity_ - used_) {
            size_t wanted = capacity_ * 2;
            if (wanted - used_ < length) {
                wanted = used_ + length;
            }
            std::unique_ptr<char[]> grown(new char[wanted]);
            memcpy(grown.get(), data_.get(), used_);
            data_ = std::move(grown);
            capacity_ = wanted;
        }
        return data_.get() + used_;
    }
    void CommitTo(const char* end) { used_ = static_cast<size_t>(end - data_.get()); }
    void Append(const char* bytes, size_t length) { CommitTo(Copy(Room(length), bytes, length)); }
    void Clear() { used_ = 0; }
    const char* Data() const { return data_.get(); }
    size_t Size() const { return used_; }

  private:
    std::unique_ptr<char[]> data_;
    size_t capacity_;
    size_t used_ = 0;
};

char* LineRenderer::NumberText::WriteAt(char* at, int64_t number) {
    if (number != value || length == 0) {
        length = static_cast<uint8_t>(Decimal(text, number) - text);
        value = number;
    }
    return Copy(at, text, length);
}

const char* LineFormatName(LineFormat format) noexcept {
    switch (format) {
        case LineFormat::kIso:
            return "ISO";
        case LineFormat::kJson:
            return "JSON";
        case LineFormat::kClassic:
            break;
    }
    return "Classic";
}

LineRenderer::LineRenderer(LineFormat format)
    : format_(format), out_(new Buffer()), pending_(new Buffer()), tail_(new Buffer()) {}

LineRenderer::~LineRenderer() = default;

RenderedLines LineRenderer::Render(const LineFields& fields) {
    out_->Clear();
    lines_ = 0;
    switch (format_) {
        case LineFormat::kIso:
            RenderIso(fields);
            break;
        case LineFormat::kJson:
            RenderJson(fields);
            break;
        case LineFormat::kClassic:
            RenderClassic(fields);
            break;
    }
    return {out_->Data(), out_->Size(), lines_};
}

RenderedLines LineRenderer::FinishPending() {
    out_->Clear();
    lines_ = 0;
    if (pendingLength_ > 0) {
        ClosePending(true);
    }
    return {out_->Data(), out_->Size(), lines_};
}

void LineRenderer::DropPending() {
    pending_->Clear();
    tail_->Clear();
    pendingLength_ = 0;
}

const char* LineRenderer::ClassicTime(const kem::AbsTime& time, size_t* length) noexcept {
    try {
        const char* text = classicTime_.Format(time);
        *length = classicTime_.Length();
        return text;
    } catch (const std::exception&) {
        // A time that cannot be made is written as the empty text of "no time", as always.
        *length = 0;
        return "";
    }
}

size_t LineRenderer::IsoTime(const kem::AbsTime& time, char* out) noexcept {
    return isoTime_.Format(time, out);
}

void LineRenderer::RenderClassic(const LineFields& fields) {
    size_t timeLength = 0;
    const char* timeText = ClassicTime(fields.facts.time, &timeLength);
    if (fields.event == LineEvent::kStart || fields.event == LineEvent::kStop) {
        char* at = out_->Room(timeLength + kFixedRoom);
        if (fields.event == LineEvent::kStart) {
            // Without a time the separator and the start line are left out together.
            if (timeLength == 0) {
                return;
            }
            *at++ = '\n';
            at = Copy(at, kSeparator);
            at = Copy(at, "\nLogwell Started at ");
            at = Copy(at, timeText, timeLength);
            *at++ = '\n';
            lines_ = 3;
        } else {
            lines_ = 3;
            if (timeLength > 0) {
                at = Copy(at, "Logwell shutting down at ");
                at = Copy(at, timeText, timeLength);
                *at++ = '\n';
                ++lines_;
            }
            at = Copy(at, kSeparator);
            at = Copy(at, "\n\n\n");
        }
        out_->CommitTo(at);
        return;
    }
    if (fields.event == LineEvent::kLostWrites) {
        char* at = out_->Room(kFixedRoom);
        at = Copy(at, kLostPrefix);
        at = Decimal(at, fields.count < 0 ? 0 : fields.count);
        at = Copy(at, kLostSuffix);
        *at++ = '\n';
        out_->CommitTo(at);
        lines_ = 1;
        return;
    }

    char* at = out_->Room(2 * timeLength + kFixedRoom + MessageTextRoom(fields));
    at = Copy(at, timeText, timeLength);
    at = Copy(at, " | ");
    lines_ = 1;
    if (fields.event == LineEvent::kOverflow) {
        at = Copy(at, kOverflowText);
        if (fields.count >= 0) {
            // The count is a line of its own with the same time.
            *at++ = '\n';
            at = Copy(at, timeText, timeLength);
            at = Copy(at, " | ");
            at = Copy(at, kDroppedPrefix);
            at = Decimal(at, fields.count);
            at = Copy(at, kDroppedSuffix);
            lines_ = 2;
        }
    } else {
        at = MessageText(at, fields, format_, true);
    }
    *at++ = '\n';
    out_->CommitTo(at);
}

void LineRenderer::RenderIso(const LineFields& fields) {
    char* at =
        out_->Room(kem::osdep::IsoTimestampText::kMaxLength + kFixedRoom + MessageTextRoom(fields));
    const size_t timeLength = IsoTime(fields.facts.time, at);
    if (timeLength == 0) {
        *at++ = '-';
    }
    at += timeLength;
    *at++ = ' ';
    at = pidText_.WriteAt(at, fields.facts.processId);
    *at++ = ' ';
    at = tidText_.WriteAt(at, fields.facts.threadId);
    *at++ = ' ';
    if (fields.event != LineEvent::kMessage) {
        at = Copy(at, kIsoLevels[WordsOf(fields.event).level]);
        *at++ = ' ';
        at = EventText(at, fields);
    } else {
        at = Copy(at, HasLevel(fields.facts.level) ? kIsoLevels[fields.facts.level] : "-");
        *at++ = ' ';
        at = MessageText(at, fields, format_, false);
    }
    *at++ = '\n';
    out_->CommitTo(at);
    lines_ = 1;
}

// {"time":"...","pid":N,"tid":N, then "event":"...", for an engine's line, at `at` with room for
// kJsonHeadRoom bytes.
char* LineRenderer::JsonHead(char* at, const LineFields& fields, const char* event) {
    *at++ = '{';
    static constexpr char kTimeKey[] = "\"time\":\"";
    // Without a time the key is left out.
    const size_t timeLength = IsoTime(fields.facts.time, at + Length(kTimeKey));
    if (timeLength > 0) {
        Copy(at, kTimeKey);
        at += Length(kTimeKey) + timeLength;
        at = Copy(at, "\",");
    }
    at = Copy(at, "\"pid\":");
    at = pidText_.WriteAt(at, fields.facts.processId);
    at = Copy(at, ",\"tid\":");
    at = tidText_.WriteAt(at, fields.facts.threadId);
    if (event != nullptr) {
        at = Copy(at, ",\"event\":\"");
        at = Copy(at, event);
        *at++ = '"';
    }
    return at;
}

void LineRenderer::ClosePending(bool partial) {
    out_->Append(pending_->Data(), pending_->Size());
    out_->Append(tail_->Data(), tail_->Size());
    if (partial) {
        out_->Append(",\"partial\":true", Length(",\"partial\":true"));
    }
    out_->Append("}\n", 2);
    ++lines_;
    pending_->Clear();
    tail_->Clear();
    pendingLength_ = 0;
}

void LineRenderer::RenderJson(const LineFields& fields) {
    const bool message = fields.event == LineEvent::kMessage;
    const bool continuesPending = pendingLength_ > 0 && message &&
                                  fields.facts.processId == pendingPid_ &&
                                  fields.facts.threadId == pendingTid_;
    if (pendingLength_ > 0 && !continuesPending) {
        ClosePending(true);
    }
    if (!message) {
        const EventWords words = WordsOf(fields.event);
        char* at = out_->Room(kJsonHeadRoom + kFixedRoom);
        at = JsonHead(at, fields, words.event);
        at = Copy(at, ",\"level\":\"");
        at = Copy(at, kJsonLevels[words.level]);
        at = Copy(at, "\",\"msg\":\"");
        at = EventText(at, fields);
        *at++ = '"';
        if (words.countKey != nullptr && fields.count >= 0) {
            at = Copy(at, ",\"");
            at = Copy(at, words.countKey);
            at = Copy(at, "\":");
            at = Decimal(at, fields.count);
        }
        at = Copy(at, "}\n");
        out_->CommitTo(at);
        ++lines_;
        return;
    }

    const LineFacts& facts = fields.facts;
    if (continuesPending) {
        pending_->CommitTo(WriteJsonString(pending_->Room(JsonStringRoom(fields.length)),
                                           fields.text, fields.length));
        if (facts.continued) {
            pendingLength_ = pending_->Size();
        } else {
            ClosePending(false);
        }
        return;
    }
    // A whole message goes out at once; the first part of a longer one is held, with its keys
    // after "msg" kept apart for the parts to come before them.
    Buffer& target = facts.continued ? *pending_ : *out_;
    char* at = target.Room(kJsonHeadRoom + 2 * kFixedRoom +
                           JsonStringRoom(facts.tagLength + fields.length + facts.fileLength));
    at = JsonHead(at, fields, nullptr);
    if (HasLevel(facts.level)) {
        at = Copy(at, ",\"level\":\"");
        at = Copy(at, kJsonLevels[facts.level]);
        *at++ = '"';
    }
    if (facts.tagLength > 0) {
        at = Copy(at, ",\"tag\":\"");
        at = WriteJsonString(at, facts.tag, facts.tagLength);
        *at++ = '"';
    }
    at = Copy(at, ",\"msg\":\"");
    at = WriteJsonString(at, fields.text, fields.length);
    if (facts.continued) {
        target.CommitTo(at);
        tail_->CommitTo(
            JsonTail(tail_->Room(kFixedRoom + JsonStringRoom(facts.fileLength)), facts));
        pendingPid_ = facts.processId;
        pendingTid_ = facts.threadId;
        pendingLength_ = pending_->Size();
        return;
    }
    at = JsonTail(at, facts);
    at = Copy(at, "}\n");
    target.CommitTo(at);
    ++lines_;
}

}  // namespace logwell
}  // namespace ox
