// Test helpers for the file modules: fresh temporary directories removed afterwards, a scoped
// umask, reading modes and contents of real files, and running a case in a forked child (optionally
// as the unprivileged user 65534). Used from the test's main thread only; a child is forked only
// while the test process has no other threads.
#ifndef LOGWELL_TESTS_KEM_OSDEP_FILETESTSUPPORT_H
#define LOGWELL_TESTS_KEM_OSDEP_FILETESTSUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "kem/StringBase.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"

namespace filetest {

constexpr uid_t kNobody = 65534;

// A wide path holding exactly the bytes of a narrow one.
inline ox::kem::WideString W(const std::string& path) {
    return ox::kem::osdep::PathNarrowToWide(path.c_str());
}

// The error number that call raised in an OSException (a PosixError by default), or 0 when it
// raised nothing.
template <typename Exception = ox::kem::osdep::PosixError, typename Call>
int32_t SystemErrorOf(Call call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.GetSystemError();
    }
    return 0;
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/logwell-files-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    // A test may leave directories that its user cannot change (mode 0555): they are opened up
    // and the removal tried again.
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) {
            ::chmod(path_.c_str(), 0700);
            for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
                 !error && it != std::filesystem::recursive_directory_iterator();
                 it.increment(error)) {
                if (it->is_directory(error) && !it->is_symlink(error)) {
                    ::chmod(it->path().c_str(), 0700);
                }
            }
            std::filesystem::remove_all(path_, error);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// Permission bits of the entry itself (links not followed); -1 when it does not exist.
inline int ModeOf(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

inline bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs body() in a forked child and returns its result (the child's exit status, 0 to 255); an
// exception escaping body gives 254, a failure to fork or a killed child -1. With unprivileged set
// the child first drops to user and group 65534 (the caller checks RunningAsRoot()).
template <typename Body>
int RunInChild(Body body, bool unprivileged = false) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int code = 254;
        if (unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(253);
        }
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace filetest

#endif
