// logwell_format_sample: a client of liblogwell.so that writes trace logs of known content through
// the C++ helper and the raw interface, for the tests of the line formats: the end-to-end test of
// each format's bytes and of two processes that write different formats into one log, and the
// tests that read real logs with other programs (a viewer, a collector). Like the other test
// clients it loads the library with dlopen and prints what it observed, one fact per line
// ("key value...").
//
//   logwell_format_sample LIBRARY sample
//       With the engine's options from the environment (a test sets the format, headers, tag names
//       and the dropped count in logwell.ini), logs in this order: for each level from trace (0)
//       to fatal (5), level + 1 messages "level L message K", each from a thread of its own (fact
//       "tid L K TID"), the second of each level tagged "net" and the third at main.cpp:42; then
//       through Log, without a level, "no level 0" to "no level 3"; through the raw interface
//       "raw 0" to "raw 2"; the info messages of kAwkwardTexts (quotes, control characters, a line
//       feed, bytes that are not UTF-8); an info message of 600 characters (two lines in Classic
//       and ISO, one object in JSON); 5 dropped messages, which the overflow line follows; and
//       "after the drops". 37 messages. Facts: "pid P", "tid main T" (the raw messages, the header
//       and the footer), "tid writer T" (the overflow line).
//   logwell_format_sample LIBRARY alternate
//       Logs "ready", waits until the file "go" appears in the working directory, then logs
//       kAlternateLines info messages "line N" tagged "alt" with a flush after every 20, so that
//       the lines of two such processes interleave batch by batch, with a message of 600
//       characters in the middle. Facts: "pid P", "ready", "done".
//
// Exit status 0 when the scenario ran, 2 for a usage error or a library that cannot be used, 3
// when the engine did not start or a wait ran out.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../support/WaitUntil.h"
#include "ClientSupport.h"
#include "TextFiles.h"
#include "logwell/Client.h"
#include "logwell/logwell.h"

namespace {

using ox::logwell::Client;
using ox::logwell::Level;

ox::logwell::GetInterfaceFunction getInterface = nullptr;

constexpr int kDeadlineSeconds = 240;
constexpr int kAlternateLines = 2000;

// Info messages whose text every format must carry whole.
const char* const kAwkwardTexts[] = {
    "say \"hi\" \\ to C:\\dir", "tab\there, bell\x07, escape\x1b[0m",
    "two\nlines and a\rreturn", "bad \xff\xfe bytes, cut \xe2\x82 short",
    "caf\xc3\xa9 \xe2\x82\xac",
};

long Tid() {
    return syscall(SYS_gettid);
}

// The kernel's id of the library's writer thread ("TraceLogger"), or 0.
long WriterTid() {
    long tid = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.' &&
            logwell_test_files::ReadFile(std::string("/proc/self/task/") + entry->d_name +
                                         "/comm") == "TraceLogger\n") {
            tid = strtol(entry->d_name, nullptr, 10);
        }
    }
    closedir(tasks);
    return tid;
}

// The call sites of the messages with a level, each registered once through its slot: by level,
// plain, tagged "net" and located at main.cpp:42.
ox::logwell::SiteSlot levelSlots[6][3];
ox::logwell::SiteSlot infoSlot;
ox::logwell::SiteSlot alternateSlot;

ox::logwell::Site LevelSite(Level level, int k) {
    ox::logwell::SiteSlot* slot = &levelSlots[static_cast<int>(level)][k < 3 ? k : 0];
    switch (k) {
        case 1:
            return ox::logwell::Site(level, "net", nullptr, 0, false, slot);
        case 2:
            return ox::logwell::Site(level, nullptr, "src/main.cpp", 42, true, slot);
        default:
            return ox::logwell::Site(level, nullptr, nullptr, 0, false, slot);
    }
}

ox::logwell::Site InfoSite() {
    return ox::logwell::Site(Level::kInfo, nullptr, nullptr, 0, false, &infoSlot);
}

int ScenarioSample() {
    Client client(getInterface);
    if (!client) {
        printf("engine missing %d\n", client.Status());
        return 3;
    }
    client.SetThreshold(Level::kTrace);
    printf("pid %d\n", static_cast<int>(getpid()));
    printf("tid main %ld\n", Tid());
    for (int level = 0; level <= 5; ++level) {
        for (int k = 0; k <= level; ++k) {
            std::thread thread([&] {
                printf("tid %d %d %ld\n", level, k, Tid());
                client.Write(LevelSite(static_cast<Level>(level), k),
                             "level " + std::to_string(level) + " message " + std::to_string(k));
            });
            thread.join();
        }
    }
    for (int k = 0; k < 4; ++k) {
        client.Log("no level " + std::to_string(k));
    }
    ox::logwell::ILogwell2* engine = client.Engine();
    for (int k = 0; k < 3; ++k) {
        ox::logwell::LoggingBlock* block = engine->GetLoggingBlock();
        if (block == nullptr) {
            printf("no block\n");
            return 3;
        }
        snprintf(block->text, sizeof block->text, "raw %d", k);
        block->textOffset = 0;
        block->timestamp = ox::logwell::CurrentAbsTime();
        engine->SubmitLoggingBlock(block);
    }
    for (const char* text : kAwkwardTexts) {
        client.Write(InfoSite(), text);
    }
    client.Write(InfoSite(), std::string(600, 'L'));
    for (int i = 0; i < 5; ++i) {
        engine->MarkLoggingOverflow();
    }
    client.Write(InfoSite(), "after the drops");
    printf("flush %d\n", static_cast<int>(client.Flush(kDeadlineSeconds * 1000)));
    printf("tid writer %ld\n", WriterTid());
    return 0;
}

int ScenarioAlternate() {
    Client client(getInterface);
    if (!client) {
        printf("engine missing %d\n", client.Status());
        return 3;
    }
    printf("pid %d\n", static_cast<int>(getpid()));
    const ox::logwell::Site site(Level::kInfo, "alt", nullptr, 0, false, &alternateSlot);
    client.Write(site, "ready");
    client.Flush(kDeadlineSeconds * 1000);
    printf("ready\n");
    struct stat info;
    if (!logwell_test::WaitUntil([&] { return stat("go", &info) == 0; },
                                 std::chrono::seconds(kDeadlineSeconds))) {
        printf("no go\n");
        return 3;
    }
    for (int i = 0; i < kAlternateLines; ++i) {
        client.Write(site, "line " + std::to_string(i));
        if (i == kAlternateLines / 2) {
            client.Write(site, std::string(600, 'L'));
        }
        if (i % 20 == 19) {
            client.Flush(kDeadlineSeconds * 1000);
        }
    }
    client.Flush(kDeadlineSeconds * 1000);
    printf("done\n");
    return 0;
}

const logwell_test_client::Scenario kScenarios[] = {
    {"sample", ScenarioSample},
    {"alternate", ScenarioAlternate},
};

}  // namespace

int main(int argc, char** argv) {
    void* library = nullptr;
    return logwell_test_client::RunScenario(argc, argv, kScenarios, &getInterface, &library);
}
