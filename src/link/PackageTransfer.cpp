// TransferFile / WriteFileData: one file of a firmware package into the drive,
// announced under the number its name ends with.

#include "link/CModbusLink.h"

#include "link/PackageFileNumber.h"

#include "platform/CTransferDlg.h"
#include "platform/PathText.h"

#include <climits>
#include <fstream>

namespace {
constexpr BYTE kFunctionDataBlock = 0x42;
constexpr BYTE kPackageTarget = 11;
constexpr int kFileBlockLength = 58;
constexpr int kBlockAttempts = 5;
constexpr unsigned kPrepareTimeout = 10000;
constexpr unsigned kBlockTimeout = 1000;
}

BOOL CModbusLink::TransferFile(const std::string& path, CTransferDlg& window)
{
    PathStatus info;
    if (StatUtf8(path, info) != 0 || !info.bRegular)
        return FALSE;
    // The block loop counts in int; a bigger file is not a package member.
    if (info.nSize > INT_MAX)
        return FALSE;
    const int length = static_cast<int>(info.nSize);
    const DWORD address = GetPackageFileNumber(path) << 24;

    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    if (!file)
        return FALSE;
    // A file that delivers less than its size (it shrank since, or it is a kernel
    // file whose size is only nominal) would reach the drive padded with zeros.
    std::vector<BYTE> buffer(static_cast<std::size_t>(length), 0);
    file.read(reinterpret_cast<char*>(buffer.data()), length);
    if (file.gcount() != length)
        return FALSE;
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
