// CancellationDisabled: keeps the calling thread from being cancelled for a scope, for work that
// passes cancellation points (opening files, taking locks) and must not stop half-way. The previous
// state is restored when the scope ends; a cancellation requested meanwhile acts at the thread's
// next cancellation point after that. For the calling thread only; never raises.
#ifndef OX_KEM_OSDEP_CANCELLATIONSWITCH_H
#define OX_KEM_OSDEP_CANCELLATIONSWITCH_H

namespace ox {
namespace kem {
namespace osdep {

class CancellationDisabled {
  public:
    CancellationDisabled() noexcept;
    ~CancellationDisabled();
    CancellationDisabled(const CancellationDisabled&) = delete;
    CancellationDisabled& operator=(const CancellationDisabled&) = delete;

  private:
    int previous_;
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
