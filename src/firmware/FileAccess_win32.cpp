#include "firmware/FileAccess.h"

#include "platform/WideText.h"
#include "platform/Win32Defs.h"

// A device name is found by the system in every folder but is no file; the C
// library's stat does not find it at all.
bool IsSystemDeviceName(const std::string& path)
{
    const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool device = GetFileType(h) != FILE_TYPE_DISK;
    CloseHandle(h);
    return device;
}
