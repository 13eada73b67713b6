// LineFormat: the bytes of one line of the trace log in each of the log's formats, made from the
// line's fields (what happened, its time, process, thread, level, tag, source location and
// message). The option "TraceLog_LineFormat" chooses the format for a process:
//
//   Classic  12/25/26 19:43:49 | I [tag] file.cpp:12: text
//            the locale's date and time to the second, then the message as the helper writes it:
//            level mark, tag and location only where the line has them.
//   ISO      2026-12-25T19:43:49.123456+01:00 4242 4243 INFO [tag] file.cpp:12: text
//            ISO 8601 local time with microseconds and its offset (kem/osdep/IsoTimestampText.h),
//            process id, kernel thread id, the level as a word ("-" for none), then as Classic.
//   JSON     {"time":"2026-12-25T19:43:49.123456+01:00","pid":4242,"tid":4243,"level":"info",
//            "tag":"tag","msg":"text","file":"file.cpp","line":12}
//            one object a line, keys in that order, absent ones left out.
//
// Classic is byte for byte the log as it has always been: message lines, the overflow line and the
// count of dropped messages, the header, the lost-write note and the footer. In ISO and JSON the
// engine's own lines are records like the messages, one line each, with the time, process and
// thread of the moment they stand for, and a level and a text (ISO after the thread; JSON as
// "event", "level" and "msg"):
//
//   overflow     "T | { LOGGING OVERFLOW DETECTED }" in Classic, and with a count of dropped
//                messages the line "T | { N MESSAGES DROPPED }" after it;
//                WARN "{ LOGGING OVERFLOW DETECTED }", "event":"overflow"
//   start        an empty line, 51 '=' and "Logwell Started at T" in Classic;
//                INFO "Logwell Started", "event":"start"
//   stop         "Logwell shutting down at T", 51 '=' and two empty lines in Classic;
//                INFO "Logwell shutting down", "event":"stop"
//   lost writes  "Note: N log writes previously lost because of file error." in Classic, and the
//                same text with WARN, "event":"lost-writes"
//
// A count of dropped messages follows the ISO overflow text as " (N messages dropped)" and is
// JSON's "dropped"; the lost writes are also JSON's "lost".
//
// Message text comes in one of three forms (TextForm). Text already in the form of one line is
// written as it is. A message as the program gave it (a record's text) has its line feeds,
// carriage returns and NULs written as \n, \r and \0 in Classic and ISO, as the helper writes them
// (logwell/MessageText.h). A block of the raw interface is written as it is in Classic, as the log
// has always had it, and like a message as the program gave it in ISO and JSON, so that every line
// of those stays one line. The level mark, tag and location before the text are the Classic prefix
// (ISO without the mark): the tag where the fields carry one (the writer leaves it out where
// "TraceLog_LogTagNames" is off), the location only where the line is located. JSON escapes every
// string as logwell/JsonText.h says, whatever the form.
//
// A message longer than one block comes as several lines of one thread, each but the last marked
// continued. Classic and ISO write each as a line of its own, ending in the two characters \+
// before the line feed. JSON joins them into one object with the fields of the first part: the
// parts are held until the last one comes. Any other line before that (another thread's, an
// event) closes the held object first as it is, with "partial":true, so that every line of the
// file is one whole object.
//
// A time that cannot be written (none stamped, or one the C library cannot break down) is empty
// in Classic (" | text", as always), "-" in ISO and left out in JSON. The Classic header without a
// time is left out whole and the footer keeps only its separator, as they always were.
//
// A LineRenderer belongs to one thread at a time; it takes no lock. Render raises std::bad_alloc
// when a line needs more memory than its buffer has (never again for lines no longer than one seen
// before) and nothing else.
#ifndef OX_LOGWELL_LINEFORMAT_H
#define OX_LOGWELL_LINEFORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "kem/osdep/IsoTimestampText.h"
#include "kem/osdep/TimestampText.h"
#include "logwell/AbsTime.h"
#include "logwell/ILogwell3.h"
#include "logwell/LineFacts.h"

