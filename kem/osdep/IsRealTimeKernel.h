// IsRealTimeKernel: whether "/sys/kernel/realtime" starts with "1"; read once per process and the
// same for the rest of its life.
#ifndef OX_KEM_OSDEP_ISREALTIMEKERNEL_H
#define OX_KEM_OSDEP_ISREALTIMEKERNEL_H

namespace ox {
namespace kem {
namespace osdep {

bool IsRealTimeKernel();

// For tests: reads the flag from path (which must stay valid) instead of the kernel's file. Only
// has an effect when called before the first IsRealTimeKernel of the process, in practice in a
// child process that a test starts for the purpose.
void SetRealTimeKernelFlagPath(const char* path);

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
