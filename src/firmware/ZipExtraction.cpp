#include "firmware/ZipExtraction.h"

#include "platform/StopRequest.h"

#include <unzip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr uLong kFlagEncrypted = 0x0001;
constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = Z_DEFLATED;
constexpr std::size_t kCopyBufferSize = 1 << 20;
constexpr std::size_t kMaxMemberPath = 4096;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

struct ArchiveCloser
{
    void operator()(void* zf) const { unzClose(zf); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Member
{
    std::string relative;       // confined name below the folder
    bool bFolder = false;
    ZPOS64_T nSize = 0;
};

// An archive of no members is its end record alone, which minizip's search for
// that record misses when it starts the file.
bool IsEmptyArchive(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
    if (!in)
        return false;
    unsigned char record[22];
    if (std::fread(record, 1, sizeof record, in.get()) != sizeof record)
        return false;
    const auto word = [&](int at) { return record[at] | (record[at + 1] << 8); };
    if (record[0] != 'P' || record[1] != 'K' || record[2] != 5 || record[3] != 6 || word(8) != 0 || word(10) != 0)
        return false;
    const long nComment = word(20);
    return std::fseek(in.get(), 0, SEEK_END) == 0 && std::ftell(in.get()) == 22 + nComment;
}

// The current member's stored name; false when the directory entry is unreadable.
bool ReadMemberInfo(unzFile zf, unz_file_info64& info, std::string& name)
{
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name.assign(info.size_filename, '\0');
    if (info.size_filename == 0)
        return true;
    if (unzGetCurrentFileInfo64(zf, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return false;
    // A NUL inside the stored name ends it, as it would for the file system.
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    return true;
}

// Reads the whole central directory first, so that a package over the bounds, or
// holding a member that cannot be extracted, is refused before anything is written.
bool ScanMembers(unzFile zf, std::vector<Member>& members)
{
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zf, &global) != UNZ_OK)
        return false;
    if (global.number_entry == 0)
        return true;  // minizip cannot go to the first of no members
    std::uint64_t nTotal = 0;
    int err = unzGoToFirstFile(zf);
    while (err == UNZ_OK) {
        if (members.size() >= kMaxPackageMembers)
            return false;
        unz_file_info64 info{};
        std::string stored;
        if (!ReadMemberInfo(zf, info, stored))
            return false;
        if (info.flag & kFlagEncrypted)
            return false;  // no password is ever given
        Member m;
        m.bFolder = !stored.empty() && IsSeparator(stored.back());
        m.relative = ConfineMemberName(stored);
        if (m.relative.size() > kMaxMemberPath)
            return false;  // no file system takes it, and 10,000 of them would fill memory
        if (!m.bFolder) {
            if (m.relative.empty())
                return false;
            if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated)
                return false;
            m.nSize = info.uncompressed_size;
            if (m.nSize > kMaxPackageBytes || nTotal + m.nSize > kMaxPackageBytes)
                return false;
            nTotal += m.nSize;
        }
        members.push_back(std::move(m));
        err = unzGoToNextFile(zf);
    }
    return err == UNZ_END_OF_LIST_OF_FILE;
}

// minizip stops inflating at the member's recorded size and checks the CRC-32 on
// close only when all of it was read, so the length is checked here as well.
bool ExtractCurrentMember(unzFile zf, const Member& m, const fs::path& target, std::vector<char>& buffer)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(target.c_str(), "wb"));
    if (!out)
        return false;
    if (unzOpenCurrentFile(zf) != UNZ_OK)
        return false;
    ZPOS64_T nWritten = 0;
    bool bOk = true;
    for (;;) {
        const int n = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            bOk = false;
            break;
        }
        if (n == 0)
            break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
            bOk = false;
            break;
        }
        nWritten += static_cast<ZPOS64_T>(n);
    }
    if (unzCloseCurrentFile(zf) != UNZ_OK)
        bOk = false;
    if (nWritten != m.nSize)
        bOk = false;
    if (std::fclose(out.release()) != 0)
        bOk = false;
    return bOk;
}
}

std::string ConfineMemberName(std::string_view storedName)
{
    std::string_view rest = storedName;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
        rest.remove_prefix(2);

    std::string confined;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i]))
            ++i;
        std::size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j]))
            ++j;
        const std::string_view step = rest.substr(i, j - i);
        if (!step.empty() && step != "." && step != "..") {
            if (!confined.empty())
                confined += '/';
            confined += step;
        }
        i = j;
    }
    return confined;
}

BOOL UnzipToFolder(const std::string& archivePath, const std::string& folder)
{
    // A named pipe would block the open for ever, a device be read without end.
    std::error_code ec;
    if (!fs::is_regular_file(archivePath, ec))
        return FALSE;
    ArchiveHandle zf(unzOpen64(archivePath.c_str()));
    if (!zf)
        return IsEmptyArchive(archivePath) ? TRUE : FALSE;

    std::vector<Member> members;
    if (!ScanMembers(zf.get(), members))
        return FALSE;

    const fs::path base(folder);
    std::vector<char> buffer(kCopyBufferSize);
    if (members.empty())
        return TRUE;
    std::size_t index = 0;
    int err = unzGoToFirstFile(zf.get());
    for (; err == UNZ_OK && index < members.size(); ++index) {
        // The caller removes what was unpacked so far.
        if (IsStopRequested())
            return FALSE;
        const Member& m = members[index];
        const fs::path target = m.relative.empty() ? base : base / m.relative;
        if (m.bFolder) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (!fs::is_directory(target, ec))
                return FALSE;
        } else if (!ExtractCurrentMember(zf.get(), m, target, buffer)) {
            return FALSE;
        }
        err = unzGoToNextFile(zf.get());
    }
    return index == members.size() && (err == UNZ_OK || err == UNZ_END_OF_LIST_OF_FILE) ? TRUE : FALSE;
}
