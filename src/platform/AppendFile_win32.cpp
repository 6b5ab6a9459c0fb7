/*
 * Appends the line with a single WriteFile and flushes it before reporting success. The file is
 * opened or created, written, flushed and closed in that order, and the first of the opening,
 * writing and flushing steps to fail supplies the error text.
 */
#include "platform/AppendFile.h"

#include "platform/SystemError.h"
#include "platform/Win32Defs.h"

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the
    // file, as one, whoever else appends.
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(LastSystemError());
        return false;
    }
    DWORD written = 0;
    bool ok = true;
    if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        error = SystemErrorText(LastSystemError());
        ok = false;
    } else if (written != line.size()) {
        // The rest is not written in a second call, because another program's line could land
        // between the two pieces.
        error = "only " + std::to_string(written) + " of " + std::to_string(line.size()) + " bytes were written";
        ok = false;
    } else if (!FlushFileBuffers(h)) {
        error = SystemErrorText(LastSystemError());
        ok = false;
    }
    CloseHandle(h);
    return ok;
}
