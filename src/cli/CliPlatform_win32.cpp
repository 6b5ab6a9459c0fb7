/*
 * Puts an image on disk or standard output and fits arguments and console to UTF-8, through Win32
 * and C runtime calls. Both writers work through the image in bounded chunks and answer with an
 * empty string or an error text. A file image goes to a temporary file beside the target and takes
 * its name only once written and closed, so an earlier failure leaves the target as it was.
 */
#include "cli/CliPlatform.h"

#include "platform/SystemError.h"
#include "platform/WideText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

std::string WriteImageFile(const std::string& path, const std::vector<BYTE>& image)
{
    // A device name (NUL, COM1) or a folder would take the image's place, or refuse it late.
    if (std::string refusal = ImageTargetRefusal(path); !refusal.empty())
        return refusal;
    // The name is the process's and a counter's; CREATE_NEW refuses one that exists.
    static std::atomic<unsigned> counter{0};
    const std::wstring target = WideFromUtf8(path);
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
        // Share mode 0 keeps others from opening the half-written file. For out.bin, process 4321
        // and counter 0 the name is out.bin.4321-0.tmp.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return SystemErrorText(static_cast<int>(GetLastError()));
    }
    if (h == INVALID_HANDLE_VALUE)
        return SystemErrorText(ERROR_FILE_EXISTS);
    DWORD err = 0;
    std::size_t done = 0;
    while (err == 0 && done < image.size()) {
        DWORD n = 0;
        // Capped at 1 MiB before the cast, as a size_t may not fit a DWORD: 2,500,000 bytes go as
        // 1,048,576, 1,048,576 and 402,848.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(image.size() - done, 1 << 20));
        if (!WriteFile(h, image.data() + done, chunk, &n, nullptr))
            err = GetLastError();
        else if (n == 0)
            err = ERROR_WRITE_FAULT;
        else
            done += n;
    }
    // Closed before the move, since a handle that shares nothing would block the rename. The first
    // error is the one reported.
    if (!CloseHandle(h) && err == 0)
        err = GetLastError();
    if (err == 0 && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        err = GetLastError();
    if (err != 0) {
        DeleteFileW(temp.c_str());
        return SystemErrorText(static_cast<int>(err));
    }
    return {};
}

std::string WriteImageToStandardOutput(const std::vector<BYTE>& image)
{
    const int fd = _fileno(stdout);
    if (_isatty(fd))
        return "it is a terminal: redirect it to a file or a pipe";
    // Text mode would turn every LF byte of the image into CR LF.
    std::fflush(stdout);
    if (_setmode(fd, _O_BINARY) == -1)
        return SystemErrorText(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < image.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(image.size() - done, 1 << 20));
        const int n = _write(fd, image.data() + done, chunk);
        // A short write just goes round again; a write of 0 sets no errno, hence EIO.
        if (n <= 0)
            return std::strerror(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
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
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
    if (GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Right >= info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8FromWide(wide[i], wcslen(wide[i])));
    // The array and its strings are one block, so it is freed after the last conversion.
    LocalFree(wide);
    return arguments;
}

namespace {
// 0 means there is nothing to give back. It is a global because an atexit handler takes no
// argument.
UINT g_consoleOutputCodePage = 0;

// The console is the user's after the program: its code page is given back.
void RestoreConsoleCodePage()
{
    if (g_consoleOutputCodePage != 0)
        SetConsoleOutputCP(g_consoleOutputCodePage);
}
}

void UseUtf8Console()
{
    g_consoleOutputCodePage = GetConsoleOutputCP();
    if (g_consoleOutputCodePage != 0 && g_consoleOutputCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(RestoreConsoleCodePage);
}
