// Every test program takes the serial ports' lock files in a folder of its own,
// never in the machine's /run/lock: it makes one at start, hands it to the programs
// it starts through BRISEL_LOCK_DIR, and removes it when it ends.

#ifndef _WIN32
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
class CTestLockFolder
{
public:
    CTestLockFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brisel-test-locks-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_folder = pattern;
            m_owner = ::getpid();
        } else {
            // No folder of its own: one that cannot exist, so that nothing is locked at all.
            pattern = "/nonexistent/brisel-test-locks";
        }
        ::setenv("BRISEL_LOCK_DIR", pattern.c_str(), 1);
    }
    ~CTestLockFolder()
    {
        // A forked child that ends by exit() must not take its parent's folder away.
        if (!m_folder.empty() && ::getpid() == m_owner) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

private:
    std::string m_folder;
    pid_t m_owner = 0;
};

CTestLockFolder g_lockFolder;
}
#endif
