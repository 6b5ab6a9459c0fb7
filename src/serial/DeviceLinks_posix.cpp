/*
 * Follows symbolic links one readlink at a time, and takes the last path component of the result
 * as the node's name.
 */
#include "serial/DeviceLinks.h"

#include <climits>
#include <unistd.h>

std::string ResolveDeviceLink(std::string path)
{
    for (int step = 0; step < 8; ++step) {
        if (path.rfind("/dev/", 0) == 0 && path.find('/', 5) == std::string::npos)
            break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        target[n] = '\0';
        // A relative target counts from the link's own folder; its dots stay in the path, so
        // /dev/serial/by-id/../../ttyUSB0 ends the loop only when readlink fails on it.
        path = target[0] == '/' ? std::string(target) : path.substr(0, path.find_last_of('/') + 1) + target;
    }
    return path;
}

std::string DeviceNodeName(const std::string& path)
{
    const std::string node = ResolveDeviceLink(path);
    return node.substr(node.find_last_of('/') + 1);
}
