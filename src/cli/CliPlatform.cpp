#include "cli/CliPlatform.h"

#include "platform/RegularFile.h"

std::string ImageTargetRefusal(const std::string& path)
{
    const std::string what = DescribeNonRegularFile(path);
    if (what.empty())
        return {};
    // A device is most often the user's wish for standard output (/dev/stdout).
    return path + " is " + what + (what.ends_with("a device") ? ": use - for standard output" : "");
}
