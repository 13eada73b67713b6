// Tests of NamedMutex: exclusion across real processes (forked before the test makes threads), a
// holder killed with SIGKILL releasing the name, nesting, records of one name (also in another
// letter case) sharing the process's in-process lock, Unlock by a thread that does not hold the
// name, the lock file in the shared directory named by OXKEMTMPSHAREDFILEDIR, a failed creation
// leaving nothing open, a child of fork that holds nothing and locks through a descriptor of its
// own, and processes that still exclude each other after the lock file is removed.
#include "kem/osdep/Mutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/SyncTestSupport.h"
#include "support/EngineDirectories.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

pid_t CurrentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// A forked process running body(in, out) on two pipes to and from the test.
class ChildProcess {
  public:
    explicit ChildProcess(const std::function<int(int in, int out)>& body) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            int code = 254;
            try {
                code = body(toChild[0], fromChild[1]);
            } catch (...) {
            }
            _exit(code);
        }
        close(toChild[0]);
        close(fromChild[1]);
        out_ = toChild[1];
        in_ = fromChild[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(in_);
        close(out_);
    }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Send(char c) { EXPECT_EQ(write(out_, &c, 1), 1); }
    // The next byte from the child, or 0 when it closed its end.
    char Receive() {
        char c = 0;
        ssize_t count;
        do {
            count = read(in_, &c, 1);
        } while (count == -1 && errno == EINTR);
        return count == 1 ? c : 0;
    }
    void Kill() { kill(pid_, SIGKILL); }
    // The raw wait status.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
        waited_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool waited_ = false;
};

char ReceiveByte(int in) {
    char c = 0;
    return read(in, &c, 1) == 1 ? c : 0;
}

void SendByte(int out, char c) {
    if (write(out, &c, 1) != 1) {
        _exit(250);
    }
}

class NamedMutexTest : public testing::Test {
  protected:
    std::string LockFile(const std::string& name) const { return shared_ / ("mutex/" + name); }

    // True when another open file description of the lock file could take the file lock now.
    bool FileLockIsFree(const std::string& name) const {
        const int fd = open(LockFile(name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd == -1) {
            ADD_FAILURE() << "cannot open " << LockFile(name);
            return false;
        }
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }

    filetest::TempDir shared_;
    logwell_test::ScopedEnvironmentVariable sharedVariable_{"OXKEMTMPSHAREDFILEDIR",
                                                            shared_.Path()};
};

// A child that takes the name, reports 'L', waits for a byte, then runs beforeUnlock and unlocks.
ChildProcess StartHolder(const WideString& name, const std::function<void()>& beforeUnlock) {
    return ChildProcess([&](int in, int out) {
        NamedMutex mutex(name);
        mutex.Lock();
        SendByte(out, 'L');
        ReceiveByte(in);
        beforeUnlock();
        mutex.Unlock();
        return 0;
    });
}

// Starts a thread that locks mutex, records whether `marker` exists at that moment, and unlocks.
struct Locker {
    Locker(NamedMutex& mutex, const std::function<void()>& whileHeld)
        : thread([this, &mutex, whileHeld] {
              tid = CurrentTid();
              mutex.Lock();
              acquired = true;
              whileHeld();
              mutex.Unlock();
          }) {}
    ~Locker() {
        if (acquired) {
            thread.join();
        } else {
            thread.detach();  // stuck in Lock: the test has failed already
        }
    }
    // Waits until the thread is blocked in the given system call.
    bool BlockedIn(long number) {
        return WaitUntil([&] { return tid != 0 && BlockedSystemCall(tid).number == number; });
    }

    std::atomic<pid_t> tid{0};
    std::atomic<bool> acquired{false};
    std::thread thread;
};

TEST_F(NamedMutexTest, ExcludesAnotherProcessUntilItUnlocks) {
    const std::string marker = shared_ / "child-unlocking";
    ChildProcess holder =
        StartHolder(WideString(L"cross"), [&] { filetest::WriteAll(marker, "x"); });
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.Receive(), 'L');
    EXPECT_FALSE(FileLockIsFree("cross"));

    NamedMutex mine(WideString(L"cross"));
    bool markerSeen = false;
    {
        Locker locker(mine, [&] { markerSeen = filetest::Exists(marker); });
        if (CanSeeBlockedSystemCalls()) {
            EXPECT_TRUE(locker.BlockedIn(SYS_flock));  // waits for the other process
        }
        EXPECT_FALSE(locker.acquired);
        holder.Send('g');
        ASSERT_TRUE(WaitUntil([&] { return locker.acquired.load(); }));
    }
    EXPECT_TRUE(markerSeen);
    const int status = holder.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(FileLockIsFree("cross"));
}

