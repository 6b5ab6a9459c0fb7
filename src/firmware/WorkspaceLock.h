#pragma once
// The lock that marks a package workspace as this running instance's. A workspace
// whose lock can be taken was left by an instance that died.
// Linux: flock on the folder itself. Windows: a lock file beside the folder, held
// open without sharing and deleted when closed, so it also goes with a dead process.

#include <cstdint>
#include <string>

class CWorkspaceLock
{
public:
    CWorkspaceLock() = default;
    CWorkspaceLock(const CWorkspaceLock&) = delete;
    CWorkspaceLock& operator=(const CWorkspaceLock&) = delete;
    ~CWorkspaceLock() { Release(); }

    // Makes a new, empty folder base/<prefix><6 letters or digits> (only the user may
    // enter it on Linux) and holds its lock; false when none can be made.
    bool CreateFolder(const std::string& base, const std::string& prefix, std::string& folder);
    // Takes the lock of an existing workspace without waiting; false when another
    // instance holds it, or the path no longer names that folder.
    bool Lock(const std::string& folder);
    void Release();
    bool IsHeld() const { return m_handle != -1; }

private:
    std::intptr_t m_handle = -1;  // descriptor or file handle
};
