#pragma once
// A throw-away folder per test, with $XDG_CACHE_HOME pointed inside it so the
// package workspace of the test is its own.

#include <string>
#include <vector>

#include <functional>

// Runs check as an ordinary user would: as root, in a child process whose
// capabilities to override file permissions are dropped. Returns its result.
bool RunWithFilePermissions(const std::function<bool()>& check);

class CScratchFolder
{
public:
    CScratchFolder();
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const std::string& Root() const { return m_strRoot; }
    std::string Path(const std::string& relative) const { return m_strRoot + "/" + relative; }
    // Every file, folder and link below the root, relative and sorted.
    std::vector<std::string> Tree() const;

private:
    std::string m_strRoot;
    std::string m_strOldCache;
    bool m_bHadCache = false;
};
