// TransferFile / WriteFileData: one file of a firmware package into the drive,
// announced under the number its name ends with.

#include "link/CModbusLink.h"

#include "link/PackageTransfer.h"

#include "platform/CTransferDlg.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sys/stat.h>

namespace {
constexpr BYTE kFunctionDataBlock = 0x42;
constexpr BYTE kPackageTarget = 11;
constexpr int kFileBlockLength = 58;
constexpr int kBlockAttempts = 5;
constexpr unsigned kPrepareTimeout = 10000;
constexpr unsigned kBlockTimeout = 1000;
}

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

BOOL CModbusLink::TransferFile(const std::string& path, CTransferDlg& window)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return FALSE;
    // The block loop counts in int; a bigger file is not a package member.
    if (info.st_size > INT_MAX)
        return FALSE;
    const int length = static_cast<int>(info.st_size);
    const DWORD address = GetPackageFileNumber(path) << 24;

    std::ifstream file(path, std::ios::binary);
    if (!file)
        return FALSE;
    // A file that shrank since its size was taken leaves zeros at its end.
    std::vector<BYTE> buffer(static_cast<std::size_t>(length), 0);
    file.read(reinterpret_cast<char*>(buffer.data()), length);
    file.close();

    SetTimeout(kPrepareTimeout);
    BYTE status = 0;
    if (!PreparePage(TRUE, kPackageTarget, address, static_cast<DWORD>(length), status)) {
        SendRunMode();
        return FALSE;
    }
    SetTimeout(kBlockTimeout);
    const BOOL written = WriteFileData(kFunctionDataBlock, buffer.data(), length, window);
    buffer.clear();
    buffer.shrink_to_fit();
    if (!written) {
        SendRunMode();
        return FALSE;
    }
    return SendRunMode();
}

BOOL CModbusLink::WriteFileData(BYTE function, const BYTE* data, int length, CTransferDlg& window)
{
    return WriteBlocks(function, data, length, kFileBlockLength, kBlockAttempts,
                       [&](int, int n) { window.AddBytes(n); });
}
