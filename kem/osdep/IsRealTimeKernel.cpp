// IsRealTimeKernel: the one OnceCell of the library. Its compute function reads the first byte of
// the kernel's real-time flag file; a missing or empty file, or any first byte other than '1',
// means an ordinary kernel.
#include "kem/osdep/IsRealTimeKernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "kem/osdep/OnceCell.h"
#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

std::atomic<const char*> flagPath{"/sys/kernel/realtime"};

void ComputeIsRealTimeKernel(bool* value) {
    *value = false;
    const char* path = flagPath.load(std::memory_order_acquire);
    const int fd = RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC); });
    if (fd == -1) {
        return;
    }
    char first = 0;
    const ssize_t count = RetryOnEintr([&] { return read(fd, &first, 1); });
    if (count == 1 && first == '1') {
        *value = true;
    }
    close(fd);
}

bool isRealTimeKernel;
OnceCell<bool> realTimeKernelCell = {{0}, {false}, &isRealTimeKernel, &ComputeIsRealTimeKernel};

}  // namespace

bool IsRealTimeKernel() {
    return realTimeKernelCell.Get();
}

void SetRealTimeKernelFlagPath(const char* path) {
    flagPath.store(path, std::memory_order_release);
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
