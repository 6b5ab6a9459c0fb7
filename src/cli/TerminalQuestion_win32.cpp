#include "cli/TerminalQuestion.h"

#include "platform/StopRequest.h"
#include "platform/Win32Defs.h"

// The console itself (CONIN$, CONOUT$), whatever stdin and stdout are redirected to.
// A Ctrl-C ends the console's line read, so the stop is seen once the read returns;
// stopFd has no Windows meaning.
namespace {
bool WriteAll(HANDLE out, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

enum class LineRead { Line, Closed, Stopped };

LineRead ReadLine(HANDLE in, std::string& line)
{
    line.clear();
    for (;;) {
        char c;
        DWORD got = 0;
        const BOOL ok = ReadFile(in, &c, 1, &got, nullptr);
        // The console ends the read on Ctrl-C before its handler thread has run.
        if (!ok || got == 0)
            Sleep(100);
        if (IsStopRequested())
            return LineRead::Stopped;
        if (!ok || got == 0)
            return LineRead::Closed;
        if (c == '\n')
            return LineRead::Line;
        line += c;
    }
}

HANDLE OpenConsole(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}
}

TerminalAnswer AskOnTerminal(const std::string& question, int)
{
    const HANDLE in = OpenConsole("CONIN$");
    if (in == INVALID_HANDLE_VALUE)
        return TerminalAnswer::NoTerminal;
    const HANDLE out = OpenConsole("CONOUT$");
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return TerminalAnswer::NoTerminal;
    }
    TerminalAnswer answer = TerminalAnswer::Closed;
    std::string prompt = question + " [y/n] ";
    for (std::string line;;) {
        if (!WriteAll(out, prompt))
            break;
        const LineRead read = ReadLine(in, line);
        if (read == LineRead::Stopped) {
            WriteAll(out, "\r\n");
            answer = TerminalAnswer::Stopped;
            break;
        }
        if (read == LineRead::Closed) {
            WriteAll(out, "\r\n");
            break;
        }
        // The console's line ends are CR LF; ParseYesNo takes the CR as a blank.
        if (const std::optional<bool> yes = ParseYesNo(line)) {
            answer = *yes ? TerminalAnswer::Yes : TerminalAnswer::No;
            break;
        }
        prompt = "Please answer yes or no. " + question + " [y/n] ";
    }
    CloseHandle(out);
    CloseHandle(in);
    return answer;
}
