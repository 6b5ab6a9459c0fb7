#include "cli/CliPlatform.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fcntl.h>
#include <io.h>

std::string WriteImageFile(const std::string& path, const std::vector<BYTE>& image)
{
    // The name is the process's and a counter's; CREATE_NEW refuses one that exists.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return SystemErrorText(static_cast<int>(GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE)
        return SystemErrorText(ERROR_FILE_EXISTS);
    DWORD err = 0;
    std::size_t done = 0;
    while (err == 0 && done < image.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(image.size() - done, 1 << 20));
        if (!WriteFile(h, image.data() + done, chunk, &n, nullptr))
            err = GetLastError();
        else if (n == 0)
            err = ERROR_WRITE_FAULT;
        else
            done += n;
    }
    if (!CloseHandle(h) && err == 0)
        err = GetLastError();
    if (err == 0 && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        err = GetLastError();
    if (err != 0) {
        DeleteFileA(temp.c_str());
        return SystemErrorText(static_cast<int>(err));
    }
    return {};
}

int OpenNullOutput()
{
    return ::_open("NUL", _O_WRONLY | _O_NOINHERIT);
}

std::size_t TerminalColumns(std::FILE* out)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Right >= info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}
