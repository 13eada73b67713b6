// Test helpers for the synchronisation modules: waiting for a condition with a generous deadline,
// seeing which system call a blocked thread waits in, and pointing the real-time kernel flag at a
// file of the test's own (in a child process, before the flag is first read).
#ifndef LOGWELL_TESTS_KEM_OSDEP_SYNCTESTSUPPORT_H
#define LOGWELL_TESTS_KEM_OSDEP_SYNCTESTSUPPORT_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/IsRealTimeKernel.h"
#include "support/WaitUntil.h"

namespace ox {
namespace kem {
namespace osdep {

using logwell_test::WaitUntil;

struct BlockedCall {
    long number = -1;  // system call number, -1 when the thread is not in a system call
    unsigned long firstArgument = 0;
    unsigned long secondArgument = 0;
};

// What thread tid of this process is blocked in, from /proc.
inline BlockedCall BlockedSystemCall(pid_t tid) {
    BlockedCall call;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return call;
    }
    if (fscanf(file, "%ld %lx %lx", &call.number, &call.firstArgument, &call.secondArgument) != 3) {
        call.number = -1;
    }
    fclose(file);
    return call;
}

inline bool CanSeeBlockedSystemCalls() {
    FILE* file = fopen("/proc/self/syscall", "re");
    if (file != nullptr) {
        fclose(file);
    }
    return file != nullptr;
}

// A real-time flag file with the given contents that IsRealTimeKernel reads from now on; it must
// be made before the process first asks for the flag.
class RealTimeFlagFile {
  public:
    explicit RealTimeFlagFile(const char* contents) : path_(directory_ / "realtime") {
        if (contents != nullptr) {
            Write(contents);
        }
        SetRealTimeKernelFlagPath(path_.c_str());
    }
    void Write(const char* contents) { filetest::WriteAll(path_, contents); }

  private:
    filetest::TempDir directory_;
    std::string path_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