TEST_F(NamedMutexTest, AKilledHolderReleasesTheName) {
    ChildProcess holder = StartHolder(WideString(L"killed"), [] { pause(); });
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.Receive(), 'L');
    EXPECT_FALSE(FileLockIsFree("killed"));

    NamedMutex mine(WideString(L"killed"));
    Locker locker(mine, [] {});
    if (CanSeeBlockedSystemCalls()) {
        EXPECT_TRUE(locker.BlockedIn(SYS_flock));
    }
    holder.Kill();
    const int status = holder.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return locker.acquired.load(); }));
}

TEST_F(NamedMutexTest, TryLockForGivesUpWhileAnotherHoldsTheNameAndTakesItOnceFree) {
    ChildProcess holder = StartHolder(WideString(L"bounded"), [] {});
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.Receive(), 'L');
    NamedMutex mine(WideString(L"bounded"));
    // Another process holds the name: a single look, and a short wait, both give up.
    EXPECT_FALSE(mine.TryLockFor(0));
    EXPECT_FALSE(mine.TryLockFor(20));
    holder.Send('g');
    ASSERT_TRUE(mine.TryLockFor(600000));  // free once the holder has unlocked
    mine.Unlock();
    // Another thread of this process holds it: the same.
    std::atomic<bool> threadHolds{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        NamedMutex theirs(WideString(L"BOUNDED"));
        theirs.Lock();
        threadHolds = true;
        WaitUntil([&] { return release.load(); });
        theirs.Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return threadHolds.load(); }));
    EXPECT_FALSE(mine.TryLockFor(0));
    EXPECT_FALSE(mine.TryLockFor(20));
    release = true;
    other.join();
    // Free, and nested like Lock.
    ASSERT_TRUE(mine.TryLockFor(0));
    EXPECT_TRUE(mine.TryLockFor(0));
    mine.Unlock();
    EXPECT_FALSE(FileLockIsFree("bounded"));
    mine.Unlock();
    EXPECT_TRUE(FileLockIsFree("bounded"));
    const int status = holder.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedMutexTest, ProcessesAndThreadsTakeTurns) {
    // Each turn reads a counter in a file and writes it back one higher; lost updates would show
    // as a smaller total.
    const std::string counterPath = shared_ / "counter";
    filetest::WriteAll(counterPath, std::string(sizeof(int64_t), '\0'));
    constexpr int kTurns = 200;
    auto takeTurns = [&](NamedMutex& mutex) {
        const int fd = open(counterPath.c_str(), O_RDWR | O_CLOEXEC);
        for (int i = 0; i < kTurns; ++i) {
            NamedMutexLock hold(mutex);
            int64_t value = 0;
            if (pread(fd, &value, sizeof value, 0) != sizeof value) {
                value = -1000000;
            }
            ++value;
            if (pwrite(fd, &value, sizeof value, 0) != sizeof value) {
                value = -1000000;
            }
        }
        close(fd);
    };
    // Processes first, while this process has no other threads.
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 2; ++i) {
        children.emplace_back(new ChildProcess([&](int in, int) {
            NamedMutex mutex(WideString(L"turns"));
            ReceiveByte(in);
            takeTurns(mutex);
            return 0;
        }));
        ASSERT_TRUE(children.back()->Started());
    }
    NamedMutex first(WideString(L"turns")), second(WideString(L"turns"));
    for (auto& child : children) {
        child->Send('g');
    }
    std::thread a([&] { takeTurns(first); }), b([&] { takeTurns(second); });
    a.join();
    b.join();
    for (auto& child : children) {
        const int status = child->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int64_t total = 0;
    const std::string contents = filetest::ReadAll(counterPath);
    ASSERT_EQ(contents.size(), sizeof total);
    memcpy(&total, contents.data(), sizeof total);
    EXPECT_EQ(total, 4 * kTurns);
}

TEST_F(NamedMutexTest, NestedLockingKeepsTheFileLockedUntilTheLastUnlock) {
    NamedMutex mutex(WideString(L"nested"));
    mutex.Lock();
    mutex.Lock();
    EXPECT_FALSE(FileLockIsFree("nested"));
    mutex.Unlock();
    EXPECT_FALSE(FileLockIsFree("nested"));
    mutex.Unlock();
    EXPECT_TRUE(FileLockIsFree("nested"));
    {
        NamedMutexLock hold(mutex);
        EXPECT_FALSE(FileLockIsFree("nested"));
    }
    EXPECT_TRUE(FileLockIsFree("nested"));
}

