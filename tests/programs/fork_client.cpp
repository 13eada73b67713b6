// fork_client: a client of liblogwell.so that forks while its engine lives, started by the fork
// tests in a process of its own, one scenario per run. It is linked against the library and logs
// through the public C++ helper (logwell/Client.h), as a user's program would, and prints what it
// and its children observed, one fact per line ("key value..."). Children print their own facts
// to the same standard output; every child is waited for with a generous deadline and killed
// when it does not end by then ("child NAME hung").
//
// Usage: fork_client LIBRARY SCENARIO (LIBRARY, the library the program is linked against, is not
// used). Exit status 0 when the scenario ran, 2 for a usage error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/WaitUntil.h"
#include "ClientSupport.h"
#include "TextFiles.h"
#include "logwell/Client.h"

// Set in every child this program forks.
static bool forkedChild = false;

// LeakSanitizer asks this before its check at exit. The check stops the world and takes every lock
// of the sanitizer's allocator, which does not keep them across fork: in the child of a process
// with threads one of them may belong to a thread that is gone, and the check would hang. Children
// skip it; the parent is still checked. Without LeakSanitizer nothing calls it.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return forkedChild ? 1 : 0;
}

namespace {

using logwell_test_files::ReadFile;
using ox::logwell::Client;
using ox::logwell::LogResult;

using logwell_test_client::CountThreads;
using logwell_test_client::LockPath;
using logwell_test_client::LogPath;

const ox::logwell::GetInterfaceFunction getInterface = &::GetInterface;

// Ends a wait that would otherwise never end; never a measure of speed.
constexpr int kDeadlineSeconds = 120;

// Polls until done() holds or the deadline passes; true when it holds.
bool WaitFor(const std::function<bool()>& done) {
    return logwell_test::WaitUntil(done, std::chrono::seconds(kDeadlineSeconds));
}

// Logs message number n of a source, waiting for a free block while the memory bound is reached
// (each refusal is marked in the log as an overflow line, which the tests skip). The text is long
// enough that one batch of lines takes several writes to the file.
void LogNumbered(const Client& client, const char* source, int n) {
    char text[256];
    char padding[201];
    memset(padding, 'a' + n % 26, 200);
    padding[200] = '\0';
    const int length = snprintf(text, sizeof text, "%s %d %s", source, n, padding);
    while (client.Log(std::string_view(text, static_cast<size_t>(length))) == LogResult::kDropped) {
        sched_yield();
    }
}

// True when both of the library's threads run and each waits in futex (an idle thread waits for
// its event), or when /proc does not tell. A thread names itself only once it runs: a thread not
// yet named may still be inside the start-up of a sanitizer runtime, holding its allocator's lock.
bool LibraryThreadsWaitInFutex() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return true;
    }
    bool waiting = true;
    int loggers = 0;
    int pruners = 0;
    while (dirent* entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        const std::string name = ReadFile(task + "/comm");
        if (entry->d_name[0] != '.' && (name == "TraceLogger\n" || name == "TracePruner\n")) {
            if (name == "TraceLogger\n") {
                ++loggers;
            } else {
                ++pruners;
            }
            const std::string call = ReadFile(task + "/syscall");
            waiting = waiting && (call.empty() || call.compare(0, 4, "202 ") == 0);
        }
    }
    closedir(tasks);
    return waiting && loggers == 1 && pruners == 1;
}

// Waits until both library threads run and wait for work. Forking then leaves no allocator lock
// of a sanitizer runtime held by a thread the child does not have, which some runtimes do not
// guard against.
void WaitUntilLibraryThreadsIdle() {
    WaitFor(LibraryThreadsWaitInFutex);
}

// Waits until both library threads are present (running) or both gone, then reports them. A
// thread names itself once it runs, and a joined thread may linger in /proc for a moment.
void ReportThreads(const char* label, bool running) {
    const int wanted = running ? 1 : 0;
    WaitFor([&] {
        return CountThreads("TraceLogger") == wanted && CountThreads("TracePruner") == wanted;
    });
    printf("%s threads TraceLogger=%d TracePruner=%d\n", label, CountThreads("TraceLogger"),
           CountThreads("TracePruner"));
}

// Logs "TEXT 1" to "TEXT 3".
void LogThree(const Client& client, const std::string& text) {
    for (int i = 1; i <= 3; ++i) {
        client.Log(text + " " + std::to_string(i));
    }
}

