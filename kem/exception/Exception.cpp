// Texts and codes of the exception tree.
#include "kem/exception/Exception.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace ox {
namespace kem {
namespace exception {

namespace {

// Builds the heap texts that exceptions carry and defines the texts and codes of the tree.
// Constructors, copy and assignment of OwnedText all allocate through Duplicate, and assignment
// and the destructor release with free, so the two sides must stay a malloc/free pair. Fixed-text
// classes get both overrides from one macro; AccessDenied and PathTooLong define only their code
// here.
char* Duplicate(const char* prefix, const char* detail) {
    const size_t prefixLength = prefix != nullptr ? strlen(prefix) : 0;
    const size_t detailLength = detail != nullptr ? strlen(detail) : 0;
    // A null part counts as empty, so two nulls still yield an allocated "". "Access denied: "
    // (15) with "/a" (2) takes 18 bytes.
    char* text = static_cast<char*>(malloc(prefixLength + detailLength + 1));
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    // A null part has length 0 and must not reach memcpy, which requires valid pointers even for
    // zero bytes.
    if (prefixLength != 0) {
        memcpy(text, prefix, prefixLength);
    }
    if (detailLength != 0) {
        memcpy(text + prefixLength, detail, detailLength);
    }
    text[prefixLength + detailLength] = '\0';
    return text;
}

}  // namespace

OwnedText::OwnedText(const char* text) : text_(Duplicate(nullptr, text)) {}

OwnedText::OwnedText(const char* prefix, const char* detail) : text_(Duplicate(prefix, detail)) {}

// A null text_ stays null, so copying a default-constructed object allocates nothing and cannot
// throw.
OwnedText::OwnedText(const OwnedText& other)
    : text_(other.text_ != nullptr ? Duplicate(nullptr, other.text_) : nullptr) {}

OwnedText& OwnedText::operator=(const OwnedText& other) {
    if (this != &other) {
        // Duplicated before the old text is freed: if Duplicate throws, this object keeps its
        // text.
        char* copy = other.text_ != nullptr ? Duplicate(nullptr, other.text_) : nullptr;
        free(text_);
        text_ = copy;
    }
    return *this;
}

OwnedText::~OwnedText() {
    free(text_);
}

const char* Exception::what() const noexcept {
    return "unspecified exception";
}
uint32_t Exception::GetErrorCode() const noexcept {
    return 0xFFFFFFFFu;
}

#define OX_KEM_DEFINE_EXCEPTION(Name, text, code)  \
    const char* Name::what() const noexcept {      \
        return text;                               \
    }                                              \
    uint32_t Name::GetErrorCode() const noexcept { \
        return code;                               \
    }

// InvalidArgument2 and BoundExceeded2 repeat the text and code of their bases, so only the type
// tells them apart.
OX_KEM_DEFINE_EXCEPTION(InvalidArgument, "Invalid argument(s)", 0x8ABC700Fu)
OX_KEM_DEFINE_EXCEPTION(OutOfRange, "Out of range", 0x8ABC7007u)
OX_KEM_DEFINE_EXCEPTION(ObjectAlreadyExists, "Object already exists", 0x8ABC7009u)
OX_KEM_DEFINE_EXCEPTION(FileAlreadyExists, "File already exists", 0x8ABC701Bu)
OX_KEM_DEFINE_EXCEPTION(FileReadFailed, "Read file operation failed", 0x8ABC7012u)
OX_KEM_DEFINE_EXCEPTION(FileWriteFailed, "Write file operation failed", 0x8ABC7011u)
OX_KEM_DEFINE_EXCEPTION(UnableToConvert, "Unable to convert.", 0x8ABC7034u)
OX_KEM_DEFINE_EXCEPTION(InvalidLocale, "Invalid locale", 0x8ABC7024u)
OX_KEM_DEFINE_EXCEPTION(InvalidArgument2, "Invalid argument(s)", 0x8ABC700Fu)
OX_KEM_DEFINE_EXCEPTION(BoundExceeded, "Bound exceeded", 0x8ABC7006u)
OX_KEM_DEFINE_EXCEPTION(BoundExceeded2, "Bound exceeded", 0x8ABC7006u)
OX_KEM_DEFINE_EXCEPTION(DeserializationError, "Deserialization error", 0x8ABC7025u)
OX_KEM_DEFINE_EXCEPTION(BufferOverflow, "Buffer overflow", 0x8ABC7026u)
OX_KEM_DEFINE_EXCEPTION(InvalidSequence, "Invalid sequence", 0x8ABC7027u)
OX_KEM_DEFINE_EXCEPTION(NonexistentException, "Nonexistent exception", 0x8ABC7028u)

#undef OX_KEM_DEFINE_EXCEPTION

uint32_t AccessDenied::GetErrorCode() const noexcept {
    // what() comes from DetailedException, which holds the assembled message.
    return 0x8ABC7019u;
}

uint32_t PathTooLong::GetErrorCode() const noexcept {
    return 0x8ABC7040u;
}

}  // namespace exception
}  // namespace kem
}  // namespace ox
