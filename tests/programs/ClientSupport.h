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

}  // namespace logwell_test_client

#endif
