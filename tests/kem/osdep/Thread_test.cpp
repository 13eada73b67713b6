// Tests of Thread: the body starts after Start has stored the identifier, runs with every signal
// blocked while the creator's mask is kept, names are shortened as the kernel needs, stack sizes
// (explicit, refused, and the real-time default in a child process), and the Join rules.
#include "kem/osdep/Thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "kem/osdep/Event.h"
#include "kem/osdep/IsRealTimeKernel.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

// Lets a test give a thread's body as a lambda that reports back by writing captured locals of the
// test. The test starts the thread, joins it and then reads those locals; Join is what orders the
// plain, non-atomic ones between the two threads. Where several threads overlap, atomics and an
// Event take over. The name and stack helpers describe the calling thread, so a body calls them on
// itself.
class BodyThread : public Thread {
  public:
    explicit BodyThread(std::function<int32_t()> body) : body_(std::move(body)) {}
    // Joined here and not left to the base destructor: by then body_ would be gone and Run no
    // longer overridden, while the thread might still be using them.
    ~BodyThread() override { Join(); }
    int32_t Run() override { return body_(); }

  private:
    std::function<int32_t()> body_;
};

std::string CurrentThreadName() {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// The calling thread's stack size as the C library reports it.
size_t CurrentStackSize() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

size_t DefaultGuardSize() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t guard = 0;
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    return guard;
}

TEST(Thread, BodySeesItsIdentifierAndRunsWithEverySignalBlocked) {
    sigset_t creatorMask, creatorMaskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &creatorMask);
    bool idStored = false;
    bool allBlocked = true;
    BodyThread* self = nullptr;
    BodyThread thread([&] {
        // True only if Start had stored the identifier before the body ran; a body running too
        // early would compare against zero.
        idStored = pthread_equal(self->GetThreadId(), pthread_self()) != 0;
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE, SIGHUP}) {
            allBlocked = allBlocked && sigismember(&mask, signal) == 1;
        }
        return 0;
    });
    // Set before Start, because the body reads self as soon as it runs.
    self = &thread;
    EXPECT_EQ(thread.GetThreadId(), pthread_t{0});
    thread.Start("Probe", 0);
    EXPECT_NE(thread.GetThreadId(), pthread_t{0});
    pthread_sigmask(SIG_SETMASK, nullptr, &creatorMaskAfter);
    thread.Join();
    EXPECT_TRUE(idStored);
    EXPECT_TRUE(allBlocked);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1}) {
        // Compared with the mask from before Start, not with "unblocked", so a signal the test
        // program already had blocked does not fail the test.
        EXPECT_EQ(sigismember(&creatorMaskAfter, signal), sigismember(&creatorMask, signal));
    }
}

TEST(Thread, NamesAreShortenedToFifteenBytesAndSpacesReplaced) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"TraceLogger", "TraceLogger"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},   // 15 bytes: kept
        {"ABCDEFGHIJKLMNOP", "ABCDEF...KLMNOP"},  // 16 bytes: shortened
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEF...OPQRST"},
        {"Trace Logger", "Trace_Logger"},
        {"a b c d e f g h i j", "a_b_c_..._h_i_j"},
    };
    // Above 15 bytes a name becomes its first six bytes, three dots and its last six. The 19 bytes
    // of "a b c d e f g h i j" give "a b c " and " h i j", with underscores for the spaces.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string seen;
        BodyThread thread([&] {
            seen = CurrentThreadName();
            return 0;
        });
        thread.Start(c.given, 0);
        thread.Join();
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(Thread, NullNameKeepsTheCreatorsName) {
    std::string seen;
    // A new thread inherits its creator's name, so an untouched name shows as "creator". The extra
    // thread keeps that renaming off the test's main thread.
    std::thread creator([&] {
        Thread::SetThreadName("creator");
        BodyThread thread([&] {
            seen = CurrentThreadName();
            return 0;
        });
        thread.Start(nullptr, 0);
        thread.Join();
    });
    creator.join();
    EXPECT_EQ(seen, "creator");
}

TEST(Thread, ExplicitStackSizeIsUsableOnTopOfTheGuard) {
    size_t size = 0;
    BodyThread thread([&] {
        size = CurrentStackSize();
        return 0;
    });
    thread.Start("Stack", 65536);
    thread.Join();
    // The requested size is the usable part: with a 4096-byte guard the total must be 69632.
    EXPECT_GE(size, 65536 + DefaultGuardSize());
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer enlarges small stacks
    EXPECT_EQ(size, 65536 + DefaultGuardSize());
#endif
}

TEST(Thread, RefusedStackSizeRaisesAndStartsNothing) {
    bool ran = false;
    BodyThread thread([&] {
        ran = true;
        return 0;
    });
    try {
        thread.Start("Tiny", 1);  // below the C library's minimum
        ADD_FAILURE() << "Start did not raise";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.GetSystemError(), EINVAL);
    }
    EXPECT_EQ(thread.GetThreadId(), pthread_t{0});
    thread.Join();  // never started: returns at once
    EXPECT_FALSE(ran);
    // The object is still usable.
    thread.Start("Tiny", 0);
    thread.Join();
    EXPECT_TRUE(ran);
}

TEST(Thread, JoinFromTheBodyReturnsAndTheThreadCanBeRestarted) {
    int runs = 0;
    BodyThread* self = nullptr;
    BodyThread thread([&] {
        self->Join();  // returns at once
        ++runs;
        return 7;
    });
    self = &thread;
    for (int i = 0; i < 3; ++i) {
        thread.Start("Again", 0);
        thread.Join();
        thread.Join();  // already joined: returns at once
    }
    EXPECT_EQ(runs, 3);
}

TEST(Thread, ConcurrentJoinsAllReturnAfterTheBodyEnded) {
    Event release(true, false);
    std::atomic<bool> bodyDone{false};
    BodyThread thread([&] {
        release.Wait(Event::kInfinite);
        bodyDone = true;
        return 0;
    });
    thread.Start("Joined", 0);
    std::atomic<int> returned{0};
    std::atomic<int> sawBodyDone{0};
    auto join = [&] {
        thread.Join();
        sawBodyDone += bodyDone ? 1 : 0;
        ++returned;
    };
    std::thread a(join), b(join), c(join);
    // Can fail only if a Join came back early; a joiner that has not got going yet also leaves the
    // count at 0.
    EXPECT_EQ(returned, 0);
    release.Set();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(returned, 3);
    EXPECT_EQ(sawBodyDone, 3);
}

// Child body: with the real-time flag set, a thread started with stack size 0 gets the fixed
// real-time stack rather than the default one.
int CheckRealTimeStackInChild() {
    RealTimeFlagFile flag("1");
    size_t defaultSize = 0;
    // A plain std::thread gets the C library's default size, which the real-time stack must differ
    // from.
    std::thread([&] { defaultSize = CurrentStackSize(); }).join();
    size_t size = 0;
    {
        // The destructor at the end of this block joins, so size is final when it is compared.
        BodyThread thread([&] {
            size = CurrentStackSize();
            return 0;
        });
        thread.Start("RealTime", 0);
    }
#ifdef __SANITIZE_THREAD__
    return size >= 262144 && size < defaultSize ? 0 : 4;
#else
    // The 262144 bytes are the whole stack: no guard is added on top, unlike for an explicit size.
    return size == 262144 && size != defaultSize ? 0 : 4;
#endif
}

TEST(ThreadDeathTest, RealTimeKernelGivesAFixedDefaultStack) {
    // This style runs the test program afresh for the child, so no earlier test there has read the
    // flag yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(CheckRealTimeStackInChild()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
