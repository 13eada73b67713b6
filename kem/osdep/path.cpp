// Path text and well-known directories: see path.h.
#include "kem/osdep/path.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kem/exception/Exception.h"
#include "kem/osdep/BinaryFile.h"
#include "kem/osdep/IConv.h"
#include "kem/osdep/PosixError.h"
#include "kem/osdep/RetryOnEintr.h"

namespace ox {
namespace kem {
namespace osdep {

namespace {

constexpr wchar_t kSeparator = L'/';
constexpr const wchar_t* kDefaultPublicAppDataDir = L"/var/local/oxlabs/";

bool EndsWithSeparator(const WideString& path) {
    return !path.IsEmpty() && path[path.Length() - 1] == kSeparator;
}

// Index of the last '/', or npos.
uint32_t LastSeparator(const WideString& path) {
    for (uint32_t i = path.Length(); i > 0; --i) {
        if (path[i - 1] == kSeparator) {
            return i - 1;
        }
    }
    return WideString::npos;
}

// stat of a path given in narrow form; 0 or -1 with errno.
int StatNarrow(const NarrowString& path, struct stat* info) {
    return RetryOnEintr([&] { return ::stat(path.CStr(), info); });
}

// Creates one missing directory of a chain. Another process making it at the same time counts as
// success; an entry that is no directory raises ObjectAlreadyExists.
void CreateOneDirectory(const WideString& prefix, uint32_t mode) {
    const NarrowString narrow = PathWideToNarrow(prefix);
    if (RetryOnEintr([&] { return ::mkdir(narrow.CStr(), static_cast<mode_t>(mode)); }) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            if (IsDirectory(prefix)) {
                return;
            }
            OX_RAISE(exception::ObjectAlreadyExists());
        }
        OX_RAISE(exception::AccessDenied(narrow.CStr()));
    }
    // Set through the new directory's descriptor, so that a link swapped in at its path meanwhile
    // is never followed.
    if (SetDirectoryMode(prefix, mode) != 0) {
        RetryOnEintr([&] { return ::rmdir(narrow.CStr()); });
        OX_RAISE(exception::AccessDenied(narrow.CStr()));
    }
}

}  // namespace

bool IsAbsolutePath(const WideString& path) {
    return !path.IsEmpty() && path[0] == kSeparator;
}

WideString JoinPath(const WideString& a, const WideString& b) {
    if (IsAbsolutePath(b) || a.IsEmpty()) {
        return b;
    }
    WideString result(a);
    if (!EndsWithSeparator(a)) {
        result += kSeparator;
    }
    result += b;
    return result;
}

void EnsureTrailingSeparator(WideString& path) {
    if (path.IsEmpty()) {
        OX_RAISE(exception::InvalidArgument());
    }
    if (!EndsWithSeparator(path)) {
        path += kSeparator;
    }
}

WideString GetFileName(const WideString& path) {
    const uint32_t last = LastSeparator(path);
    if (last == WideString::npos) {
        return path;
    }
    return path.Substring(last + 1);
}

bool IsDirectory(const WideString& path) {
    if (!IsAbsolutePath(path)) {
        return false;
    }
    struct stat info;
    return StatNarrow(PathWideToNarrow(path), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const WideString& path) {
    if (!IsAbsolutePath(path)) {
        OX_RAISE(exception::InvalidArgument());
    }
    struct stat info;
    if (StatNarrow(PathWideToNarrow(path), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return false;
        }
        OX_RAISE(PosixError(error));
    }
    return S_ISREG(info.st_mode);
}

void CreateDirectories(const WideString& path, uint32_t mode) {
    if (!IsAbsolutePath(path)) {
        OX_RAISE(exception::InvalidArgument());
    }
    // The directory part, ending in '/'. Its prefixes up to each later '/' are visited in order,
    // then the whole of it: /a/b/c.txt gives /a, /a/b, /a/b/.
    const WideString directory = path.Substring(0, LastSeparator(path) + 1);
    const uint32_t length = directory.Length();
    for (uint32_t end = 1; end <= length; ++end) {
        if (end < length && directory[end] != kSeparator) {
            continue;
        }
        const WideString prefix = directory.Substring(0, end);
        if (!IsDirectory(prefix)) {
            CreateOneDirectory(prefix, mode);
        }
    }
}

int SetDirectoryMode(const WideString& path, uint32_t mode) {
    const NarrowString narrow = PathWideToNarrow(path);
    uint32_t length = narrow.Length();
    while (length > 1 && narrow[length - 1] == '/') {
        --length;
    }
    const NarrowString target(narrow.CStr(), length);
    const int fd = RetryOnEintr(
        [&] { return ::open(target.CStr(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        // With O_DIRECTORY a link in the last component is refused as ENOTDIR: name it a link.
        const int error = errno;
        struct stat info;
        errno = error == ENOTDIR && ::lstat(target.CStr(), &info) == 0 && S_ISLNK(info.st_mode)
                    ? ELOOP
                    : error;
        return -1;
    }
    const int result = RetryOnEintr([&] { return ::fchmod(fd, static_cast<mode_t>(mode)); });
    const int error = errno;
    CloseFile(fd);
    errno = error;
    return result;
}

WideString GetAbsolutePathFromEnvironment(const char* name, const wchar_t* fallback) {
    const char* value = ::getenv(name);
    if (value != nullptr) {
        WideString dir = PathNarrowToWide(value);
        if (IsAbsolutePath(dir)) {
            return dir;
        }
    }
    return WideString(fallback);
}

WideString GetPublicAppDataDir() {
    return GetAbsolutePathFromEnvironment(kPublicAppDataDirVariable, kDefaultPublicAppDataDir);
}

WideString GetLocaleDateFormat() {
    return WideString(L"%x");
}

WideString GetLocaleTimeFormat() {
    return WideString(L"%X");
}

}  // namespace osdep
}  // namespace kem
}  // namespace ox
