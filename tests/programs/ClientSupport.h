// Small pieces that every test client program of liblogwell.so needs: loading the library the way
// a user's program does, the program's file name (which names its log and its lock file), the
// paths of those files under the directories the environment names, and the count of this
// process's threads of one name. The time for a block is CurrentAbsTime of the public
// logwell/TimeConversion.h. Holds no state; any thread may call these.
#ifndef LOGWELL_TESTS_PROGRAMS_CLIENTSUPPORT_H
#define LOGWELL_TESTS_PROGRAMS_CLIENTSUPPORT_H

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "../support/WaitUntil.h"
#include "TextFiles.h"
#include "logwell/AbsTime.h"
#include "logwell/GetInterface.h"
#include "logwell/TimeConversion.h"

namespace logwell_test_client {

// Loads the library at path (dlopen) and finds its GetInterface (dlsym), as a user's program
// would. *handle receives the library's handle. Null, after saying why on standard error, when the
// library cannot be used.
inline ox::logwell::GetInterfaceFunction OpenLibrary(const char* path, void** handle) {
    *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (*handle == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return nullptr;
    }
    auto function =
        reinterpret_cast<ox::logwell::GetInterfaceFunction>(dlsym(*handle, "GetInterface"));
    if (function == nullptr) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
    }
    return function;
}

inline std::string ExeName() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        return std::string();
    }
    path[length] = '\0';
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

inline std::string Environment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? value : "";
}

// The library's paths for this program, from the same environment (the tests give absolute
// directories).
inline std::string LogDirectory() {
    return Environment("OXPUBAPPDATADIR") + "/tracelogs";
}
inline std::string LogPath() {
    return LogDirectory() + "/" + ExeName() + "_trace.log";
}
inline std::string BackupPath() {
    return LogDirectory() + "/" + ExeName() + "_trace.bak";
}
inline std::string LockPath() {
    return Environment("OXKEMTMPSHAREDFILEDIR") + "/mutex/" + ExeName() + "_logwell";
}

// Asks getInterface for request id; *code receives the status code it reported.
inline void* RequestInterface(ox::logwell::GetInterfaceFunction getInterface, int32_t id,
                              int32_t* code) {
    ox::logwell::StatusRecord status = {0, nullptr, nullptr};
    void* result = getInterface(id, &status);
    *code = status.code;
    return result;
}

// Copies the log at logPath as it is now to snapshot-NAME.log in the working directory, and says
// so ("snapshot NAME").
inline void SnapshotLog(const std::string& logPath, const char* name) {
    const std::string contents = logwell_test_files::ReadFile(logPath);
    const std::string target = std::string("snapshot-") + name + ".log";
    FILE* file = fopen(target.c_str(), "we");
    if (file != nullptr) {
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
    printf("snapshot %s\n", name);
}

// One scenario of a client program that takes no arguments of its own.
struct Scenario {
    const char* name;
    int (*run)();
};

// The body of main for `PROGRAM LIBRARY SCENARIO`: finds the scenario, loads the library (its
// handle into *library, its GetInterface into *getInterface) and runs the scenario, whose result
// it returns; 2 for a usage error or a library that cannot be used.
template <size_t N>
int RunScenario(int argc, char** argv, const Scenario (&scenarios)[N],
                ox::logwell::GetInterfaceFunction* getInterface, void** library) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY SCENARIO\n", argv[0]);
        return 2;
    }
    const Scenario* scenario = nullptr;
    for (const Scenario& candidate : scenarios) {
        if (strcmp(candidate.name, argv[2]) == 0) {
            scenario = &candidate;
        }
    }
    if (scenario == nullptr) {
        fprintf(stderr, "unknown scenario %s\n", argv[2]);
        return 2;
    }
    *getInterface = OpenLibrary(argv[1], library);
    if (*getInterface == nullptr) {
        return 2;
    }
    return scenario->run();
}

// Threads of this process whose name is name; -1 when /proc cannot be read.
inline int CountThreads(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.' &&
            logwell_test_files::ReadFile(std::string("/proc/self/task/") + entry->d_name +
                                         "/comm") == std::string(name) + "\n") {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

// Waits until the library's writer and pruning threads number `wanted` each (a thread names itself
// once it runs, and a joined thread may linger in /proc for a moment), or the deadline passes,
// then prints "threads LABEL TraceLogger=N TracePruner=N".
inline void ReportLibraryThreads(const char* label, int wanted, int deadlineSeconds) {
    int logger = 0;
    int pruner = 0;
    logwell_test::WaitUntil(
        [&] {
            logger = CountThreads("TraceLogger");
            pruner = CountThreads("TracePruner");
            return logger == wanted && pruner == wanted;
        },
        std::chrono::seconds(deadlineSeconds));
    printf("threads %s TraceLogger=%d TracePruner=%d\n", label, logger, pruner);
}

}  // namespace logwell_test_client

#endif
