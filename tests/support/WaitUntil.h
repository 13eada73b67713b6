// Waiting in tests for an event with a generous deadline: the deadline only ends a wait that would
// otherwise never end, it never measures speed.
#ifndef LOGWELL_TESTS_SUPPORT_WAITUNTIL_H
#define LOGWELL_TESTS_SUPPORT_WAITUNTIL_H

#include <chrono>
#include <thread>

namespace logwell_test {

// Polls predicate until it holds (true) or the limit passes (false).
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace logwell_test

#endif