namespace ox {
namespace logwell {

// The values of "TraceLog_LineFormat", in the order of its words.
enum class LineFormat : uint8_t {
    kClassic = 0,
    kIso = 1,
    kJson = 2,
};

// "Classic", "ISO" or "JSON".
const char* LineFormatName(LineFormat format) noexcept;

// How a line's text is to be taken (see above).
enum class TextForm : uint8_t {
    kLine,          // one line already, as the helper escapes message text: written as it is
    kMessage,       // the message as the program gave it: line breaks and NULs become escapes
    kRawInterface,  // a raw block's text: as it is in Classic, as kMessage in ISO and JSON
};

enum class LineEvent : uint8_t {
    kMessage,     // a message of the program
    kOverflow,    // messages were dropped after the line before
    kStart,       // an engine opened the log: the header
    kStop,        // an engine closed the log: the footer
    kLostWrites,  // lines the file could not take were lost: the note after the header
};

// One line's fields. Pointers need to stay valid only during Render.
struct LineFields {
    LineEvent event = LineEvent::kMessage;
    // The message's time, process, thread, level, tag, location and whether it goes on in the next
    // line. For the engine's own lines the time is the moment they stand for (the header and
    // footer: when written; the overflow line: the time of the line before it) and the thread the
    // one that writes them; they have no level, tag or location of their own.
    LineFacts facts;
    const char* text = nullptr;  // the message's bytes
    size_t length = 0;
    TextForm form = TextForm::kLine;
    int64_t count = -1;  // overflow: messages dropped; lost writes: the writes lost; -1 none
};

// What Render made: bytes to append to the log, which hold `lines` whole lines (0 while a JSON
// message waits for its next part; 2 when a held one was closed first).
struct RenderedLines {
    const char* bytes;
    size_t length;
    uint32_t lines;
};

class LineRenderer {
  public:
    explicit LineRenderer(LineFormat format);
    ~LineRenderer();
    LineRenderer(const LineRenderer&) = delete;
    LineRenderer& operator=(const LineRenderer&) = delete;

    LineFormat Format() const { return format_; }

    // The bytes for fields, valid until the next call on this object.
    RenderedLines Render(const LineFields& fields);
    // A JSON message still waiting for its next part, closed as it is ("partial":true); nothing
    // in the other formats or when none waits.
    RenderedLines FinishPending();
    // True while a JSON message waits for its next part.
    bool HasPending() const { return pendingLength_ > 0; }
    // Forgets a JSON message that waits for its next part, unwritten (a child of fork drops what
    // its parent's writer held).
    void DropPending();

  private:
    class Buffer;

    // The decimal text of the last number written in one place (the process id, the thread id),
    // made again only when the number changes.
    struct NumberText {
        int64_t value = -1;
        uint8_t length = 0;
        char text[20];

        char* WriteAt(char* at, int64_t number);
    };

    void RenderClassic(const LineFields& fields);
    void RenderIso(const LineFields& fields);
    void RenderJson(const LineFields& fields);
    char* JsonHead(char* at, const LineFields& fields, const char* event);
    void ClosePending(bool partial);
    size_t IsoTime(const kem::AbsTime& time, char* out) noexcept;
    const char* ClassicTime(const kem::AbsTime& time, size_t* length) noexcept;

    LineFormat format_;
    std::unique_ptr<Buffer> out_;
    std::unique_ptr<Buffer> pending_;  // JSON: the object held for the next part, unclosed
    std::unique_ptr<Buffer> tail_;     // JSON: its keys after "msg"
    size_t pendingLength_ = 0;
    int64_t pendingPid_ = 0;
    int64_t pendingTid_ = 0;
    NumberText pidText_;
    NumberText tidText_;
    uint32_t lines_ = 0;
    kem::osdep::TimestampText classicTime_;
    kem::osdep::IsoTimestampText isoTime_;
};

}  // namespace logwell
}  // namespace ox

#endif
