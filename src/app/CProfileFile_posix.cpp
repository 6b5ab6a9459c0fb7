#include "app/ProfileFileIo.h"

#include "platform/WriteAll.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a folder, not a file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not a file";
    if (S_ISSOCK(mode))
        return "is a socket, not a file";
    return "is not a regular file";
}

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at (the path itself when it is none);
// empty for a loop. Only the last component is followed: the link is what the user
// put at the profile's name.
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return {};
        target.resize(static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : Folder(path) + "/" + target;
    }
    return {};
}

bool WriteAll(int fd, const std::string& text)
{
    return WriteAllToFd(fd, text.data(), text.size()) == 0;
}
}

namespace profileio {

ReadOutcome ReadProfile(const std::string& path, std::size_t limit, std::string& text, std::string& why)
{
    auto unusable = [&](const std::string& reason) {
        why = reason;
        return ReadOutcome::Unusable;
    };

    // Looked at before it is opened: opening a device can set it off (a serial line
    // raises its control lines), and a FIFO would block.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return ReadOutcome::Missing;
        return unusable(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode))
        return unusable(KindOf(st.st_mode));

    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unusable(std::string("cannot be read (") + std::strerror(errno) + ")");
    // What was opened may not be what was looked at.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unusable(KindOf(st.st_mode));
    }
    text.assign(limit, '\0');
    std::size_t got = 0;
    int error = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error)
        return unusable(std::string("cannot be read (") + std::strerror(error) + ")");
    text.resize(got);
    return ReadOutcome::Read;
}

bool WriteProfile(const std::string& path, const std::string& text)
{
    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;
    mode_t mode = 0644;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        // Write permission taken away is the user's "leave it"; root's too.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            return false;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    // Beside the file, so that the rename stays on its file system: a reader sees the
    // old profile or the new one, never half of one.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

namespace {
// The lock file open and locked, or -1: its open fails, it is no regular file, or
// another holder kept it past the deadline.
int OpenLocked(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    // No link is followed and nothing blocks: whoever put something else at the name
    // gets no write of the profile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
}
}

bool LockProfile(const std::string& path, unsigned timeoutMs, LockHandle& lock)
{
    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;
    // Beside the file written, where the temporary file goes too.
    const std::string lockPath = target + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = OpenLocked(lockPath, deadline);
        if (fd < 0)
            return false;
        // The holder before removes the lock file as it lets go: a lock taken on the
        // file it removed is no lock, and the file at the name now is tried.
        struct stat held{}, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock.handle = fd;
            lock.path = lockPath;
            return true;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void UnlockProfile(LockHandle& lock)
{
    if (lock.handle < 0)
        return;
    // Removed while still held, so nothing but the profile is left beside it.
    ::unlink(lock.path.c_str());
    ::close(static_cast<int>(lock.handle));
    lock.handle = -1;
}

}  // namespace profileio
