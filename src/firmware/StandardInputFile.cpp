/*
 * Copies standard input into a locked folder of its own below the cache folder, so that later code
 * can open it by path. TakeFirmwareFromStandardInput prepares the stream, has the one static copy
 * object fill the file, and swaps the path in only on success. ShownFirmwarePath maps that path
 * back to the name the user typed.
 */
#include "firmware/StandardInputFile.h"

#include "firmware/StandardInputStream.h"
#include "firmware/WorkspaceLock.h"
#include "platform/IDesktop.h"
#include "platform/PathText.h"
#include "platform/ProgramFolders.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {
// Above any firmware file a model takes (a package is at most 512 MiB unpacked),
// so that an endless stream cannot fill the disk.
constexpr std::uint64_t kMaxStandardInput = 1ull << 30;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The copy's folder, named and locked as a workspace is, so that a copy left by an
// instance that died is swept with the workspaces.
class CStandardInputCopy
{
public:
    ~CStandardInputCopy() { Remove(); }

    const std::string& GetPath() const { return m_strPath; }

    // Empty, or why the copy cannot be made.
    std::string Make()
    {
        Remove();
        const std::string base = GetCacheFolder();
        std::string folder;
        if (!CreateFolders(base) || !m_lock.CreateFolder(base, "TEMP-", folder))
            return "no folder for it could be made in " + base;
        // Set before copying, so that Remove finds the folder when Copy fails. m_strPath follows
        // only after success: a non-empty path means a complete copy.
        m_strFolder = folder;
        const std::string path = folder + "/stdin";
        if (std::string why = Copy(path); !why.empty()) {
            Remove();
            return why;
        }
        m_strPath = path;
        return {};
    }

private:
    // Each early return closes the file through out before Make deletes the folder; Windows would
    // refuse to delete a file still open.
    static std::string Copy(const std::string& path)
    {
        std::unique_ptr<std::FILE, FileCloser> out(OpenFileUtf8(path, "wb"));
        if (!out)
            return SystemErrorText(errno);
        std::vector<char> buffer(1 << 16);
        std::uint64_t total = 0;
        for (;;) {
            const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
            if (n == 0)
                break;
            // Checked before writing, so the file never exceeds the limit; exactly 2^30 bytes
            // still pass.
            total += n;
            if (total > kMaxStandardInput)
                return "it holds more than 1 GiB, more than any firmware file";
            if (std::fwrite(buffer.data(), 1, n, out.get()) != n)
                return SystemErrorText(errno);
        }
        if (std::ferror(stdin))
            return SystemErrorText(errno);
        // release hands the file over, so it is not closed twice. Closing writes out the last
        // buffered bytes, and its failure means an incomplete copy.
        if (std::fclose(out.release()) != 0)
            return SystemErrorText(errno);
        return {};
    }

    // The lock is released last, since a free lock marks the folder as abandoned.
    void Remove()
    {
        std::error_code ec;
        if (!m_strFolder.empty())
            std::filesystem::remove_all(PathFromUtf8(m_strFolder), ec);
        m_strFolder.clear();
        m_strPath.clear();
        m_lock.Release();
    }

    std::string m_strFolder;
    std::string m_strPath;
    CWorkspaceLock m_lock;
};

CStandardInputCopy& ThisInstancesCopy()
{
    static CStandardInputCopy copy;
    return copy;
}
}

bool TakeFirmwareFromStandardInput(std::string& file)
{
    if (file != kStandardInputName)
        return true;
    // An empty text means success; the copy is tried only when the preparation succeeded.
    std::string why = PrepareStandardInput();
    if (why.empty())
        why = ThisInstancesCopy().Make();
    if (!why.empty()) {
        Desktop().MessageBox("Cannot read the firmware from standard input: " + why, "", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    file = ThisInstancesCopy().GetPath();
    return true;
}

std::string ShownFirmwarePath(const std::string& path)
{
    const std::string& copy = ThisInstancesCopy().GetPath();
    // Without the test for empty, an empty path would match the missing copy and be shown as "-".
    return !copy.empty() && path == copy ? kStandardInputName : path;
}
