// WaitUntil: test helper that polls a condition until it holds or a generous deadline passes. Tests
// use it to wait for another thread or process to reach a state without asserting how fast.
#ifndef LOGWELL_TESTS_KEM_OSDEP_WAITUNTIL_H
#define LOGWELL_TESTS_KEM_OSDEP_WAITUNTIL_H

#include <chrono>
#include <thread>

namespace ox {
namespace kem {
namespace osdep {

template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
