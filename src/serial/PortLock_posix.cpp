// UUCP lock files in the lock folder, and the processes that have a device open,
// from /proc.

#include "serial/PortLock.h"

#include "serial/DeviceLinks.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {
std::mutex g_folderLock;
std::string g_folder;
// The lock files this process holds now: a lock that names this pid but is not
// among them was left by an earlier process that had the same pid.
std::vector<std::string> g_ownLocks;

bool IsOwnLock(const std::string& file)
{
    std::lock_guard lock(g_folderLock);
    return std::find(g_ownLocks.begin(), g_ownLocks.end(), file) != g_ownLocks.end();
}

void NoteOwnLock(const std::string& file, bool own)
{
    std::lock_guard lock(g_folderLock);
    const auto at = std::find(g_ownLocks.begin(), g_ownLocks.end(), file);
    if (own && at == g_ownLocks.end())
        g_ownLocks.push_back(file);
    else if (!own && at != g_ownLocks.end())
        g_ownLocks.erase(at);
}

// A lock file that names no pid yet is being written by its taker; one that stays
// so for this long was left by a program that died before it could write.
constexpr std::time_t kUnwrittenLockSeconds = 5;

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> LockFilesOf(const std::string& device)
{
    std::vector<std::string> files;
    const std::string folder = GetPortLockFolder();
    std::vector<std::string> names{BaseName(device)};
    // minicom and picocom name the lock after the device they were given; a stable
    // name (/dev/serial/by-id/...) leads to the same ttyUSB0 as theirs.
    names.push_back(DeviceNodeName(device));
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == "..")
            continue;
        const std::string file = folder + "/LCK.." + name;
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    }
    return files;
}

// The pid a lock file names: ASCII (the HDB form everyone writes now) or, for a
// four-byte file, a binary int (the old form). 0 when none can be read; *exists
// false when there is no file.
long ReadLockPid(const std::string& file, bool* exists, std::time_t* written)
{
    *exists = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Something there that cannot be read (a link, no permission) is still a lock.
        *exists = errno != ENOENT;
        *written = std::time(nullptr);
        return 0;
    }
    *exists = true;
    struct stat st{};
    *written = ::fstat(fd, &st) == 0 ? st.st_mtime : std::time(nullptr);
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0 && std::memchr(text, '\n', sizeof(int)) == nullptr)
            return binary;
    }
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// Whether the program a lock names still runs. EPERM: it runs, as another user.
bool IsAlive(long pid, const std::string& file)
{
    if (pid == static_cast<long>(::getpid()))
        return IsOwnLock(file);
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string ProgramOf(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    std::string name;
    if (FILE* f = std::fopen(path, "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f))
            name = buf;
        std::fclose(f);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

enum class LockState
{
    Taken,
    Held,       // a live program holds it
    Unlockable  // no folder, or not ours to write: no lock, no error
};

// One lock file: taken, held by a live program, or not to be had here.
LockState TakeOne(const std::string& file, PortHolder* holder)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(n)) == n;
            ::close(fd);
            if (written) {
                NoteOwnLock(file, true);
                return LockState::Taken;
            }
            ::unlink(file.c_str());
            return LockState::Unlockable;  // a full disk: the port still works
        }
        if (errno != EEXIST)
            return LockState::Unlockable;
        bool exists = false;
        std::time_t written = 0;
        const long pid = ReadLockPid(file, &exists, &written);
        if (!exists)
            continue;  // its holder just let it go
        if (pid == 0 && std::time(nullptr) - written < kUnwrittenLockSeconds) {
            // Its taker is still writing it (or it is no lock we can read): a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (attempt + 1 < 5)
                continue;
        }
        if (pid == 0 ? std::time(nullptr) - written < kUnwrittenLockSeconds : IsAlive(pid, file)) {
            if (holder)
                *holder = PortHolder{pid, pid ? ProgramOf(pid) : std::string()};
            return LockState::Held;
        }
        // Stale: its program has ended.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return LockState::Unlockable;
    }
    return LockState::Unlockable;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The pty index of a master descriptor, from its fdinfo ("tty-index:\t3"); -1 if none.
long PtyIndexOf(const std::string& pid, const char* fd)
{
    const std::string path = "/proc/" + pid + "/fdinfo/" + fd;
    long index = -1;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "tty-index: %ld", &index) == 1)
                break;
        std::fclose(f);
    }
    return index;
}

