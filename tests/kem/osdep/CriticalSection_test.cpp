// Tests of CriticalSection: recursion, owner-checked Unlock, and priority inheritance when the
// real-time flag says so (observed as the kind of futex wait a blocked thread sits in).
#include "kem/osdep/CriticalSection.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kem/osdep/IsRealTimeKernel.h"
#include "kem/osdep/WaitUntil.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

TEST(CriticalSection, NestedLocksReleaseOnlyAfterTheLastUnlock) {
    CriticalSection section;
    section.Lock();
    section.Lock();
    section.Lock();
    EXPECT_TRUE(section.IsHeldByCurrentThread());

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        section.Lock();
        acquired = true;
        EXPECT_TRUE(section.IsHeldByCurrentThread());
        section.Unlock();
    });
    section.Unlock();
    section.Unlock();
    // Still held at depth 1, so the other thread cannot have it.
    EXPECT_TRUE(section.IsHeldByCurrentThread());
    EXPECT_FALSE(acquired);
    section.Unlock();
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(CriticalSection, UnlockByANonOwnerChangesNothing) {
    CriticalSection section;
    section.Unlock();  // nobody holds it: ignored
    section.Lock();
    std::thread([&] {
        section.Unlock();
        section.Unlock();
        EXPECT_FALSE(section.IsHeldByCurrentThread());
    }).join();
    EXPECT_TRUE(section.IsHeldByCurrentThread());

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        section.Lock();
        acquired = true;
        section.Unlock();
    });
    EXPECT_FALSE(acquired);
    section.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST(CriticalSection, ExcludesConcurrentIncrements) {
    CriticalSection section;
    int64_t counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CriticalSectionLock outer(section);
            CriticalSectionLock inner(section);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
}

// The futex operation that thread tid is blocked in, or -1 while it is not in a futex call.
long BlockedFutexOperation(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return -1;
    }
    long number = -1;
    unsigned long address = 0, operation = 0;
    const int fields = fscanf(file, "%ld %lx %lx", &number, &address, &operation);
    fclose(file);
    if (fields != 3 || number != SYS_futex) {
        return -1;
    }
    return static_cast<long>(operation & FUTEX_CMD_MASK);
}

// Child body: with the flag file holding flagText, a thread that blocks on a held CriticalSection
// waits in a priority-inheriting futex operation exactly when expectInheritance. Exit codes tell
// which step failed.
int CheckProtocolInChild(const char* flagText, bool expectInheritance) {
    char directory[] = "/tmp/logwell-rt-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return 2;
    }
    const std::string flagPath = std::string(directory) + "/realtime";
    FILE* flag = fopen(flagPath.c_str(), "we");
    if (flag == nullptr) {
        return 3;
    }
    fputs(flagText, flag);
    fclose(flag);
    SetRealTimeKernelFlagPath(flagPath.c_str());
    if (IsRealTimeKernel() != expectInheritance) {
        return 4;
    }

    CriticalSection section;
    section.Lock();
    std::atomic<pid_t> waiterTid{0};
    std::thread waiter([&] {
        waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
        section.Lock();
        section.Unlock();
    });
    long operation = -1;
    const bool blocked = WaitUntil([&] {
        operation = waiterTid != 0 ? BlockedFutexOperation(waiterTid) : -1;
        return operation != -1;
    });
    section.Unlock();
    waiter.join();
    unlink(flagPath.c_str());
    rmdir(directory);
    if (!blocked) {
        return 5;
    }
    const bool inherits = operation == FUTEX_LOCK_PI || operation == 13 /* FUTEX_LOCK_PI2 */;
    return inherits == expectInheritance ? 0 : 6;
}

TEST(CriticalSectionDeathTest, InheritsPriorityOnlyOnARealTimeKernel) {
    if (access("/proc/self/syscall", R_OK) != 0) {
        GTEST_SKIP()
            << "/proc/self/syscall is not readable, so a blocked futex call cannot be seen";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(CheckProtocolInChild("1\n", true)), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(CheckProtocolInChild("0\n", false)), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
