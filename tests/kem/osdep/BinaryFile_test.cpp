// Tests of BinaryFile, CloseFile and both forms of file copying, on real files.
#include "kem/osdep/BinaryFile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/FileTestSupport.h"
#include "kem/osdep/PosixError.h"

namespace ox {
namespace kem {
namespace osdep {
namespace {

using filetest::ModeOf;
using filetest::ReadAll;
using filetest::SystemErrorOf;
using filetest::TempDir;
using filetest::UmaskScope;
using filetest::W;
using filetest::WriteAll;

// Data over several 4096-byte blocks, with a partial last block and every byte value.
std::string Sample(size_t size = 3 * 4096 + 123) {
    std::string data(size, '\0');
    // The factor 7 is odd, so i * 7 runs through all 256 byte values. That pattern repeats every
    // 256 bytes and would make all 4096-byte blocks equal, so i / 251 shifts it: byte 0 is 0, byte
    // 4096 is 28672 + 16, which is 16 modulo 256. A copy that repeats or swaps blocks therefore
    // shows.
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    return data;
}

TEST(BinaryFile, ModesTranslateBitByBit) {
    TempDir dir;
    const std::string path = dir / "f";
    WriteAll(path, "data");
    struct Case {
        uint32_t mode;
        int access;
    };
    // OpenRead and OpenWrite together give write-only access, so a caller who needs both
    // directions must pass OpenReadWrite.
    const Case cases[] = {
        {BinaryFile::OpenRead, O_RDONLY},
        {BinaryFile::OpenWrite, O_WRONLY},
        {BinaryFile::OpenRead | BinaryFile::OpenWrite, O_WRONLY},
        {BinaryFile::OpenReadWrite, O_RDWR},
        {BinaryFile::OpenRead | 0x100, O_RDONLY},  // unknown bits are ignored
    };
    for (const Case& c : cases) {
        BinaryFile file(W(path), c.mode);
        ASSERT_TRUE(file.IsOpen());
        const int flags = ::fcntl(file.Descriptor(), F_GETFL);
        // The access mode is a field and not a set of flags (O_RDONLY is 0), so it is masked out
        // and compared whole.
        EXPECT_EQ(flags & O_ACCMODE, c.access) << c.mode;
        EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.mode;
    }
    // None of the modes above asks for truncation, so even the opens for writing must have kept
    // the contents.
    EXPECT_EQ(ReadAll(path), "data");
    // Truncation belongs to the open itself: the temporary object writes nothing before it is
    // destroyed.
    BinaryFile(W(path), BinaryFile::OpenWrite | BinaryFile::OpenTruncate);
    EXPECT_EQ(ReadAll(path), "");
}

TEST(BinaryFile, CreatesWith0600LessTheUmask) {
    // Umask 0 shows that 0600 is the mode requested. 022 clears bits that 0600 does not have, and
    // 0277 takes the owner's write bit: 0600 & ~0277 = 0400.
    for (const auto& c : {std::pair<mode_t, int>{022, 0600}, {0, 0600}, {0277, 0400}}) {
        // A fresh directory each round, because the umask counts only when a file is created. It
        // is made before the mask changes, since 0277 would leave a new directory without write
        // permission for its owner.
        TempDir dir;
        UmaskScope mask(c.first);
        BinaryFile file(W(dir / "new"), BinaryFile::OpenWrite | BinaryFile::OpenCreate);
        EXPECT_EQ(ModeOf(dir / "new"), c.second) << "umask " << c.first;
    }
}

TEST(BinaryFile, OpenFailuresAndStates) {
    TempDir dir;
    const std::string missing = dir / "missing";
    // Without the third argument a failed open throws from the constructor, with the errno value
    // in the PosixError.
    EXPECT_EQ(SystemErrorOf<PosixError>([&] { BinaryFile file(W(missing), BinaryFile::OpenRead); }),
              ENOENT);

    // With true as third argument the failure leaves a closed object instead. Reading and writing
    // through it return -1, while closing it succeeds because there is nothing to close.
    BinaryFile quiet(W(missing), BinaryFile::OpenRead, true);
    EXPECT_FALSE(quiet.IsOpen());
    char byte;
    EXPECT_EQ(quiet.Read(&byte, 1), -1);
    EXPECT_EQ(quiet.Write("x", 1), -1);
    EXPECT_EQ(quiet.Close(), 0);

    const std::string path = dir / "f";
    // A closed object can be opened again; Open reports through its result and does not throw
    // here.
    ASSERT_EQ(quiet.Open(W(path), BinaryFile::OpenReadWrite | BinaryFile::OpenCreate), 0);
    const int fd = quiet.Descriptor();
    // Cleared first, so that EINVAL can only come from the refused second Open.
    errno = 0;
    EXPECT_EQ(quiet.Open(W(path), BinaryFile::OpenRead), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(quiet.Descriptor(), fd);  // the open descriptor is kept

    EXPECT_EQ(quiet.Write("hello", 5), 5);
    // Reads and writes share one file position. Without going back, the read would start at 5 and
    // find the end of the file.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    char text[8];
    EXPECT_EQ(quiet.Read(text, sizeof text), 5);
    EXPECT_EQ(quiet.Read(text, sizeof text), 0);
    EXPECT_EQ(quiet.Close(), 0);
    EXPECT_FALSE(quiet.IsOpen());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // really closed

    errno = 0;
    // The number is already closed and nothing has reused it, so CloseFile has to pass on the
    // failure of the system call.
    EXPECT_EQ(CloseFile(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(CopyFile, CopiesWholeFiles) {
    TempDir dir;
    UmaskScope mask(022);
    const std::string source = dir / "source";
    const std::string data = Sample();
    WriteAll(source, data);

    CopyFile(W(source), W(dir / "new"), false);
    EXPECT_EQ(ReadAll(dir / "new"), data);
    EXPECT_EQ(ModeOf(dir / "new"), 0600);

    // Overwriting replaces the contents and keeps the existing mode.
    const std::string existing = dir / "existing";
    // 50000 bytes is longer than the 12411 of the sample, so a destination that was not truncated
    // would show a tail of z.
    WriteAll(existing, std::string(50000, 'z'));
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    CopyFile(W(source), W(existing), true);
    EXPECT_EQ(ReadAll(existing), data);
    EXPECT_EQ(ModeOf(existing), 0644);

    // An empty source empties the destination.
    WriteAll(dir / "empty", "");
    CopyFile(W(dir / "empty"), W(existing), true);
    EXPECT_EQ(ReadAll(existing), "");
    // No data is ever written here, yet the destination must still come into being.
    CopyFile(W(dir / "empty"), W(dir / "new-empty"), false);
    EXPECT_EQ(ReadAll(dir / "new-empty"), "");
}

TEST(CopyFile, ArgumentsAndExistingDestination) {
    TempDir dir;
    const std::string source = dir / "source";
    const std::string other = dir / "other";
    WriteAll(source, "source");
    WriteAll(other, "other");

    // Both paths must be absolute; a relative one is refused on either side, even when overwriting
    // is allowed.
    EXPECT_THROW(CopyFile(L"source", W(other), true), exception::InvalidArgument);
    EXPECT_THROW(CopyFile(W(source), L"other", true), exception::InvalidArgument);
    EXPECT_THROW(CopyFile(W(source), W(other), false), exception::FileAlreadyExists);
    EXPECT_EQ(ReadAll(other), "other");
    // The existence test comes before the equal-texts shortcut.
    EXPECT_THROW(CopyFile(W(source), W(source), false), exception::FileAlreadyExists);
    // Opening the destination with truncation would empty the source before it was read, so this
    // call must leave the file alone.
    CopyFile(W(source), W(source), true);
    // Another text of the same file must not empty it either.
    CopyFile(W(source), W(dir.Path() + "/./source"), true);
    EXPECT_EQ(ReadAll(source), "source");

    EXPECT_EQ(SystemErrorOf<PosixError>([&] { CopyFile(W(dir / "missing"), W(dir / "x"), true); }),
              ENOENT);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(filetest::Exists(dir / "x"));
}

// A symbolic link planted in the destination's place is never followed: its target keeps its
// contents, and a dangling link's target is not created.
TEST(CopyFile, PlantedLinkAtTheDestination) {
    TempDir dir;
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    WriteAll(source, "new");
    WriteAll(target, "precious");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);

    EXPECT_EQ(SystemErrorOf<PosixError>([&] { CopyFile(W(source), W(dir / "link"), true); }),
              ELOOP);
    // The dangling link does not count as an existing destination: with overwriting off the error
    // is still ELOOP and not FileAlreadyExists.
    EXPECT_EQ(SystemErrorOf<PosixError>([&] { CopyFile(W(source), W(dir / "dangling"), false); }),
              ELOOP);
    EXPECT_EQ(SystemErrorOf<PosixError>([&] {
                  // The temporary BinaryFile lives until the end of the full expression, so its
                  // descriptor stays open during the copy.
                  CopyFileFromDescriptor(BinaryFile(W(source), BinaryFile::OpenRead).Descriptor(),
                                         W(dir / "link"), true, 0644);
              }),
              ELOOP);
    EXPECT_EQ(ReadAll(target), "precious");
    EXPECT_FALSE(filetest::Exists(dir / "absent"));
}

// A FIFO planted in the destination's place is refused at once instead of stalling the copy.
TEST(CopyFile, PlantedFifoAtTheDestination) {
    TempDir dir;
    const std::string source = dir / "source";
    WriteAll(source, Sample());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);

    // No process reads this FIFO, so an ordinary blocking open for writing would wait forever.
    EXPECT_EQ(SystemErrorOf<PosixError>([&] { CopyFile(W(source), W(dir / "fifo"), true); }),
              EINVAL);
    EXPECT_EQ(SystemErrorOf<PosixError>([&] {
                  CopyFileFromDescriptor(BinaryFile(W(source), BinaryFile::OpenRead).Descriptor(),
                                         W(dir / "fifo"), true, 0644);
              }),
              EINVAL);
}

TEST(CopyFile, ReadAndWriteFailures) {
    TempDir dir;
    const std::string source = dir / "source";
    const std::string data = Sample();
    WriteAll(source, data);

    // A directory opens for reading but cannot be read.
    EXPECT_THROW(CopyFile(W(dir.Path()), W(dir / "from-dir"), true), exception::FileReadFailed);
    // The destination was already created when the first read failed, and it stays behind empty.
    EXPECT_EQ(ReadAll(dir / "from-dir"), "");

    // A file-size limit cuts a write short: the copy fails and keeps what was written.
    const std::string limited = dir / "limited";
    // The limit and the ignored signal belong to a whole process, so they are set in a child.
    // SIGXFSZ must be ignored because its default action would kill the child before the write
    // could report an error.
    const int status = filetest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4196 bytes ends inside the second block of the sample. The system accepts a write that
        // crosses the limit only up to it, and the next write fails.
        const struct rlimit limit = {4096 + 100, 4096 + 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 3;
        }
        // Status 0 means the expected exception, 1 a copy that claimed success, and 3 that the
        // limit could not be set.
        try {
            CopyFile(W(source), W(limited), true);
        } catch (const exception::FileWriteFailed&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(limited), data.substr(0, 4096 + 100));
}

TEST(CopyFileFromDescriptor, CopiesFromAnOpenFile) {
    TempDir dir;
    // This mask would reduce 0644 to 0600 at creation, so the 0644 found below proves that the
    // mode is set explicitly.
    UmaskScope mask(077);
    const std::string source = dir / "log";
    const std::string data = Sample();
    WriteAll(source, data);
    BinaryFile log(W(source), BinaryFile::OpenReadWrite);
    // The copy must start at the beginning of the file wherever the caller stands: the result is
    // 12411 bytes, not the 11411 that follow this position.
    ASSERT_EQ(::lseek(log.Descriptor(), 1000, SEEK_SET), 1000);

    const std::string backup = dir / "log.bak";
    WriteAll(backup, std::string(20000, 'o'));  // a longer old backup
    EXPECT_EQ(CopyFileFromDescriptor(log.Descriptor(), W(backup), true, 0644),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(ReadAll(backup), data);
    EXPECT_EQ(ModeOf(backup), 0644);
    EXPECT_EQ(::lseek(log.Descriptor(), 0, SEEK_CUR), 1000);    // the caller's position is kept
    EXPECT_EQ(::fcntl(log.Descriptor(), F_GETFD), FD_CLOEXEC);  // and its descriptor open

    // Without a mode a new destination keeps 0600 less the umask.
    EXPECT_EQ(CopyFileFromDescriptor(log.Descriptor(), W(dir / "fresh"), false),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(ModeOf(dir / "fresh"), 0600);
}

TEST(CopyFileFromDescriptor, Failures) {
    TempDir dir;
    const std::string source = dir / "log";
    WriteAll(source, "log text");
    BinaryFile log(W(source), BinaryFile::OpenRead);

    // A negative descriptor and a relative destination are both argument errors, reported before
    // anything is copied.
    EXPECT_THROW(CopyFileFromDescriptor(-1, W(dir / "b"), true), exception::InvalidArgument);
    EXPECT_THROW(CopyFileFromDescriptor(log.Descriptor(), L"b", true), exception::InvalidArgument);
    WriteAll(dir / "b", "old");
    EXPECT_THROW(CopyFileFromDescriptor(log.Descriptor(), W(dir / "b"), false),
                 exception::FileAlreadyExists);
    EXPECT_EQ(ReadAll(dir / "b"), "old");
    // Copying a file onto itself would destroy it.
    EXPECT_THROW(CopyFileFromDescriptor(log.Descriptor(), W(source), true),
                 exception::InvalidArgument);
    // CopyFile returns quietly for equal paths, but this form throws. The refusal has to come
    // before the destination is truncated, or the text would be gone.
    EXPECT_EQ(ReadAll(source), "log text");

    // This descriptor is open, so it passes as an argument; the failure appears only when the copy
    // reads from it.
    BinaryFile writeOnly(W(source), BinaryFile::OpenWrite);
    EXPECT_THROW(CopyFileFromDescriptor(writeOnly.Descriptor(), W(dir / "c"), true),
                 exception::FileReadFailed);
}

}  // namespace
}  // namespace osdep
}  // namespace kem
}  // namespace ox