// Whether a process has the device open (*holds) and, for a pty, its master (*master).
void ScanProcess(const std::string& pid, dev_t device, long ptyIndex, bool* holds, bool* master)
{
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;  // gone, or another user's
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string link = folder + "/" + e->d_name;
        char target[256];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        // Only device nodes are looked at: stat never reaches a file system that could hang.
        if (!StartsWith(target, "/dev/"))
            continue;
        if (ptyIndex >= 0 && (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0)) {
            *master = *master || PtyIndexOf(pid, e->d_name) == ptyIndex;
            continue;
        }
        struct stat st{};
        if (::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            *holds = true;
    }
    ::closedir(dir);
}
}

void SetPortLockFolder(const std::string& folder)
{
    std::lock_guard lock(g_folderLock);
    g_folder = folder;
}

std::string GetPortLockFolder()
{
    {
        std::lock_guard lock(g_folderLock);
        if (!g_folder.empty())
            return g_folder;
    }
    const char* env = std::getenv("BRISEL_LOCK_DIR");
    return env && *env ? env : "/run/lock";
}

std::string DescribePortHolder(const PortHolder& holder)
{
    if (holder.pid <= 0)
        return {};
    return "held by " + (holder.program.empty() ? std::string("another program") : holder.program) + ", pid " +
           std::to_string(holder.pid);
}

bool TakePortLock(const std::string& device, std::vector<std::string>& taken, PortHolder* holder)
{
    std::vector<std::string> mine;
    for (const std::string& file : LockFilesOf(device)) {
        switch (TakeOne(file, holder)) {
        case LockState::Taken:
            mine.push_back(file);
            break;
        case LockState::Held:
            ReleasePortLock(mine);
            errno = EBUSY;
            return false;
        case LockState::Unlockable:
            break;
        }
    }
    taken.insert(taken.end(), mine.begin(), mine.end());
    return true;
}

void ReleasePortLock(std::vector<std::string>& taken)
{
    for (const std::string& file : taken) {
        bool exists = false;
        std::time_t written = 0;
        // Another program's lock is never removed, even where ours stood.
        if (ReadLockPid(file, &exists, &written) == static_cast<long>(::getpid()))
            ::unlink(file.c_str());
        NoteOwnLock(file, false);
    }
    taken.clear();
}

PortHolder FindOtherOpener(const std::string& device)
{
    struct stat dev{};
    if (::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return {};
    // Unix 98 pty slaves: majors 136 to 143, 256 minors each.
    const unsigned major = ::major(dev.st_rdev);
    const long ptyIndex = major >= 136 && major <= 143 ? static_cast<long>((major - 136) * 256 + ::minor(dev.st_rdev)) : -1;
    const long self = static_cast<long>(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    PortHolder found;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        bool holds = false;
        bool master = false;
        ScanProcess(e->d_name, dev.st_rdev, ptyIndex, &holds, &master);
        if (holds && !master) {
            found = PortHolder{pid, ProgramOf(pid)};
            break;
        }
    }
    ::closedir(proc);
    return found;
}

PortHolder FindPortHolder(const std::string& device)
{
    for (const std::string& file : LockFilesOf(device)) {
        bool exists = false;
        std::time_t written = 0;
        const long pid = ReadLockPid(file, &exists, &written);
        if (IsAlive(pid, file))
            return PortHolder{pid, ProgramOf(pid)};
    }
    return FindOtherOpener(device);
}
