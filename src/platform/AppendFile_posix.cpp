#include "platform/AppendFile.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = SystemErrorText(errno);
        return false;
    }
    // One write: with O_APPEND the kernel places it at the end as a whole. Retrying
    // the rest of a short write would let another writer's line in between.
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    bool ok = true;
    if (n < 0) {
        error = SystemErrorText(errno);
        ok = false;
    } else if (static_cast<std::size_t>(n) != line.size()) {
        error = "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes were written";
        ok = false;
    } else if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        // EINVAL / EROFS: a pipe or terminal, which holds nothing to sync.
        error = SystemErrorText(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok && errno != EINTR) {
        error = SystemErrorText(errno);
        ok = false;
    }
    return ok;
}