// Descriptors of this process open on path.
std::vector<int> DescriptorsOf(const std::string& path) {
    std::vector<int> found;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (entry->d_name[0] != '.' && length > 0) {
            target[length] = '\0';
            if (path == target) {
                found.push_back(atoi(entry->d_name));
            }
        }
    }
    closedir(fds);
    return found;
}

// Marks the open file descriptions of path with O_NONBLOCK (which changes nothing for a regular
// file): a descriptor that shares one with the parent shows the flag in a child, a descriptor the
// child opened itself does not.
void MarkDescriptions(const std::string& path) {
    for (int fd : DescriptorsOf(path)) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

// "N inherited yes|no": how many descriptors are open on path, and whether one of them shares
// its open file description with the parent's.
std::string DescribeDescriptors(const std::string& path) {
    const std::vector<int> fds = DescriptorsOf(path);
    bool inherited = false;
    for (int fd : fds) {
        inherited = inherited || (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    }
    return std::to_string(fds.size()) + " inherited " + (inherited ? "yes" : "no");
}

enum class ChildEnd { kExit, kUnderscoreExit };

// Forks a child that runs body and ends with its result, through exit (static destructors and the
// library's exit handlers run) or _exit.
pid_t StartChild(const std::function<int()>& body, ChildEnd end) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        forkedChild = true;
        const int code = body();
        fflush(stdout);
        if (end == ChildEnd::kExit) {
            exit(code);
        }
        _exit(code);
    }
    return pid;
}

// Waits for a child with the deadline and reports how it ended ("child NAME exit N").
void WaitChild(pid_t pid, const char* name) {
    if (pid < 0) {
        printf("child %s not-started\n", name);
        return;
    }
    const time_t deadline = time(nullptr) + kDeadlineSeconds;
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
        if (time(nullptr) >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            printf("child %s hung\n", name);
            return;
        }
        usleep(10000);
    }
    if (ended == pid && WIFEXITED(status)) {
        printf("child %s exit %d\n", name, WEXITSTATUS(status));
    } else {
        printf("child %s status 0x%x\n", name, status);
    }
}

void RunChild(const std::function<int()>& body, const char* name, ChildEnd end) {
    WaitChild(StartChild(body, end), name);
}

// Whether a child of a process with threads can start threads of its own here. Some sanitizer
// runtimes cannot (they stop the child), and the cases whose children log need it.
int ScenarioProbe() {
    std::atomic<bool> stop{false};
    std::thread parked([&] {
        while (!stop.load()) {
            usleep(1000);
        }
    });
    RunChild(
        [] {
            std::thread([] {}).join();
            return 0;
        },
        "probe", ChildEnd::kUnderscoreExit);
    stop.store(true);
    parked.join();
    return 0;
}

// Messages queued in the parent at the fork (the writer writes only when the engine stops), a
// child that only releases its inherited reference, then the parent's last Release.
int ScenarioReleaseInChild() {
    Client client(getInterface);
    printf("engine %s\n", client ? "yes" : "no");
    LogThree(client, "parent before fork");
    WaitUntilLibraryThreadsIdle();
    RunChild(
        [&] {
            ReportThreads("child-inherited", false);
            client.Reset();
            printf("child-released yes\n");
            ReportThreads("child-released", false);
            return 0;
        },
        "release", ChildEnd::kExit);
    client.Log("parent after fork");
    ReportThreads("parent-after-fork", true);
    client.Reset();
    return 0;
}

// Like release-in-child, with two children that go on logging: one through the inherited
// reference, one through a reference of a new request. Before the forks another thread of the
// parent logs too and stays, its lines queued in its own ring. Before the fork, the parent marks
// the open file descriptions of its log and lock file, so that the children can tell theirs apart.
int ScenarioLogInChild() {
    Client client(getInterface);
    printf("engine %s\n", client ? "yes" : "no");
    LogThree(client, "parent before fork");
    std::atomic<int> other{0};
    std::thread otherThread([&] {
        LogThree(client, "other parent thread before fork");
        other.store(1);
        while (other.load() != 2) {
            usleep(1000);
        }
    });
    while (other.load() != 1) {
        usleep(1000);
    }
    MarkDescriptions(LogPath());
    MarkDescriptions(LockPath());
    WaitUntilLibraryThreadsIdle();
    RunChild(
        [&] {
            ReportThreads("inheriting-child", false);
            LogThree(client, "child through the inherited reference");
            ReportThreads("inheriting-child-logging", true);
            printf("inheriting-child log-descriptors %s\n", DescribeDescriptors(LogPath()).c_str());
            printf("inheriting-child lock-descriptors %s\n",
                   DescribeDescriptors(LockPath()).c_str());
            client.Reset();
            ReportThreads("inheriting-child-released", false);
            return 0;
        },
        "inheriting", ChildEnd::kExit);
    WaitUntilLibraryThreadsIdle();
    RunChild(
        [&] {
            Client fresh(getInterface);
            printf("requesting-child engine %s\n",
                   fresh.Engine() == client.Engine() ? "inherited" : "other");
            LogThree(fresh, "child through a new request");
            fresh.Reset();
            client.Reset();
            ReportThreads("requesting-child-released", false);
            return 0;
        },
        "requesting", ChildEnd::kExit);
    other.store(2);
    otherThread.join();
    client.Log("parent after forks");
    ReportThreads("parent-after-forks", true);
    client.Reset();
    return 0;
}

