#include "app/PortChoice.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

std::string CanonicalPortName(const std::string& name)
{
    return name;
}

bool IsDevicePathName(const std::string& name)
{
    return name.find('/') != std::string::npos;
}

std::string PortDeviceIdentity(const std::string& device)
{
    // A network port is no file: its text is all there is.
    if (device.find("://") != std::string::npos)
        return "net " + device;
    struct stat info{};
    if (::stat(device.c_str(), &info) == 0) {
        // A device node is the device it opens, wherever the node lies.
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
            return "device " + std::to_string(::major(info.st_rdev)) + ":" + std::to_string(::minor(info.st_rdev));
        return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(device, ec);
    return "path " + (ec ? device : absolute.lexically_normal().string());
}
