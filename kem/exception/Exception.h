// The library's exception tree, rooted in Exception (itself a std::exception). Every class answers
// a fixed text through what() and a 32-bit code through GetErrorCode(); only the exported entry
// point turns them into status codes. Raise with OX_RAISE(SomeException(...)), which records the
// source file and line, and catch by reference. Objects may be copied and used from any thread; a
// copy owns its own message.
#ifndef OX_KEM_EXCEPTION_EXCEPTION_H
#define OX_KEM_EXCEPTION_EXCEPTION_H

#include <stdint.h>

#include <exception>

namespace ox {
namespace kem {
namespace exception {

// A NUL-terminated byte text on the C heap, duplicated on copy. Building it raises std::bad_alloc
// when memory runs out.
class OwnedText {
  public:
    OwnedText() = default;
    explicit OwnedText(const char* text);
    OwnedText(const char* prefix, const char* detail);
    OwnedText(const OwnedText& other);
    OwnedText& operator=(const OwnedText& other);
    ~OwnedText();

    const char* Get() const noexcept { return text_ != nullptr ? text_ : ""; }

  private:
    char* text_ = nullptr;
};

class Exception : public std::exception {
  public:
    Exception() = default;
    ~Exception() override = default;

    const char* what() const noexcept override;
    virtual uint32_t GetErrorCode() const noexcept;

    void SetSource(const char* file, int32_t line) noexcept {
        sourceFile_ = file;
        sourceLine_ = line;
    }
    int32_t SourceLine() const noexcept { return sourceLine_; }
    const char* SourceFile() const noexcept { return sourceFile_; }

  private:
    int32_t sourceLine_ = 0;
    const char* sourceFile_ = nullptr;
};

#define OX_KEM_DECLARE_EXCEPTION(Name, Base)             \
    class Name : public Base {                           \
      public:                                            \
        const char* what() const noexcept override;      \
        uint32_t GetErrorCode() const noexcept override; \
    }

OX_KEM_DECLARE_EXCEPTION(InvalidArgument, Exception);
OX_KEM_DECLARE_EXCEPTION(OutOfRange, Exception);
OX_KEM_DECLARE_EXCEPTION(ObjectAlreadyExists, Exception);
OX_KEM_DECLARE_EXCEPTION(FileAlreadyExists, Exception);
OX_KEM_DECLARE_EXCEPTION(FileReadFailed, Exception);
OX_KEM_DECLARE_EXCEPTION(FileWriteFailed, Exception);
OX_KEM_DECLARE_EXCEPTION(UnableToConvert, Exception);
OX_KEM_DECLARE_EXCEPTION(InvalidLocale, Exception);
// Declared for callers of the support layer; no operation of the library raises these.
OX_KEM_DECLARE_EXCEPTION(InvalidArgument2, InvalidArgument);
OX_KEM_DECLARE_EXCEPTION(BoundExceeded, Exception);
OX_KEM_DECLARE_EXCEPTION(BoundExceeded2, BoundExceeded);
OX_KEM_DECLARE_EXCEPTION(DeserializationError, Exception);
OX_KEM_DECLARE_EXCEPTION(BufferOverflow, Exception);
OX_KEM_DECLARE_EXCEPTION(InvalidSequence, Exception);
OX_KEM_DECLARE_EXCEPTION(NonexistentException, Exception);

#undef OX_KEM_DECLARE_EXCEPTION

// "Out of range: " followed by a detail; answers the code of OutOfRange.
class OutOfRange2 : public OutOfRange {
  public:
    explicit OutOfRange2(const char* detail) : message_("Out of range: ", detail) {}
    const char* what() const noexcept override { return message_.Get(); }

  private:
    OwnedText message_;
};

// An exception whose text is a fixed prefix followed by a detail.
class DetailedException : public Exception {
  public:
    const char* what() const noexcept override { return message_.Get(); }

  protected:
    DetailedException(const char* prefix, const char* detail) : message_(prefix, detail) {}

  private:
    OwnedText message_;
};

// "Access denied: " followed by a detail (a path).
class AccessDenied : public DetailedException {
  public:
    explicit AccessDenied(const char* detail) : DetailedException("Access denied: ", detail) {}
    uint32_t GetErrorCode() const noexcept override;
};

// "Path too long: " followed by the path: a file the library must create has a name longer than a
// file system takes, or a path longer than the system takes.
class PathTooLong : public DetailedException {
  public:
    explicit PathTooLong(const char* path) : DetailedException("Path too long: ", path) {}
    uint32_t GetErrorCode() const noexcept override;
};

// Records where the error is raised, then throws it by value.
template <typename E>
[[noreturn]] void Raise(E error, const char* file, int32_t line) {
    error.SetSource(file, line);
    throw error;
}

}  // namespace exception
}  // namespace kem
}  // namespace ox

#define OX_RAISE(...) ::ox::kem::exception::Raise(__VA_ARGS__, __FILE__, __LINE__)

#endif
