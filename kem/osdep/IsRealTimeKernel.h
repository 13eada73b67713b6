// IsRealTimeKernel: whether "/sys/kernel/realtime" starts with "1"; read once per process and the
// same for the rest of its life.
#ifndef OX_KEM_OSDEP_ISREALTIMEKERNEL_H
#define OX_KEM_OSDEP_ISREALTIMEKERNEL_H

namespace ox {
namespace kem {
namespace osdep {

bool IsRealTimeKernel();

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
