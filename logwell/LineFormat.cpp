// LineFormat: the Classic, ISO and JSON bytes of one line. Each line is written through a cursor
// into a buffer that was first given room for the longest text the line's fields can make, so
// that no piece is checked on its own.
#include "logwell/LineFormat.h"

#include <string.h>

#include <exception>
#include <new>

#include "logwell/MessageText.h"

namespace ox {
namespace logwell {

namespace {

constexpr char kOverflowText[] = "{ LOGGING OVERFLOW DETECTED }";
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
// length), or as it is.
char* CopyLine(char* at, const char* text, size_t length, bool raw) {
    if (!raw) {
        return Copy(at, text, length);
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const char escape = message_text_detail::EscapeOf(static_cast<unsigned char>(c));
        if (escape != 0) {
            *at++ = '\\';
            *at++ = escape;
        } else {
            *at++ = c;
        }
    }
    return at;
}

// Bytes of the well-formed UTF-8 sequence at text[0] (of `left`), or 0 when none starts there;
// with 0, *bad is the length of the maximal piece that begins one but does not finish it (at least
// 1), which becomes one replacement character.
size_t Utf8Length(const unsigned char* text, size_t left, size_t* bad) {
    const unsigned char lead = text[0];
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char lowest = i == 1 ? low : 0x80;
        const unsigned char highest = i == 1 ? high : 0xBF;
        if (i >= left || text[i] < lowest || text[i] > highest) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

// The bytes of a JSON string's contents (without its quotation marks) for text: at most six bytes
// for each byte of text.
char* JsonString(char* at, const char* text, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            // A run of plain characters at once.
            size_t end = i + 1;
            while (end < length && bytes[end] >= 0x20 && bytes[end] < 0x7F && bytes[end] != '"' &&
                   bytes[end] != '\\') {
                ++end;
            }
            at = Copy(at, text + i, end - i);
            i = end;
            continue;
        }
        if (c < 0x80) {
            *at++ = '\\';
            switch (c) {
                case '"':
                case '\\':
                    *at++ = static_cast<char>(c);
                    break;
                case '\b':
                    *at++ = 'b';
                    break;
                case '\f':
                    *at++ = 'f';
                    break;
                case '\n':
                    *at++ = 'n';
                    break;
                case '\r':
                    *at++ = 'r';
                    break;
                case '\t':
                    *at++ = 't';
                    break;
                default:
                    at = Copy(at, "u00");
                    *at++ = kHex[c >> 4];
                    *at++ = kHex[c & 0xF];
                    break;
            }
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t sequence = Utf8Length(bytes + i, length - i, &bad);
        if (sequence == 0) {
            at = Copy(at, "\\ufffd");
            i += bad;
        } else if (sequence == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                   (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
            // The line and paragraph separators, which end a line in JavaScript.
            at = Copy(at, bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
            i += 3;
        } else {
            at = Copy(at, text + i, sequence);
            i += sequence;
        }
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

// What Classic and ISO write after the level: the Classic prefix ("MARK [TAG] FILE:LINE: ", the
// mark only where mark is true, the tag and location only where the line has them), the text, and
// the mark of a message that goes on in the next line.
char* MessageText(char* at, const LineFields& fields, bool tagNames, bool mark) {
    LineFacts facts = fields.facts;
    if (!mark) {
        facts.level = kSiteNoLevel;
    }
    at += RenderClassicPrefix(facts, tagNames, at, kFixedRoom + MessageTextRoom(fields));
    at = CopyLine(at, fields.text, fields.length, fields.rawText);
    if (facts.continued) {
        at = Copy(at, kContinuationMark, kContinuationMarkLength);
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

LineRenderer::LineRenderer(LineFormat format, bool tagNames)
    : format_(format),
      tagNames_(tagNames),
      out_(new Buffer()),
      pending_(new Buffer()),
      tail_(new Buffer()) {}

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

    char* at = out_->Room(timeLength + kFixedRoom + MessageTextRoom(fields));
    at = Copy(at, timeText, timeLength);
    at = Copy(at, " | ");
    if (fields.event == LineEvent::kOverflow) {
        at = Copy(at, kOverflowText);
    } else {
        at = MessageText(at, fields, tagNames_, true);
    }
    *at++ = '\n';
    out_->CommitTo(at);
    lines_ = 1;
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
    at = Decimal(at, fields.facts.processId);
    *at++ = ' ';
    at = Decimal(at, fields.facts.threadId);
    *at++ = ' ';
    if (fields.event != LineEvent::kMessage) {
        at = Copy(at, kIsoLevels[WordsOf(fields.event).level]);
        *at++ = ' ';
        at = EventText(at, fields);
    } else {
        at = Copy(at, HasLevel(fields.facts.level) ? kIsoLevels[fields.facts.level] : "-");
        *at++ = ' ';
        at = MessageText(at, fields, tagNames_, false);
    }
    *at++ = '\n';
    out_->CommitTo(at);
    lines_ = 1;
}

// {"time":"...","pid":N,"tid":N, then "event":"...", for an engine's line.
void LineRenderer::JsonHead(Buffer& out, const LineFields& fields, const char* event) {
    char timeText[kem::osdep::IsoTimestampText::kMaxLength];
    const size_t timeLength = IsoTime(fields.facts.time, timeText);
    char* at = out.Room(timeLength + kFixedRoom);
    *at++ = '{';
    // Without a time the key is left out.
    if (timeLength > 0) {
        at = Copy(at, "\"time\":\"");
        at = Copy(at, timeText, timeLength);
        at = Copy(at, "\",");
    }
    at = Copy(at, "\"pid\":");
    at = Decimal(at, fields.facts.processId);
    at = Copy(at, ",\"tid\":");
    at = Decimal(at, fields.facts.threadId);
    if (event != nullptr) {
        at = Copy(at, ",\"event\":\"");
        at = Copy(at, event);
        *at++ = '"';
    }
    out.CommitTo(at);
}

// The message's keys after its text: the closing quotation mark of "msg", then "file" and "line".
void LineRenderer::JsonTail(Buffer& out, const LineFields& fields) {
    const LineFacts& facts = fields.facts;
    char* at = out.Room(kFixedRoom + 6 * facts.fileLength);
    *at++ = '"';
    if (facts.located && facts.fileLength > 0) {
        at = Copy(at, ",\"file\":\"");
        at = JsonString(at, facts.file, facts.fileLength);
        at = Copy(at, "\",\"line\":");
        at = Decimal(at, facts.line);
    }
    out.CommitTo(at);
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
        JsonHead(*out_, fields, words.event);
        char* at = out_->Room(kFixedRoom);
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
    Buffer& target = continuesPending || facts.continued ? *pending_ : *out_;
    if (!continuesPending) {
        JsonHead(target, fields, nullptr);
        char* at = target.Room(kFixedRoom + 6 * facts.tagLength);
        if (HasLevel(facts.level)) {
            at = Copy(at, ",\"level\":\"");
            at = Copy(at, kJsonLevels[facts.level]);
            *at++ = '"';
        }
        if (tagNames_ && facts.tagLength > 0) {
            at = Copy(at, ",\"tag\":\"");
            at = JsonString(at, facts.tag, facts.tagLength);
            *at++ = '"';
        }
        at = Copy(at, ",\"msg\":\"");
        target.CommitTo(at);
    }
    target.CommitTo(JsonString(target.Room(6 * fields.length), fields.text, fields.length));
    if (facts.continued) {
        if (!continuesPending) {
            JsonTail(*tail_, fields);
            pendingPid_ = facts.processId;
            pendingTid_ = facts.threadId;
        }
        pendingLength_ = pending_->Size();
        return;
    }
    if (continuesPending) {
        ClosePending(false);
        return;
    }
    JsonTail(*out_, fields);
    out_->Append("}\n", 2);
    ++lines_;
}

}  // namespace logwell
}  // namespace ox
