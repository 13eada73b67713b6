// logwell_raw_example: a small client of liblogwell.so through the raw interface, for a program
// that cannot use the C++ helper. It loads the library with dlopen (the path given as the first
// argument, else liblogwell.so next to this program, else the system's search path), takes the
// engine, fills and submits blocks from several threads, releases the engine, and prints where the
// trace log is and its last lines. logwell_example shows the same through the helper.
//
// The log is written to "tracelogs" under $OXPUBAPPDATADIR (default /var/local/oxlabs/), which must
// exist; scripts/run-example.sh sets up directories inside the build tree.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logwell/TimeConversion.h"
#include "logwell/logwell.h"

#include "LastLines.h"

namespace {

constexpr int kThreads = 4;
constexpr int kMessagesPerThread = 25;

struct Worker {
    ox::logwell::ILogwell2* engine;
    int number;
    int dropped;
    pthread_t thread;
};

// Logs this thread's messages. A block holds one message; without a free block the message is
// dropped and the loss is marked in the log.
void* LogMessages(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    for (int i = 1; i <= kMessagesPerThread; ++i) {
        ox::logwell::LoggingBlock* block = worker->engine->GetLoggingBlock();
        if (block == nullptr) {
            ++worker->dropped;
            worker->engine->MarkLoggingOverflow();
            continue;
        }
        block->textOffset = 0;
        snprintf(block->text, sizeof block->text, "worker %d says hello (%d of %d)", worker->number,
                 i, kMessagesPerThread);
        block->timestamp = ox::logwell::CurrentAbsTime();
        worker->engine->SubmitLoggingBlock(block);
    }
    return nullptr;
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        return std::string();
    }
    path[length] = '\0';
    return path;
}

void* LoadLibrary(const char* given) {
    if (given != nullptr) {
        return dlopen(given, RTLD_NOW | RTLD_LOCAL);
    }
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) {
        const std::string beside = exe.substr(0, slash + 1) + "liblogwell.so";
        if (access(beside.c_str(), F_OK) == 0) {
            return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    return dlopen("liblogwell.so.1", RTLD_NOW | RTLD_LOCAL);
}

std::string Narrow(const ox::kem::WideStringData& text) {
    std::string result;
    for (const wchar_t* c = text.begin; c != text.end; ++c) {
        result += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    void* library = LoadLibrary(argc > 1 ? argv[1] : nullptr);
    if (library == nullptr) {
        fprintf(stderr, "cannot load liblogwell.so: %s\n", dlerror());
        return 1;
    }
    auto getInterface =
        reinterpret_cast<ox::logwell::GetInterfaceFunction>(dlsym(library, "GetInterface"));
    if (getInterface == nullptr) {
        fprintf(stderr, "liblogwell.so has no GetInterface: %s\n", dlerror());
        return 1;
    }

    ox::logwell::StatusRecord status = {0, nullptr, nullptr};
    auto* engine =
        static_cast<ox::logwell::ILogwell2*>(getInterface(ox::logwell::kRequestLogwell2, &status));
    if (engine == nullptr) {
        fprintf(stderr, "the engine did not start: status 0x%08X\n",
                static_cast<unsigned>(status.code));
        return 1;
    }
    // GetInterface hands the engine out without a reference: hold one while logging.
    engine->AddRef();

    ox::kem::WideStringData directory;
    std::string logDirectory;
    if (ox::kem::MakeEmptyWideString(&directory)) {
        engine->GetLogDirectory(&directory);
        logDirectory = Narrow(directory);
        ox::kem::FreeWideString(&directory);
    }

    Worker workers[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        workers[i] = {engine, i + 1, 0, pthread_t()};
        pthread_create(&workers[i].thread, nullptr, LogMessages, &workers[i]);
    }
    int dropped = 0;
    for (Worker& worker : workers) {
        pthread_join(worker.thread, nullptr);
        dropped += worker.dropped;
    }

    // The last Release writes everything still queued and closes the log.
    engine->Release();

    const std::string exe = ExecutablePath();
    const std::string logPath = logDirectory + "/" + exe.substr(exe.rfind('/') + 1) + "_trace.log";
    printf("Logged %d messages from %d threads (%d dropped).\n",
           kThreads * kMessagesPerThread - dropped, kThreads, dropped);
    printf("Trace log: %s\n", logPath.c_str());
    PrintLastLines(logPath, 10);
    return 0;
}
