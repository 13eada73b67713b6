// Tests of CriticalSection: recursion, TryLock, owner-checked Unlock, and priority inheritance when
// the real-time flag says so (observed as the kind of futex wait a blocked thread sits in).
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
#include "kem/osdep/SyncTestSupport.h"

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

TEST(CriticalSection, TryLockTakesOnlyAFreeOrOwnLock) {
    CriticalSection section;
    ASSERT_TRUE(section.TryLock());
    ASSERT_TRUE(section.TryLock());  // recursive
    bool taken = true;
    std::thread([&] { taken = section.TryLock(); }).join();
    EXPECT_FALSE(taken);
    section.Unlock();
    section.Unlock();
    std::thread([&] {
        taken = section.TryLock();
        if (taken) {
            section.Unlock();
        }
    }).join();
    EXPECT_TRUE(taken);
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

// Child body: with the flag file holding flagText, a thread that blocks on a held CriticalSection
// waits in a priority-inheriting futex operation exactly when expectInheritance. Exit codes tell
// which step failed.
int CheckProtocolInChild(const char* flagText, bool expectInheritance) {
    RealTimeFlagFile flag(flagText);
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
        const BlockedCall call = BlockedSystemCall(waiterTid);
        operation = static_cast<long>(call.secondArgument & FUTEX_CMD_MASK);
        return waiterTid != 0 && call.number == SYS_futex;
    });
    section.Unlock();
    waiter.join();
    if (!blocked) {
        return 5;
    }
    const bool inherits = operation == FUTEX_LOCK_PI || operation == 13 /* FUTEX_LOCK_PI2 */;
    return inherits == expectInheritance ? 0 : 6;
}

TEST(CriticalSectionDeathTest, InheritsPriorityOnlyOnARealTimeKernel) {
    if (!CanSeeBlockedSystemCalls()) {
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
