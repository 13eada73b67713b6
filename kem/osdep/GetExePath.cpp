// The running executable's path: see GetExePath.h.
#include "kem/osdep/GetExePath.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "kem/exception/Exception.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"
#include "kem/osdep/path.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr const char* kExeLink = "/proc/self/exe";
constexpr uint32_t kFirstBufferSize = 255;

// A byte buffer on the C heap, freed on every way out.
class ByteBuffer {
  public:
    ~ByteBuffer() { ::free(data_); }
    char* Data() const { return data_; }
    void Resize(uint32_t size) {
        void* grown = ::realloc(data_, size);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
    }

  private:
    char* data_ = nullptr;
};

}  // namespace

namespace detail {

WideString ReadLinkPath(const char* link, uint32_t firstSize, uint32_t* attempts) {
    ByteBuffer buffer;
    uint32_t size = firstSize;
    buffer.Resize(size);
    for (uint32_t calls = 1;; ++calls) {
        const ssize_t length = RetryOnEintr([&] { return ::readlink(link, buffer.Data(), size); });
        if (length < 0) {
            OX_RAISE(PosixError(errno));
        }
        if (static_cast<size_t>(length) < size) {
            if (attempts != nullptr) {
                *attempts = calls;
            }
            return PathNarrowToWide(buffer.Data(), static_cast<uint32_t>(length));
        }
        // The text fills the buffer and may have been cut short: try again with a larger one.
        const uint32_t grown = size * 2u + 1u;
        if (grown == size) {
            OX_RAISE(PosixError(ENOMEM));
        }
        size = grown;
        buffer.Resize(size);
    }
}

}  // namespace detail

WideString GetExePath() {
    return detail::ReadLinkPath(kExeLink, kFirstBufferSize, nullptr);
}

WideString GetExeName() {
    return GetFileName(GetExePath());
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
