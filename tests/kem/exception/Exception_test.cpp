/*
 * Checks what callers can read from a caught exception: its text, its 32-bit code and the source
 * position it was raised at. The classes are compared row by row through a base pointer, and
 * PosixError is checked for both an explicit error number and the current errno. The last tests
 * raise through OX_RAISE and copy an exception, to show that the concrete type and the message
 * survive both.
 */
#include "kem/exception/Exception.h"

#include <errno.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "kem/osdep/PosixError.h"

namespace ox::kem::exception {
namespace {

struct TextAndCode {
    // Held by base pointer, so the text and code must come from the derived class.
    std::unique_ptr<Exception> error;
    const char* what;
    uint32_t code;
};

TEST(ExceptionTest, EveryClassAnswersItsTextAndCode) {
    // OutOfRange2 shares its base's code and differs in text. OSException is given 5 yet answers
    // 42, so that argument is not its error code.
    TextAndCode rows[] = {
        {std::make_unique<Exception>(), "unspecified exception", 0xFFFFFFFFu},
        {std::make_unique<InvalidArgument>(), "Invalid argument(s)", 0x8ABC700Fu},
        {std::make_unique<OutOfRange>(), "Out of range", 0x8ABC7007u},
        {std::make_unique<ObjectAlreadyExists>(), "Object already exists", 0x8ABC7009u},
        {std::make_unique<FileAlreadyExists>(), "File already exists", 0x8ABC701Bu},
        {std::make_unique<FileReadFailed>(), "Read file operation failed", 0x8ABC7012u},
        {std::make_unique<FileWriteFailed>(), "Write file operation failed", 0x8ABC7011u},
        {std::make_unique<UnableToConvert>(), "Unable to convert.", 0x8ABC7034u},
        {std::make_unique<InvalidLocale>(), "Invalid locale", 0x8ABC7024u},
        {std::make_unique<AccessDenied>("/a/b"), "Access denied: /a/b", 0x8ABC7019u},
        {std::make_unique<PathTooLong>("/a/b"), "Path too long: /a/b", 0x8ABC7040u},
        {std::make_unique<OutOfRange2>("String offset out of range"),
         "Out of range: String offset out of range", 0x8ABC7007u},
        {std::make_unique<osdep::OSException>("some message", 5), "some message", 42u},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(row.error->what(), row.what);
        EXPECT_EQ(row.error->GetErrorCode(), row.code) << row.what;
    }
}

TEST(ExceptionTest, PosixErrorMapsErrorNumbers) {
    struct {
        int32_t number;
        uint32_t code;
    } rows[] = {{0, 0u}, {ENOENT, 7u}, {EACCES, 42u}, {ENOMEM, 42u}};
    // EACCES and ENOMEM share code 42; GetSystemError still tells them apart.
    for (const auto& row : rows) {
        osdep::PosixError error(row.number);
        EXPECT_EQ(error.GetErrorCode(), row.code) << row.number;
        EXPECT_EQ(error.GetSystemError(), row.number);
        EXPECT_STREQ(error.what(), strerror(row.number));
    }
    // The default constructor picks up errno, so no call that could change it may come between
    // these lines.
    errno = EEXIST;
    osdep::PosixError fromErrno;
    EXPECT_EQ(fromErrno.GetSystemError(), EEXIST);
}

TEST(ExceptionTest, RaiseRecordsTheSourceAndCatchesByBase) {
    try {
        OX_RAISE(OutOfRange2("detail"));
        FAIL() << "not raised";
    } catch (const OutOfRange& error) {
        EXPECT_STREQ(error.what(), "Out of range: detail");
        EXPECT_NE(error.SourceFile(), nullptr);
        EXPECT_GT(error.SourceLine(), 0);
    }
}

TEST(ExceptionTest, CopyOwnsItsMessage) {
    std::unique_ptr<AccessDenied> original = std::make_unique<AccessDenied>("/x");
    original->SetSource("file.cpp", 12);
    AccessDenied copy(*original);
    // Destroying the original first means a copy that merely shared its message would now read
    // freed memory.
    original.reset();
    EXPECT_STREQ(copy.what(), "Access denied: /x");
    EXPECT_EQ(copy.SourceLine(), 12);
    EXPECT_STREQ(copy.SourceFile(), "file.cpp");
}

}  // namespace
}  // namespace ox::kem::exception
