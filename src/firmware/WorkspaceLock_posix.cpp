#include "firmware/WorkspaceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kCreateAttempts = 8;

// The folder itself, never a link to one; closed on exec so no child holds the lock.
int OpenFolder(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A lock taken on a folder that was removed (or replaced) after it was opened
// guards nothing: the path must still name the locked folder.
bool StillNamesFolder(int fd, const std::string& path)
{
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the lock without waiting: a held lock means the folder is in use.
bool LockFolder(int fd, const std::string& path)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamesFolder(fd, path);
}
}

bool CWorkspaceLock::CreateFolder(const std::string& base, const std::string& prefix, std::string& folder)
{
    Release();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string name = base + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(name.data()))  // mode 0700
            return false;
        const int fd = OpenFolder(name);
        if (fd >= 0 && LockFolder(fd, name)) {
            m_handle = fd;
            folder = std::move(name);
            return true;
        }
        // Another instance sweeping the cache took the new folder for a dead
        // one's before it was locked here; that instance removes it.
        if (fd >= 0)
            ::close(fd);
    }
    return false;
}

bool CWorkspaceLock::Lock(const std::string& folder)
{
    Release();
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return false;
    if (!LockFolder(fd, folder)) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

void CWorkspaceLock::Release()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}
