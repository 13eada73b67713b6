// IsRealTimeKernel: the one OnceCell of the library. Its compute function reads the first byte of
// the kernel's real-time flag file; a missing or empty file, or any first byte other than '1',
// means an ordinary kernel.
#include "kem/osdep/IsRealTimeKernel.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "kem/osdep/OnceCell.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

std::atomic<const char*> flagPath{"/sys/kernel/realtime"};

void ComputeIsRealTimeKernel(bool* value) {
    *value = false;
    int fd;
    do {
        fd = open(flagPath.load(std::memory_order_acquire), O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        return;
    }
    char first = 0;
    ssize_t count;
    do {
        count = read(fd, &first, 1);
    } while (count == -1 && errno == EINTR);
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
