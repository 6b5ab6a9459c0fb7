#include "platform/AppendFile.h"

#include "platform/RegularFilePosix.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Read access lets the writer look at the last byte; a file the user may only
// write to is still appended to.
int OpenForAppending(const std::string& path, std::string& error)
{
    const int fd = OpenRegularFileForWriting(path, O_RDWR | O_APPEND, error);
    if (fd >= 0 || error != SystemErrorText(EACCES))
        return fd;
    return OpenRegularFileForWriting(path, O_WRONLY | O_APPEND, error);
}

// A line left cut by a writer that could not undo it must not swallow the next.
bool EndsInsideALine(int fd, off_t size)
{
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// The write itself, under the lock: the size before it is the size to go back to.
bool WriteLocked(int fd, const std::string& line, std::string& error)
{
    struct stat before{};
    if (::fstat(fd, &before) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    const std::string text = EndsInsideALine(fd, before.st_size) ? "\n" + line : line;
    // One write: with O_APPEND the kernel places it at the end as a whole.
    ssize_t n;
    do
        n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) == text.size())
        return true;
    const int writeError = n < 0 ? errno : 0;
    const bool undone = n <= 0 || ::ftruncate(fd, before.st_size) == 0;
    error = n < 0 ? SystemErrorText(writeError)
                  : "only " + std::to_string(n) + " of " + std::to_string(text.size()) + " bytes were written";
    if (n > 0)
        error += undone ? " (taken back)" : " (the cut line stays; the next line starts after it)";
    return false;
}
}

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error)
{
    const int fd = OpenForAppending(path, error);
    if (fd < 0)
        return false;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    bool ok = WriteLocked(fd, line, error);
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = SystemErrorText(errno);
        ok = false;
    }
    // Closing releases the lock.
    if (::close(fd) != 0 && ok && errno != EINTR) {
        error = SystemErrorText(errno);
        ok = false;
    }
    return ok;
}

std::string CheckAppendTarget(const std::string& path)
{
    std::string error;
    const int fd = OpenForAppending(path, error);
    if (fd < 0)
        return error;
    ::close(fd);
    return {};
}