TEST_F(NamedMutexTest, RecordsOfOneNameShareTheInProcessLock) {
    const struct {
        const wchar_t* held;
        const wchar_t* wanted;
    } cases[] = {
        {L"shared", L"shared"},
        {L"Trace_Lock", L"TRACE_lock"},  // letter case does not make another name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted);
        NamedMutex held{WideString(c.held)};
        NamedMutex wanted{WideString(c.wanted)};
        held.Lock();
        {
            Locker locker(wanted, [] {});
            // The second thread queues on the shared CriticalSection, not in flock (with separate
            // lock files per letter case, only the shared lock could stop it).
            if (CanSeeBlockedSystemCalls()) {
                EXPECT_TRUE(locker.BlockedIn(SYS_futex));
            }
            EXPECT_FALSE(locker.acquired);
            held.Unlock();
            ASSERT_TRUE(WaitUntil([&] { return locker.acquired.load(); }));
        }
    }
    // Each record opened the file named exactly as it was given.
    EXPECT_TRUE(filetest::Exists(LockFile("Trace_Lock")));
    EXPECT_TRUE(filetest::Exists(LockFile("TRACE_lock")));
}

TEST_F(NamedMutexTest, UnlockByAThreadThatDoesNotHoldTheNameChangesNothing) {
    NamedMutex mutex(WideString(L"owner"));
    NamedMutex other(WideString(L"owner"));
    mutex.Lock();
    std::thread([&] {
        mutex.Unlock();
        other.Unlock();
    }).join();
    EXPECT_FALSE(FileLockIsFree("owner"));
    mutex.Unlock();
    EXPECT_TRUE(FileLockIsFree("owner"));
}

TEST_F(NamedMutexTest, LockFileStaysInTheSharedDirectoryAndTheNameCanBeMadeAgain) {
    for (int round = 0; round < 2; ++round) {
        NamedMutex mutex(WideString(L"lasting"));
        NamedMutexLock hold(mutex);
        EXPECT_FALSE(FileLockIsFree("lasting"));
    }
    EXPECT_TRUE(filetest::Exists(LockFile("lasting")));
    EXPECT_TRUE(FileLockIsFree("lasting"));
}

// The number of this process's descriptors open on path.
int DescriptorsOpenOn(const std::string& path) {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = directory != nullptr ? readdir(directory) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        count += length > 0 && path == std::string(target, static_cast<size_t>(length)) ? 1 : 0;
    }
    if (directory != nullptr) {
        closedir(directory);
    }
    return count;
}

// Waits until the main thread of another process is blocked in flock.
bool WaitUntilBlockedInFlock(pid_t pid) {
    const std::string calls = "/proc/" + std::to_string(pid) + "/syscall";
    return WaitUntil([&] {
        long number = -1;
        FILE* file = fopen(calls.c_str(), "re");
        if (file != nullptr) {
            if (fscanf(file, "%ld", &number) != 1) {
                number = -1;
            }
            fclose(file);
        }
        return number == SYS_flock;
    });
}

