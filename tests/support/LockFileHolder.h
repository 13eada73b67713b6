// A process that holds a lock file's flock, as another process of a program (or any local user:
// lock files are open to everyone) may hold a log's lock for as long as it likes. The holder is a
// forked child that creates the lock file's directory and the file when they are missing, takes
// the exclusive flock, and keeps it until Release (or the holder's destruction) ends it. Used from
// the test's main thread only, before the test starts threads of its own.
#ifndef LOGWELL_TESTS_SUPPORT_LOCKFILEHOLDER_H
#define LOGWELL_TESTS_SUPPORT_LOCKFILEHOLDER_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace logwell_test {

class LockFileHolder {
  public:
    // Returns once the child holds the lock (Held()) or has failed to take it.
    explicit LockFileHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const std::string directory = path.substr(0, path.rfind('/'));
            if (::mkdir(directory.c_str(), 0777) == 0) {
                ::chmod(directory.c_str(), 01777);
            }
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::flock(fd, LOCK_EX) != 0) {
                ::_exit(1);
            }
            const char held = 'h';
            if (::write(ready[1], &held, 1) != 1) {
                ::_exit(1);
            }
            char end;
            while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 0;
        ssize_t n;
        while ((n = ::read(ready[0], &held, 1)) < 0 && errno == EINTR) {
        }
        held_ = pid_ > 0 && n == 1;
        ::close(ready[0]);
    }
    ~LockFileHolder() { Release(); }
    LockFileHolder(const LockFileHolder&) = delete;
    LockFileHolder& operator=(const LockFileHolder&) = delete;

    bool Held() const { return held_; }

    // True while the child lives, and so still holds the lock.
    bool StillHolding() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    // Lets the lock go: the child ends, and its descriptor with it.
    void Release() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        held_ = false;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// This program's own log lock, held in this process through a descriptor of its own: another open
// file description, so the engine's flock waits for it as for another process's. For a program of
// a scenario whose engine has started (the lock file exists then). Held() is false when the file
// could not be opened or locked; the destructor lets it go.
class OwnLogLock {
  public:
    OwnLogLock() {
        const char* shared = ::getenv("OXKEMTMPSHAREDFILEDIR");
        const std::string path = std::string(shared != nullptr ? shared : "") + "/mutex/" +
                                 program_invocation_short_name + "_logwell";
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OwnLogLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnLogLock(const OwnLogLock&) = delete;
    OwnLogLock& operator=(const OwnLogLock&) = delete;

    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace logwell_test

#endif
