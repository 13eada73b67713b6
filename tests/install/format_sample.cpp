// logwell_format_sample: writes a trace log of known content in one of the line formats, for the
// tests that read logs with other programs (a viewer, collectors).
//
//   logwell_format_sample FORMAT FILE
//       FORMAT is Classic, ISO or JSON. FILE gets, in this order: an engine's header and the note
//       of 3 lost writes; for each level from trace (0) to fatal (5), level + 1 messages, each from
//       a thread of its own, the second of them tagged "net" and the third located at
//       main.cpp:42; 7 messages without a level; an info message in two parts (two lines in
//       Classic and ISO, one object in JSON); an overflow line for 5 dropped messages; the
//       footer. 30 messages in all, every time stamp the moment the program started.
//
// Exit status 0, 2 for a usage error, 3 when FILE cannot be written.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kem/osdep/AbsTime.h"
#include "logwell/LineFormat.h"

namespace {

using ox::logwell::LineEvent;
using ox::logwell::LineFields;
using ox::logwell::LineFormat;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: logwell_format_sample Classic|ISO|JSON FILE\n");
        return 2;
    }
    LineFormat format;
    if (strcmp(argv[1], "Classic") == 0) {
        format = LineFormat::kClassic;
    } else if (strcmp(argv[1], "ISO") == 0) {
        format = LineFormat::kIso;
    } else if (strcmp(argv[1], "JSON") == 0) {
        format = LineFormat::kJson;
    } else {
        fprintf(stderr, "unknown format %s\n", argv[1]);
        return 2;
    }
    FILE* out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        return 3;
    }
    ox::logwell::LineRenderer renderer(format);
    const int32_t pid = getpid();
    LineFields base;
    base.facts.time = ox::kem::osdep::GetCurrentAbsTime();
    base.facts.processId = pid;
    base.facts.threadId = pid;
    auto put = [&](const LineFields& fields) {
        const ox::logwell::RenderedLines lines = renderer.Render(fields);
        fwrite(lines.bytes, 1, lines.length, out);
    };
    auto event = [&](LineEvent kind, int64_t count) {
        LineFields fields = base;
        fields.event = kind;
        fields.count = count;
        put(fields);
    };
    auto message = [&](uint8_t level, int32_t tid, const std::string& text) {
        LineFields fields = base;
        fields.facts.level = level;
        fields.facts.threadId = tid;
        fields.text = text.data();
        fields.length = text.size();
        return fields;
    };

    event(LineEvent::kStart, -1);
    event(LineEvent::kLostWrites, 3);
    int number = 0;
    for (uint8_t level = 0; level <= 5; ++level) {
        for (int k = 0; k <= level; ++k) {
            const std::string text = "message " + std::to_string(number++) + " with \"quotes\"";
            LineFields fields = message(level, pid + 1 + k, text);
            if (k == 1) {
                fields.facts.tag = "net";
                fields.facts.tagLength = 3;
            }
            if (k == 2) {
                fields.facts.located = true;
                fields.facts.file = "main.cpp";
                fields.facts.fileLength = 8;
                fields.facts.line = 42;
            }
            put(fields);
        }
    }
    for (int k = 0; k < 7; ++k) {
        put(message(ox::logwell::kSiteNoLevel, pid + 1 + k, "raw " + std::to_string(number++)));
    }
    const std::string first = "a long message, first part; ";
    const std::string second = "second part";
    LineFields part = message(2, pid + 1, first);
    part.facts.continued = true;
    put(part);
    put(message(2, pid + 1, second));
    event(LineEvent::kOverflow, 5);
    event(LineEvent::kStop, -1);
    return fclose(out) == 0 ? 0 : 3;
}
