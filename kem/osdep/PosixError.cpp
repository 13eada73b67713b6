// PosixError: error numbers to library errors.
#include "kem/osdep/PosixError.h"

#include <errno.h>
#include <string.h>

namespace ox {
namespace kem {
namespace osdep {

namespace {

// The C library's text for an error number, without touching errno.
const char* ErrorText(int32_t errorNumber, char* buffer, size_t size) {
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    return strerror_r(errorNumber, buffer, size);
}

}  // namespace

PosixError::PosixError() : PosixError(errno) {}

PosixError::PosixError(int32_t errorNumber)
    : OSException(
          [errorNumber] {
              thread_local char buffer[256];
              return ErrorText(errorNumber, buffer, sizeof buffer);
          }(),
          errorNumber) {}

uint32_t PosixError::GetErrorCode() const noexcept {
    const int32_t number = GetSystemError();
    if (number == 0) {
        return 0;
    }
    if (number == ENOENT) {
        return 7;
    }
    return 42;
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
