/*
 * Asks on the terminal itself and reads typed lines until ParseYesNo accepts one, a stop arrives
 * or the terminal fails. ReadLine waits in poll rather than in read, so stopFd can end the wait at
 * any moment. The descriptor is opened once, and each way out of the asking loop leads to the
 * single close.
 */
#include "cli/TerminalQuestion.h"

#include "platform/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
bool WriteAll(int fd, const std::string& text)
{
    return WriteAllToFd(fd, text.data(), text.size()) == 0;
}

enum class LineRead { Line, Closed, Stopped };

LineRead ReadLine(int tty, int stopFd, std::string& line)
{
    line.clear();
    for (;;) {
        pollfd fds[2] = {{tty, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LineRead::Closed;
        // Tested before the terminal, so a stop wins when both are readable.
        if (stopFd >= 0 && (fds[1].revents & POLLIN))
            return LineRead::Stopped;
        char c;
        // One byte per read, so whatever follows the line break stays with the terminal for its
        // next reader.
        const ssize_t got = ::read(tty, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return LineRead::Closed;
        if (c == '\n')
            return LineRead::Line;
        line += c;
    }
}
}

TerminalAnswer AskOnTerminal(const std::string& question, int stopFd)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return TerminalAnswer::NoTerminal;
    // Stays Closed when the prompt cannot be written, as when input ends.
    TerminalAnswer answer = TerminalAnswer::Closed;
    std::string prompt = question + " [y/n] ";
    for (std::string line;;) {
        if (!WriteAll(tty, prompt))
            break;
        const LineRead read = ReadLine(tty, stopFd, line);
        if (read == LineRead::Stopped) {
            WriteAll(tty, "\n");
            answer = TerminalAnswer::Stopped;
            break;
        }
        if (read == LineRead::Closed) {
            WriteAll(tty, "\n");
            break;
        }
        if (const std::optional<bool> yes = ParseYesNo(line)) {
            answer = *yes ? TerminalAnswer::Yes : TerminalAnswer::No;
            break;
        }
        prompt = "Please answer yes or no. " + question + " [y/n] ";
    }
    ::close(tty);
    return answer;
}
