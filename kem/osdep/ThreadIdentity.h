// ThreadIdentity: the kernel's identifiers of the calling thread and of the process, as the lines
// of the log name them. Each is asked of the kernel once and then kept (per thread, per process)
// until a fork makes new ones: the child's thread and process have identifiers of their own. Any
// thread may call them; nothing raises or allocates.
#ifndef OX_KEM_OSDEP_THREADIDENTITY_H
#define OX_KEM_OSDEP_THREADIDENTITY_H

#include <stdint.h>

namespace ox {
namespace kem {
namespace osdep {

// The kernel thread id of the calling thread (what gettid gives).
int32_t CurrentThreadId() noexcept;

// The process id of the calling process.
int32_t CurrentProcessId() noexcept;

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
