#include "serial/PortDevices.h"

#include "serial/PortLock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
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

int HighestComNumber()
{
    return kLastComPort;
}

namespace {
// The lock files each open descriptor holds, until it is closed.
std::mutex g_locksLock;
std::map<int, std::vector<std::string>> g_locks;

int Refuse(int fd, std::vector<std::string>& locks, int error)
{
    if (fd >= 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    ReleasePortLock(locks);
    errno = error;
    return -1;
}

// Opens the terminal itself: exclusive, or -1 with errno.
int OpenTerminal(const std::string& path)
{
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
}

int OpenSerialDevice(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The lock file first, as the terminal programs do: one of theirs is honoured
    // before the device is so much as opened.
    std::vector<std::string> locks;
    if (!TakePortLock(path, locks))
        return -1;
    const int fd = OpenTerminal(path);
    if (fd < 0)
        return Refuse(-1, locks, errno);
    // Neither TIOCEXCL nor flock keeps out a program that opened the device before
    // us without them (or root): two readers would split the drive's answers.
    if (FindOtherOpener(path).pid != 0)
        return Refuse(fd, locks, EBUSY);
    std::lock_guard lock(g_locksLock);
    g_locks[fd] = std::move(locks);
    return fd;
}

void CloseSerialDevice(int fd)
{
    if (fd < 0)
        return;
    if (::isatty(fd))
        ::ioctl(fd, TIOCNXCL);
    std::vector<std::string> locks;
    {
        std::lock_guard lock(g_locksLock);
        if (const auto at = g_locks.find(fd); at != g_locks.end()) {
            locks = std::move(at->second);
            g_locks.erase(at);
        }
    }
    ::close(fd);
    // After the device: the lock is free only once the port is.
    ReleasePortLock(locks);
}

bool ArePortsMappedByProfile()
{
    return true;
}
