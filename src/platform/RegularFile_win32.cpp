/*
 * Opens a user's file for writing only if it is a file on a disk, judged by its handle's type. The
 * path is probed before the real open, and the handle that open returns is checked again.
 * Ownership then passes from handle to descriptor to stream.
 */
#include "platform/RegularFile.h"

#include "platform/RegularFileWin32.h"
#include "platform/SystemError.h"
#include "platform/WideText.h"

#include <fcntl.h>
#include <io.h>

namespace {
// What an open handle is, when it is no file on a disk.
std::string KindOfHandle(HANDLE h)
{
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: return {};
    case FILE_TYPE_PIPE: return "a pipe";
    case FILE_TYPE_CHAR: return "a device";
    default: return "something else";
    }
}
}

std::string DescribeNonRegularFile(const std::string& path)
{
    const std::wstring name = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // Attributes alone settle folders, which are answered here without opening a handle.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return link ? "a link to a folder" : "a folder";
    }
    // Device names (NUL, COM1) are found in every folder; only a handle tells them.
    // No access is asked for, so nothing is sent to a device.
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened gets no description, so a missing file passes and the real open
    // reports other failures.
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const std::string kind = KindOfHandle(h);
    CloseHandle(h);
    return kind;
}

HANDLE OpenRegularFileForWriting(const std::string& path, DWORD disposition, std::string& error)
{
    // This must come before the open, because CREATE_ALWAYS empties an existing file as it opens
    // it.
    if (const std::string what = DescribeNonRegularFile(path); !what.empty()) {
        error = NotRegularFileText(what);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The error code is read at once, before another system call can replace it.
        error = SystemErrorText(LastSystemError());
        return h;
    }
    if (const std::string what = KindOfHandle(h); !what.empty()) {
        error = NotRegularFileText(what);
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::FILE* OpenReplacedRegularFile(const std::string& path, std::string& error)
{
    const HANDLE h = OpenRegularFileForWriting(path, CREATE_ALWAYS, error);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // From here the descriptor owns the handle. In text mode each "\n" is written as "\r\n".
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        error = SystemErrorText(ERROR_INVALID_HANDLE);
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w");
    if (!file) {
        error = SystemErrorText(ERROR_INVALID_HANDLE);
        // Closing the descriptor closes the handle with it; a CloseHandle as well would close it
        // twice.
        _close(fd);
    }
    return file;
}
