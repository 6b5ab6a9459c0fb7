#include "firmware/FileAccess.h"

#include "firmware/CFileException.h"

#include <cerrno>
#include <sys/stat.h>

void OpenInputFile(const std::string& path, std::ifstream& in)
{
    if (IsSystemDeviceName(path))
        throw CFileException(CFileException::notAFile, 0, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw CFileException::FromErrno(errno, path);
    // A folder, a pipe or a device is no firmware, and a device such as
    // /dev/zero would be read for ever.
    if (!S_ISREG(st.st_mode))
        throw CFileException(CFileException::notAFile, 0, path);
    errno = 0;
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw CFileException::FromErrno(errno != 0 ? errno : EACCES, path);
}
