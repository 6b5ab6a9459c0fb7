#include "firmware/FileAccess.h"

#include "firmware/CFileException.h"
#include "platform/Win32Defs.h"

#include <cerrno>
#include <sys/stat.h>

namespace {
// A device name (NUL, CON, COM1, ...) is found by the system in every folder but is
// no file; the C library's stat does not find it at all.
bool IsDevice(const std::string& path)
{
    const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}
}

void OpenInputFile(const std::string& path, std::ifstream& in)
{
    if (IsDevice(path))
        throw CFileException(CFileException::notAFile, 0, path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw CFileException::FromErrno(errno, path);
    // A folder is no firmware.
    if (!S_ISREG(st.st_mode))
        throw CFileException(CFileException::notAFile, 0, path);
    errno = 0;
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        throw CFileException::FromErrno(errno != 0 ? errno : EACCES, path);
}
