#include "cli/CliPlatform.h"

#include "platform/RegularFile.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::string ImageTargetRefusal(const std::string& path)
{
    const std::string what = DescribeNonRegularFile(path);
    if (what.empty())
        return {};
    // A device is most often the user's wish for standard output (/dev/stdout).
    return path + " is " + what + (what.ends_with("a device") ? ": use - for standard output" : "");
}

TerminalKind TerminalKindOf(std::FILE* out)
{
    if (!::isatty(::fileno(out)))
        return TerminalKind::None;
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    // NO_COLOR counts when it is set to anything but the empty string.
    if ((term && std::strcmp(term, "dumb") == 0) || (noColor && *noColor))
        return TerminalKind::Plain;
    return TerminalKind::Ansi;
}
