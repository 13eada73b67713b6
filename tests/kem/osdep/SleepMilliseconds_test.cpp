// Tests of SleepMilliseconds: 0 returns, and signals delivered during a sleep do not shorten it.
#include "kem/osdep/SleepMilliseconds.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ox {
namespace kem {
namespace osdep {
namespace {

std::atomic<int> signalsCaught{0};

void CountSignal(int) {
    ++signalsCaught;
}

TEST(SleepMilliseconds, ZeroReturns) {
    SleepMilliseconds(0);
}

TEST(SleepMilliseconds, SignalsDoNotShortenTheSleep) {
    // No SA_RESTART: each signal interrupts the sleep with EINTR.
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> sleeping{false};
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration slept{};
    std::thread sleeper([&] {
        sleeping = true;
        const auto start = std::chrono::steady_clock::now();
        SleepMilliseconds(1000);
        slept = std::chrono::steady_clock::now() - start;
        done = true;
    });
    const pthread_t target = sleeper.native_handle();
    while (!sleeping) {
        std::this_thread::yield();
    }
    while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(signalsCaught, 0);
    EXPECT_GE(slept, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
