// brisel-cli open: the Open command for a model, its image or transfer list written
// out on request.

#include "app/COpenCommand.h"
#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "cli/DiagnosisOptions.h"
#include "cli/StopSignals.h"
#include "platform/StopRequest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct OpenOptions
{
    std::string model;
    std::string file;
    std::string image;
    bool bListFiles = false;
};

// Written to a new file of a unique name beside the target and renamed over it: a
// failed write leaves no half image, and a link planted under any name in the
// folder is never written through. Empty, or why it failed.
std::string WriteImage(const std::string& path, const std::vector<BYTE>& image)
{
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
    std::size_t done = 0;
    while (err == 0 && done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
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
}

CliRun AddOpenCommand(CLI::App& sub)
{
    auto options = std::make_shared<OpenOptions>();
    AddModelAndFileOptions(sub, options->model, options->file);
    sub.add_option("--image", options->image, "Write the firmware image to this file");
    sub.add_flag("--list-files", options->bListFiles, "Print the package transfer list, one path a line");

    return [options](CCliDesktop&) {
        const CWorkspaceScope workspace;
        const OpenResult opened = COpenCommand(FindEquipmentRowNoCase(options->model), options->file).Run();
        // Nothing is written for a command the user ended.
        if (IsStopRequested())
            return ReportStop("Interrupted.");
        std::string failure;
        if (opened.IsLoaded() && !options->image.empty()) {
            if (const std::string why = WriteImage(options->image, opened.image); !why.empty())
                failure = "Cannot write the image to " + options->image + ": " + why;
        }
        if (const std::string loaded = opened.LoadedText(); !loaded.empty() && !IsCliQuiet())
            CliPrintf(stderr, "%s\n", loaded.c_str());
        if (options->bListFiles)
            for (const std::string& path : opened.packageFiles)
                CliPrintf(stdout, "%s\n", path.c_str());
        CliPrintf(stdout, "%s\n", failure.empty() ? opened.StatusLine().c_str() : failure.c_str());
        return opened.IsLoaded() && failure.empty() ? kExitSuccess : kExitFailure;
    };
}
