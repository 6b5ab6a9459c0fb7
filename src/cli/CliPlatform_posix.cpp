#include "cli/CliPlatform.h"

#include "platform/WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// mkstemp's new file: a link planted under any name in the folder is never written
// through.
std::string WriteImageFile(const std::string& path, const std::vector<BYTE>& image)
{
    // The rename would put the image in place of a device or FIFO of that name, or
    // of a link to one (/dev/stdout, say, for someone with the right to its folder).
    if (std::string refusal = ImageTargetRefusal(path); !refusal.empty())
        return refusal;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return std::strerror(errno);
    // A new image gets the mode fopen would give it, a replaced one keeps its own.
    mode_t mode;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (err == 0)
        err = WriteAllToFd(fd, image.data(), image.size());
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::strerror(err);
    }
    return {};
}

std::string WriteImageToStandardOutput(const std::vector<BYTE>& image)
{
    if (::isatty(STDOUT_FILENO))
        return "it is a terminal: redirect it to a file or a pipe";
    const int err = WriteAllToFd(STDOUT_FILENO, image.data(), image.size());
    return err == 0 ? std::string() : std::strerror(err);
}

int OpenNullOutput()
{
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

std::size_t TerminalColumns(std::FILE* out)
{
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}
