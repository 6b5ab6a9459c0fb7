/*
 * Opens a user's file for writing only if it is a regular file. The path is examined by name
 * first, for a precise refusal, and the open descriptor is examined again, because the name may
 * have come to mean something else in between.
 */
#include "platform/RegularFile.h"

#include "platform/RegularFilePosix.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return "";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}
}

std::string DescribeNonRegularFile(const std::string& path)
{
    struct stat named{};
    // Nothing there counts as acceptable, since the open may create it; any other lstat failure is
    // left for the open to report.
    if (::lstat(path.c_str(), &named) != 0)
        return {};
    if (!S_ISLNK(named.st_mode))
        return KindOf(named.st_mode);
    struct stat target{};
    if (::stat(path.c_str(), &target) != 0)
        return "a link to nothing";
    // An empty kind must stay empty: a prefix would turn a link to a regular file into a refusal.
    const std::string kind = KindOf(target.st_mode);
    return kind.empty() ? kind : "a link to " + kind;
}

int OpenRegularFileForWriting(const std::string& path, int flags, std::string& error)
{
    // A folder the open refuses by itself, in the system's words ("Is a directory").
    if (const std::string what = DescribeNonRegularFile(path); !what.empty() && !what.ends_with("a folder")) {
        error = NotRegularFileText(what);
        return -1;
    }
    // O_NONBLOCK: should a FIFO stand there by now, the open returns at once.
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A non-blocking, write-only open of a FIFO that has no reader fails with ENXIO.
        error = errno == ENXIO ? NotRegularFileText("a FIFO") : SystemErrorText(errno);
        return -1;
    }
    struct stat opened{};
    // If fstat fails, the zeroed mode matches no type and the text says "something else".
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = NotRegularFileText(KindOf(opened.st_mode));
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::FILE* OpenReplacedRegularFile(const std::string& path, std::string& error)
{
    const int fd = OpenRegularFileForWriting(path, O_WRONLY, error);
    if (fd < 0)
        return nullptr;
    // Truncated only now that it is known to be a regular file.
    if (::ftruncate(fd, 0) != 0) {
        error = SystemErrorText(errno);
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns fd and fclose closes it; on failure fd is still this function's
    // to close.
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        error = SystemErrorText(errno);
        ::close(fd);
    }
    return file;
}
