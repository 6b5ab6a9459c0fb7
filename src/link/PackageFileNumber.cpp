#include "link/PackageFileNumber.h"

// The decimal number that the base name (folder and extension removed) ends with, in
// 32-bit arithmetic: only its low eight bits reach the drive.
std::uint32_t GetPackageFileNumber(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos)
        base.resize(dot);
    std::size_t first = base.size();
    while (first > 0 && base[first - 1] >= '0' && base[first - 1] <= '9')
        --first;
    std::uint32_t number = 0;
    for (std::size_t i = first; i < base.size(); ++i)
        number = number * 10u + static_cast<std::uint32_t>(base[i] - '0');
    return number;
}
