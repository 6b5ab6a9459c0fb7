/*
 * Turns a failed open of a serial device into text for the user and lists the serial device names
 * found under /dev. The failure text starts from strerror and gains advice picked by the errno
 * value; a permission error also looks at the device file again to name its group. The listing
 * only reads directory names and opens no device, so a listed name may still refuse an open.
 * Nothing is kept between calls.
 */
#include "serial/PortDiagnosis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>

namespace {
constexpr const char* kSerialGroup = "dialout";

// Names in folder that begin with prefix, sorted; "ttyS10" after "ttyS9".
std::vector<std::string> NamesWithPrefix(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Numbered names by number: "ttyS10" after "ttyS9".
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (!prefix.empty() && a.size() != b.size())
            return a.size() < b.size();
        return a < b;
    });
    return names;
}
}

std::string GetSerialDeviceGroup(const std::string& device)
{
    // A failed stat and a gid without a group entry both fall through to kSerialGroup, so the
    // advice can name a group in either case.
    struct stat st{};
    if (::stat(device.c_str(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid))
            return g->gr_name;
    return kSerialGroup;
}

std::string DescribeSerialOpenFailure(const std::string& device, int error)
{
    if (error == ENOTTY)
        return "not a serial device";
    std::string text = std::strerror(error);
    if (error == EACCES || error == EPERM) {
        const std::string group = GetSerialDeviceGroup(device);
        text += "; add your user to the group \"" + group + "\" (sudo usermod -aG " + group +
                " $USER) and log in again";
    } else if (error == EBUSY) {
        text += "; another program holds the port";
    }
    return text;
}

std::vector<std::string> ListSerialDevices(const std::string& root)
{
    std::vector<std::string> devices;
    const std::string dev = root + "/dev";
    // root only steers where names are read: with root "/tmp/t", the entry /tmp/t/dev/ttyS0 is
    // returned as "/dev/ttyS0".
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
        for (const std::string& name : NamesWithPrefix(dev, prefix))
            devices.push_back("/dev/" + name);
    for (const std::string& name : NamesWithPrefix(dev + "/serial/by-id", ""))
        devices.push_back("/dev/serial/by-id/" + name);
    return devices;
}