// The parent holds the log's lock through a descriptor of its own while a child logs through the
// inherited reference, releases it and ends: to the child, whose lock file is a description of its
// own, that is another process holding the lock. The child's logging calls adopt the engine
// without waiting for the lock, and its release gives its lines up once its bound has passed.
// Then the parent lets the lock go and logs on.
int ScenarioLogInChildWhileHeld() {
    Client client(getInterface);
    printf("engine %s\n", client ? "yes" : "no");
    LogThree(client, "parent before fork");
    WaitUntilLibraryThreadsIdle();
    const int lock = open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        printf("lock %s\n", strerror(errno));
        return 0;
    }
    RunChild(
        [&] {
            LogThree(client, "child while the lock is held");
            printf("child-logged yes\n");
            client.Reset();
            printf("child-released yes\n");
            return 0;
        },
        "held", ChildEnd::kExit);
    close(lock);
    client.Log("parent after the child");
    client.Reset();
    return 0;
}

// Four threads of the parent log without pause while the parent forks children one after another,
// each of which logs through the inherited reference, releases it and ends; the parent's writer is
// busy at every fork, so children inherit half-written batches.
int ScenarioForkWhileWriting() {
    constexpr int kParentThreads = 4;
    constexpr int kChildren = 40;
    constexpr int kChildMessages = 50;
    Client client(getInterface);
    printf("engine %s\n", client ? "yes" : "no");
    // The parent's threads log until the last child has ended, so that every fork meets a busy
    // writer; they keep at most kLinesPerChild lines ahead of the forks, so that the log stays far
    // below its rotation size however fast the writer is.
    constexpr int kLinesPerChild = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::atomic<int> allowed{kLinesPerChild};
    std::vector<int> counts(kParentThreads, 0);
    std::vector<std::thread> producers;
    for (int t = 0; t < kParentThreads; ++t) {
        producers.emplace_back([&, t] {
            const std::string source = "parent" + std::to_string(t);
            while (!stop.load()) {
                if (logged.load() >= allowed.load()) {
                    usleep(100);
                    continue;
                }
                LogNumbered(client, source.c_str(), counts[t]++);
                logged.fetch_add(1);
            }
        });
    }
    for (int k = 0; k < kChildren; ++k) {
        while (logged.load() < 100 * (k + 1)) {
            usleep(100);
        }
        allowed.store(kLinesPerChild * (k + 2));
        const std::string name = "child" + std::to_string(k);
        RunChild(
            [&] {
                for (int n = 0; n < kChildMessages; ++n) {
                    LogNumbered(client, name.c_str(), n);
                }
                client.Reset();
                return 0;
            },
            name.c_str(), ChildEnd::kUnderscoreExit);
    }
    stop.store(true);
    for (int t = 0; t < kParentThreads; ++t) {
        producers[t].join();
        printf("parent%d logged %d\n", t, counts[t]);
    }
    client.Reset();
    printf("parent released\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::map<std::string, int (*)()> scenarios = {
        {"probe", ScenarioProbe},
        {"release-in-child", ScenarioReleaseInChild},
        {"log-in-child", ScenarioLogInChild},
        {"log-in-child-while-held", ScenarioLogInChildWhileHeld},
        {"fork-while-writing", ScenarioForkWhileWriting},
    };
    const auto scenario = argc == 3 ? scenarios.find(argv[2]) : scenarios.end();
    if (scenario == scenarios.end() || getenv("OXPUBAPPDATADIR") == nullptr ||
        getenv("OXKEMTMPSHAREDFILEDIR") == nullptr) {
        fprintf(stderr, "usage: %s LIBRARY SCENARIO, with both directories in the environment\n",
                argv[0]);
        return 2;
    }
    return scenario->second();
}
