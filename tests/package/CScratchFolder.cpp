/*
 * Gives a test its own folder under the system temp directory and can run a check with file
 * permissions really enforced. The constructor makes the folder and moves XDG_CACHE_HOME into it;
 * the destructor restores the variable before it deletes the tree. The variable belongs to the
 * whole process, so code that reads it must run while the object lives, and children started
 * meanwhile inherit it.
 */
#include "CScratchFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

bool RunWithFilePermissions(const std::function<bool()>& check)
{
    if (geteuid() != 0)
        return check();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork");
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(2);
        // With version 3 the sets span two 32-bit words; these capabilities are numbers 1 to 3, so
        // all clear bits in data[0].
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[cap / 32].effective &= ~(1u << (cap % 32));
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CScratchFolder::CScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "brisel-package-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    m_strRoot = pattern;
    if (const char* old = std::getenv("XDG_CACHE_HOME")) {
        m_bHadCache = true;
        m_strOldCache = old;
    }
    setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
}

CScratchFolder::~CScratchFolder()
{
    if (m_bHadCache)
        setenv("XDG_CACHE_HOME", m_strOldCache.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    // Tests leave read-only folders behind on purpose; open them up first.
    std::error_code ec;
    // Each folder gets its owner bits before increment() descends into it. Links are skipped
    // because permissions() would follow them and change the target.
    for (fs::recursive_directory_iterator it(m_strRoot, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_strRoot, ec);
}

std::vector<std::string> CScratchFolder::Tree() const
{
    std::vector<std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_strRoot, ec), end; !ec && it != end; it.increment(ec))
        tree.push_back(fs::relative(it->path(), m_strRoot).string());
    std::sort(tree.begin(), tree.end());
    return tree;
}
