#include "serial/PortDevices.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

std::string GetDefaultPortDevice(int port)
{
    if (!IsComPort(port))
        return {};
    return "/dev/ttyS" + std::to_string(port - 1);
}

int OpenSerialDevice(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Only a terminal is a port: a mistyped path to an ordinary file or another device
    // (/dev/null takes every frame and answers nothing) must not pass as one.
    struct stat st{};
    termios line{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &line) != 0) {
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    // flock keeps out other programs that honour it; TIOCEXCL makes the kernel refuse
    // every further open of the terminal, whoever asks.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void CloseSerialDevice(int fd)
{
    if (fd < 0)
        return;
    if (::isatty(fd))
        ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

bool ArePortsMappedByProfile()
{
    return true;
}
