#include "platform/AppendFile.h"

#include "platform/RegularFile.h"
#include "platform/RegularFileWin32.h"
#include "platform/SystemError.h"
#include "platform/Win32Defs.h"

namespace {
// The lock of the writers of these programs: one byte far past any record's end.
// Windows locks are mandatory, so a lock on the data would stop its readers.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED At(DWORD low, DWORD high)
{
    OVERLAPPED at{};
    at.Offset = low;
    at.OffsetHigh = high;
    return at;
}

bool EndsInsideALine(HANDLE h, LONGLONG size)
{
    if (size <= 0)
        return false;
    OVERLAPPED at = At(static_cast<DWORD>(size - 1), static_cast<DWORD>((size - 1) >> 32));
    char last = '\n';
    DWORD n = 0;
    return ReadFile(h, &last, 1, &n, &at) && n == 1 && last != '\n';
}

bool WriteLocked(HANDLE h, const std::string& line, std::string& error)
{
    LARGE_INTEGER before{};
    if (!GetFileSizeEx(h, &before)) {
        error = SystemErrorText(LastSystemError());
        return false;
    }
    const std::string text = EndsInsideALine(h, before.QuadPart) ? "\n" + line : line;
    // Offset 0xFFFFFFFF:0xFFFFFFFF writes at the end of the file, as one.
    OVERLAPPED end = At(0xFFFFFFFF, 0xFFFFFFFF);
    DWORD written = 0;
    const bool wrote = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, &end);
    if (wrote && written == text.size())
        return true;
    const int writeError = wrote ? 0 : LastSystemError();
    FILE_END_OF_FILE_INFO back{};
    back.EndOfFile = before;
    const bool undone =
        written == 0 || SetFileInformationByHandle(h, FileEndOfFileInfo, &back, sizeof back);
    error = !wrote ? SystemErrorText(writeError)
                   : "only " + std::to_string(written) + " of " + std::to_string(text.size()) + " bytes were written";
    if (written > 0)
        error += undone ? " (taken back)" : " (the cut line stays; the next line starts after it)";
    return false;
}
}

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error)
{
    const HANDLE h = OpenRegularFileForWriting(path, OPEN_ALWAYS, error);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED lock = At(kLockOffsetLow, kLockOffsetHigh);
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock);
    bool ok = WriteLocked(h, line, error);
    if (ok && !FlushFileBuffers(h)) {
        error = SystemErrorText(LastSystemError());
        ok = false;
    }
    if (locked) {
        OVERLAPPED unlock = At(kLockOffsetLow, kLockOffsetHigh);
        UnlockFileEx(h, 0, 1, 0, &unlock);
    }
    CloseHandle(h);
    return ok;
}

std::string CheckAppendTarget(const std::string& path)
{
    std::string error;
    const HANDLE h = OpenRegularFileForWriting(path, OPEN_ALWAYS, error);
    if (h == INVALID_HANDLE_VALUE)
        return error;
    CloseHandle(h);
    return {};
}
