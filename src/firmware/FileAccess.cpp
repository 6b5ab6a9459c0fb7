#include "firmware/FileAccess.h"

#include "firmware/CFileException.h"
#include "platform/PathText.h"

#include <cerrno>

void OpenInputFile(const std::string& path, std::ifstream& in)
{
    if (IsSystemDeviceName(path))
        throw CFileException(CFileException::notAFile, 0, path);
    PathStatus st;
    if (const int error = StatUtf8(path, st); error != 0)
        throw CFileException::FromErrno(error, path);
    // A folder, a pipe or a device is no firmware, and a device such as
    // /dev/zero would be read for ever.
    if (!st.bRegular)
        throw CFileException(CFileException::notAFile, 0, path);
    errno = 0;
    in.open(PathFromUtf8(path), std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw CFileException::FromErrno(errno != 0 ? errno : EACCES, path);
}
