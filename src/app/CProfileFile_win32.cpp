#include "app/ProfileFileIo.h"

#include "firmware/FileAccess.h"

#include "platform/SystemError.h"
#include "platform/WideText.h"
#include "platform/Win32Defs.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace {
std::string CannotRead(DWORD error)
{
    return "cannot be read (" + SystemErrorText(static_cast<int>(error)) + ")";
}

bool WriteAll(HANDLE h, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(h, text.data() + done, chunk, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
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
    // raises its control lines).
    if (IsSystemDeviceName(path))
        return unusable("is a device, not a file");
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &attributes)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return ReadOutcome::Missing;
        return unusable(CannotRead(error));
    }
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return unusable("is a folder, not a file");

    const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return unusable(CannotRead(GetLastError()));
    // What was opened may not be what was looked at.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return unusable("is not a regular file");
    }
    text.assign(limit, '\0');
    std::size_t got = 0;
    DWORD error = 0;
    while (got < text.size()) {
        DWORD n = 0;
        if (!ReadFile(h, text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr)) {
            error = GetLastError();
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    CloseHandle(h);
    if (error)
        return unusable(CannotRead(error));
    text.resize(got);
    return ReadOutcome::Read;
}

bool WriteProfile(const std::string& path, const std::string& text)
{
    if (IsSystemDeviceName(path))
        return false;
    const std::wstring target = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // The read-only attribute is the user's "leave it".
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return false;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return false;
    }

    // Beside the file, so that the replacement stays on its volume: a reader sees the
    // old profile or the new one, never half of one. The name is the process's and a
    // counter's; CREATE_NEW refuses one that exists.
    static std::atomic<unsigned> counter{0};
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(h, text) && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool LockProfile(const std::string& path, unsigned timeoutMs, LockHandle& lock)
{
    if (IsSystemDeviceName(path))
        return false;
    // Beside the profile, where the temporary file goes too. It stays there: a lock
    // file removed while others wait for it could not be opened by them for a while.
    const std::string lockPath = path + ".lock";
    const HANDLE h = CreateFileW(WideFromUtf8(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            break;
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
            CloseHandle(h);
            return false;
        }
        Sleep(2);
    }
    lock.handle = reinterpret_cast<std::intptr_t>(h);
    lock.path = lockPath;
    return true;
}

void UnlockProfile(LockHandle& lock)
{
    if (lock.handle == -1)
        return;
    const HANDLE h = reinterpret_cast<HANDLE>(lock.handle);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    lock.handle = -1;
}

}  // namespace profileio
