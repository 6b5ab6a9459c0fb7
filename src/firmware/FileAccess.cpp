#include "firmware/FileAccess.h"

#include "firmware/CFileException.h"

#include <cerrno>
#include <sys/stat.h>

void OpenInputFile(const std::string& path, std::ifstream& in)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw CFileException::FromErrno(errno, path);
    if (S_ISDIR(st.st_mode))
        throw CFileException::FromErrno(EISDIR, path);
    errno = 0;
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw CFileException::FromErrno(errno != 0 ? errno : EACCES, path);
}
