// Operating-system errors. OSException carries a message and an error number and answers code 42;
// PosixError takes the C library's text for its error number and answers 0 for error number 0,
// 7 for ENOENT and 42 for every other number. This is the one place where an error number becomes
// a library error.
#ifndef OX_KEM_OSDEP_POSIXERROR_H
#define OX_KEM_OSDEP_POSIXERROR_H

#include <stdint.h>

#include "kem/exception/Exception.h"

namespace ox {
namespace kem {
namespace osdep {

class OSException : public ::ox::kem::exception::Exception {
  public:
    OSException(const char* message, int32_t errorNumber)
        : message_(message), errorNumber_(errorNumber) {}

    const char* what() const noexcept override { return message_.Get(); }
    uint32_t GetErrorCode() const noexcept override { return 42; }
    virtual int32_t GetSystemError() const noexcept { return errorNumber_; }

  private:
    ::ox::kem::exception::OwnedText message_;
    int32_t errorNumber_;
};

class PosixError : public OSException {
  public:
    // Reads errno of the calling thread: construct it before any call that could change errno.
    PosixError();
    explicit PosixError(int32_t errorNumber);

    uint32_t GetErrorCode() const noexcept override;
    int32_t GetSystemError() const noexcept override { return OSException::GetSystemError(); }
};

}  // namespace osdep
}  // namespace kem
}  // namespace ox

#endif
