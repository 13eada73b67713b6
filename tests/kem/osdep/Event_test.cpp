// Tests of Event: polling and clearing in both reset forms, infinite and timed waits, wake-ups of
// one or all waiters, and the visibility of data written before Set.
#include "kem/osdep/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kem/osdep/SyncTestSupport.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

struct PollCase {
    bool manualReset;
    bool initiallySignalled;
    bool firstPoll;
    bool secondPoll;
};

TEST(Event, PollReportsAndClearsAsItsResetFormSays) {
    const PollCase cases[] = {
        {false, true, true, false},    // automatic: a successful poll clears it
        {false, false, false, false},  //
        {true, true, true, true},      // manual: stays signalled
        {true, false, false, false},   //
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "manual " << c.manualReset << " initial " << c.initiallySignalled);
        Event event(c.manualReset, c.initiallySignalled);
        EXPECT_EQ(event.Wait(0), c.firstPoll);
        EXPECT_EQ(event.Wait(0), c.secondPoll);
    }
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    Event event(true, false);
    event.Set();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(event.Wait(0));
        EXPECT_TRUE(event.Wait(1000));
        EXPECT_TRUE(event.Wait(Event::kInfinite));
    }
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, AutomaticResetKeepsASetWithoutWaiterForTheNextWait) {
    Event event(false, false);
    event.Set();
    event.Set();  // still one signal
    EXPECT_TRUE(event.Wait(Event::kInfinite));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, TimedWaitRunsOutWhenNobodySets) {
    for (bool manual : {false, true}) {
        for (uint32_t pollMs : {0u, 100u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "manual " << manual << " polling " << pollMs);
            Event event(manual, false);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(pollMs == 0 ? event.Wait(500) : event.WaitPolling(500, 50, pollMs, 1000));
            // The deadline is never cut short.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        }
    }
}

TEST(Event, WaitReturnsTrueOnlyAfterSetAndSeesWhatWasWrittenBefore) {
    struct WaitCase {
        uint32_t timeout;
        uint32_t pollMs;  // 0: Wait; otherwise WaitPolling with 1 ms steps
    } cases[] = {
        {Event::kInfinite, 0},
        {60000u, 0},
        {Event::kInfinite, 60000u},  // set while the waiter polls
        {60000u, 60000u},
        {Event::kInfinite, 1},  // set once the waiter blocks
        {60000u, 1},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << " polling " << c.pollMs);
        const uint32_t timeout = c.timeout;
        Event event(false, false);
        std::atomic<bool> setCalled{false};
        int payload = 0;  // plain data: ordered only by the event
        bool result = false;
        bool setBeforeReturn = false;
        int seen = 0;
        std::atomic<bool> waiting{false};
        std::thread waiter([&] {
            waiting = true;
            result = c.pollMs == 0 ? event.Wait(timeout)
                                   : event.WaitPolling(timeout, 50, c.pollMs, 1000);
            setBeforeReturn = setCalled;
            seen = payload;
        });
        ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        payload = 42;
        setCalled = true;
        event.Set();
        waiter.join();
        EXPECT_TRUE(result);
        EXPECT_TRUE(setBeforeReturn);
        EXPECT_EQ(seen, 42);
        EXPECT_FALSE(event.Wait(0));  // the waiter consumed the signal
    }
}

TEST(Event, ManualSetReleasesEveryWaiterAutomaticSetReleasesOne) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        Event event(manual, false);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&] {
                EXPECT_TRUE(event.Wait(Event::kInfinite));
                ++released;
            });
        }
        event.Set();
        if (manual) {
            EXPECT_TRUE(WaitUntil([&] { return released == 4; }));
        } else {
            for (int expected = 1; expected <= 4; ++expected) {
                ASSERT_TRUE(WaitUntil([&] { return released == expected; }));
                // The one released waiter cleared the event; nothing is left for the others.
                EXPECT_FALSE(event.Wait(0));
                if (expected < 4) {
                    event.Set();
                }
            }
        }
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        EXPECT_EQ(released, 4);
    }
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
