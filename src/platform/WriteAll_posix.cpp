/*
 * Repeats the write from the first unsent byte until none is left or a call fails.
 */
#include "platform/WriteAll.h"

#include <cerrno>
#include <unistd.h>

int WriteAllToFd(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Retrying a write that took nothing could loop forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
