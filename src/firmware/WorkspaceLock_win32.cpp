/*
 * Marks a workspace as in use by keeping a lock file open beside it, for as long as m_handle holds
 * the handle. CreateFolder and Lock both drop any earlier lock, take the lock file first and only
 * then make or check the folder. The handle is stored on success alone; on failure it is closed,
 * which also deletes the lock file.
 */
#include "firmware/WorkspaceLock.h"

#include "platform/WideText.h"
#include "platform/Win32Defs.h"

#include <atomic>
#include <chrono>
#include <random>

namespace {
constexpr int kCreateAttempts = 8;

std::string LockFilePath(const std::string& folder)
{
    return folder + ".lock";
}

// Held without sharing: every other open fails while this instance runs. Deleted
// when closed, and the system closes it when the process ends however it ends.
HANDLE OpenLockFile(const std::string& path, DWORD disposition)
{
    return CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string RandomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> s_counter{0};
    // The counter keeps calls within one process apart even when they fall in the same clock tick.
    std::seed_seq seed{static_cast<unsigned>(GetCurrentProcessId()), s_counter.fetch_add(1),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       std::random_device{}()};
    std::mt19937 random(seed);
    // sizeof counts the terminating zero: 63 bytes, so the last index picked is 61, the '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick(random)];
    return suffix;
}
}

bool CWorkspaceLock::CreateFolder(const std::string& base, const std::string& prefix, std::string& folder)
{
    Release();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string name = base + "/" + prefix + RandomSuffix();
        // The lock first, the folder second: a sweeping instance never sees the new
        // folder without its lock held.
        const HANDLE lock = OpenLockFile(LockFilePath(name), CREATE_NEW);
        if (lock == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        if (CreateDirectoryW(WideFromUtf8(name).c_str(), nullptr)) {
            m_handle = reinterpret_cast<std::intptr_t>(lock);
            folder = std::move(name);
            return true;
        }
        // Read before CloseHandle, which may overwrite the last error.
        const DWORD error = GetLastError();
        CloseHandle(lock);
        // A folder of that name without a lock file only costs an attempt; other errors end the
        // search.
        if (error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

bool CWorkspaceLock::Lock(const std::string& folder)
{
    Release();
    // A dead instance's lock file went with it, so it is usually created anew here.
    const HANDLE lock = OpenLockFile(LockFilePath(folder), OPEN_ALWAYS);
    if (lock == INVALID_HANDLE_VALUE)
        return false;  // held by a live instance (or being released by one)
    // Checked under the lock; a junction or symbolic link is refused, as it leads to another
    // folder.
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(lock);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(lock);
    return true;
}

void CWorkspaceLock::Release()
{
    // Resetting to -1 makes a second call, as from the destructor, do nothing.
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}