// The parent holds the name across the fork. The child inherits neither the hold nor the file
// lock: its Unlock changes nothing (the parent's lock stays), and its Lock waits for the parent,
// through a descriptor of its own (its first one, which shared the parent's file lock, is closed).
TEST_F(NamedMutexTest, AChildOfForkHoldsNothingAndLocksThroughItsOwnDescriptor) {
    NamedMutex mutex(WideString(L"forked"));
    mutex.Lock();
    const std::string marker = shared_ / "parent-unlocking";
    ChildProcess child([&](int, int out) {
        mutex.Unlock();
        SendByte(out, FileLockIsFree("forked") ? 'f' : 'h');
        mutex.Lock();
        const bool afterParent = filetest::Exists(marker);
        const int descriptors = DescriptorsOpenOn(LockFile("forked"));
        mutex.Unlock();
        SendByte(out, !afterParent ? 'x' : descriptors != 1 ? 'd' : 'L');
        return 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Receive(), 'h');  // 'f': the child's Unlock released the parent's file lock
    if (CanSeeBlockedSystemCalls()) {
        EXPECT_TRUE(WaitUntilBlockedInFlock(child.Pid()));
    }
    filetest::WriteAll(marker, "x");
    mutex.Unlock();
    // 'x': the child took the name while the parent held it; 'd': it kept the inherited descriptor.
    EXPECT_EQ(child.Receive(), 'L');
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The lock file (and in one case its directory) is removed while a child process has the name
// open. The parent's Lock then holds the file at the path (one it creates, or re-creates at Lock),
// so that a newcomer opening the path is excluded; the child, still on the removed file, moves to
// the new one and waits for the parent instead of taking the name beside it.
TEST_F(NamedMutexTest, ProcessesStillExcludeEachOtherAfterTheLockFileIsRemoved) {
    const struct {
        const wchar_t* name;
        const char* file;
        bool removeDirectory;
        bool parentOpensBeforeRemoval;  // else the parent creates the new file with its NamedMutex
    } cases[] = {{L"removed", "removed", false, false}, {L"gone", "gone", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string marker = shared_ / (std::string(c.file) + "-parent-unlocking");
        std::unique_ptr<NamedMutex> mine;
        if (c.parentOpensBeforeRemoval) {
            mine.reset(new NamedMutex(WideString(c.name)));
        }
        ChildProcess child([&](int in, int out) {
            NamedMutex mutex{WideString(c.name)};
            mutex.Lock();
            mutex.Unlock();
            SendByte(out, 'R');
            ReceiveByte(in);
            mutex.Lock();
            const bool afterParent = filetest::Exists(marker);
            mutex.Unlock();
            SendByte(out, afterParent ? 'L' : 'x');
            return 0;
        });
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.Receive(), 'R');
        ASSERT_EQ(unlink(LockFile(c.file).c_str()), 0);
        if (c.removeDirectory) {
            ASSERT_EQ(rmdir((shared_ / "mutex").c_str()), 0);
        }
        if (!mine) {
            mine.reset(new NamedMutex(WideString(c.name)));
        }
        mine->Lock();
        EXPECT_FALSE(FileLockIsFree(c.file));
        child.Send('g');
        if (CanSeeBlockedSystemCalls()) {
            EXPECT_TRUE(WaitUntilBlockedInFlock(child.Pid()));
        }
        filetest::WriteAll(marker, "x");
        mine->Unlock();
        EXPECT_EQ(child.Receive(), 'L');  // 'x': the child took the name while the parent held it
        const int status = child.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(unlink(LockFile(c.file).c_str()), 0);
    }
}

int OpenDescriptors() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (directory != nullptr && readdir(directory) != nullptr) {
        ++count;
    }
    if (directory != nullptr) {
        closedir(directory);
    }
    return count;
}

// The shared counter: 0 in a new lock file, a stored number seen by another process that holds the
// name later, and 0 again once the lock file was replaced.
TEST_F(NamedMutexTest, TheSharedCounterIsSeenByTheNextHolderOfAnyProcess) {
    NamedMutex mutex(WideString(L"counted"));
    uint64_t value = 99;
    mutex.Lock();
    EXPECT_TRUE(mutex.ReadSharedCounter(&value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(mutex.WriteSharedCounter(0x0102030405060708u));
    mutex.Unlock();

    ChildProcess child([&](int, int out) {
        NamedMutex own(WideString(L"counted"));
        own.Lock();
        uint64_t seen = 0;
        const bool read = own.ReadSharedCounter(&seen);
        own.WriteSharedCounter(seen + 1);
        own.Unlock();
        SendByte(out, !read ? 'r' : seen != 0x0102030405060708u ? 'v' : 'k');
        return 0;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Receive(), 'k');  // 'r': not readable; 'v': another value
    child.Wait();
    mutex.Lock();
    EXPECT_TRUE(mutex.ReadSharedCounter(&value));
    EXPECT_EQ(value, 0x0102030405060709u);
    mutex.Unlock();

    ASSERT_EQ(unlink(LockFile("counted").c_str()), 0);
    mutex.Lock();
    EXPECT_TRUE(mutex.ReadSharedCounter(&value));
    EXPECT_EQ(value, 0u);
    mutex.Unlock();
}

TEST_F(NamedMutexTest, FailedCreationRaisesAndLeavesNothingOpen) {
    NamedMutex first(WideString(L"ok"));  // the registry and the directory exist
    ASSERT_EQ(mkdir(LockFile("blocked").c_str(), 0700), 0);
    const int before = OpenDescriptors();
    EXPECT_THROW(NamedMutex(WideString(L"blocked")), PosixError);
    EXPECT_EQ(OpenDescriptors(), before);
    // The failed record left nothing registered or locked behind: the name works once the way is
    // clear.
    ASSERT_EQ(rmdir(LockFile("blocked").c_str()), 0);
    {
        NamedMutex again(WideString(L"blocked"));
        NamedMutexLock hold(again);
        EXPECT_FALSE(FileLockIsFree("blocked"));
    }
    NamedMutexLock hold(first);
    EXPECT_FALSE(FileLockIsFree("ok"));
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
