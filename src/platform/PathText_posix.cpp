/*
 * Hands UTF-8 paths to the system byte for byte, as POSIX file calls take them, so no conversion
 * can fail.
 */
#include "platform/PathText.h"

#include <cerrno>
#include <sys/stat.h>

std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(text);
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    return path.string();
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

int StatUtf8(const std::string& path, PathStatus& status)
{
    struct stat st {};
    // On failure status keeps what the caller had in it.
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    status.bRegular = S_ISREG(st.st_mode);
    status.nSize = static_cast<std::uint64_t>(st.st_size);
    return 0;
}
