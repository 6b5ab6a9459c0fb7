#include "firmware/ZipExtraction.h"

#include "firmware/WindowsCase.h"
#include "platform/PathText.h"
#include "platform/StopRequest.h"

#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr uLong kFlagEncrypted = 0x0001;
constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = Z_DEFLATED;
constexpr std::size_t kCopyBufferSize = 1 << 20;
constexpr std::size_t kMaxMemberPath = 4096;
constexpr ZPOS64_T kZip64Marker = 0xFFFFFFFF;
constexpr unsigned kZip64ExtraId = 0x0001;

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

// minizip's own file functions, but the archive opened by its UTF-8 name.
voidpf ZCALLBACK OpenArchiveFile(voidpf, const void* filename, int mode)
{
    const char* fopenMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        fopenMode = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        fopenMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        fopenMode = "wb";
    return filename && fopenMode ? OpenFileUtf8(static_cast<const char*>(filename), fopenMode) : nullptr;
}

unzFile OpenArchive(const std::string& path)
{
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenArchiveFile;
    return unzOpen2_64(path.c_str(), &functions);
}

struct Member
{
    std::string relative;       // confined name below the folder
    bool bFolder = false;
    ZPOS64_T nSize = 0;
    uLong nCrc = 0;
    bool bCheckCrc = false;     // minizip does not check it (see ReadZip64Sizes)
};

// An archive of no members is its end record alone, which minizip's search for
// that record misses when it starts the file.
bool IsEmptyArchive(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> in(OpenFileUtf8(path, "rb"));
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

// The current member's directory entry: its stored name and its extra field.
bool ReadMemberInfo(unzFile zf, unz_file_info64& info, std::string& name, std::string& extra)
{
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name.assign(info.size_filename, '\0');
    extra.assign(info.size_file_extra, '\0');
    if (name.empty() && extra.empty())
        return true;
    return unzGetCurrentFileInfo64(zf, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                                   static_cast<uLong>(extra.size()), nullptr, 0) == UNZ_OK;
}

std::uint64_t ReadLittleEndian(std::string_view bytes, std::size_t at, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// minizip 1.1 compares the 32-bit size fields with (unsigned long)-1 before it
// reads their Zip64 values, which never matches where a long has 64 bits: a
// Zip64 member (`zip -fz`, streaming writers) keeps 0xFFFFFFFF as its size. The
// values are taken from the extra field here, in its order: uncompressed size,
// then compressed size, each present only when its 32-bit field holds the marker.
// A value that is missing leaves the marker, which the size bound refuses.
void ReadZip64Sizes(std::string_view extra, unz_file_info64& info)
{
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto id = ReadLittleEndian(extra, at, 2);
        const auto size = static_cast<std::size_t>(ReadLittleEndian(extra, at + 2, 2));
        const std::size_t end = at + 4 + size;
        if (end > extra.size())
            return;
        if (id == kZip64ExtraId) {
            std::size_t field = at + 4;
            for (ZPOS64_T* value : {&info.uncompressed_size, &info.compressed_size}) {
                if (*value != kZip64Marker)
                    continue;
                if (field + 8 > end)
                    return;
                *value = ReadLittleEndian(extra, field, 8);
                field += 8;
            }
            return;
        }
        at = end;
    }
}

// Windows, where packages are made, allows no control character in a file
// name; such a name here could only be meant to forge lines of a listing.
bool HoldsControlCharacter(std::string_view name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

std::size_t Depth(std::string_view relative)
{
    return relative.empty() ? 0 : static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

// Every folder a member needs, the member itself when it is one, is counted
// once; from the deepest up, as the rest is known as soon as one is.
void CountFolders(const Member& m, std::unordered_set<std::string>& folders)
{
    std::string_view path = m.relative;
    if (!m.bFolder) {
        const std::size_t slash = path.rfind('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    while (!path.empty() && folders.emplace(path).second) {
        const std::size_t slash = path.rfind('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A step of a path that Windows does not take as the name written: it drops trailing
// dots and spaces, a device name (with any extension, spaces before it) opens the
// device, a colon names a stream of another file ("a.bin::$DATA" is a.bin itself),
// and the other characters it keeps out of names fail there.
bool IsNoWindowsName(std::string_view step)
{
    if (step.back() == '.' || step.back() == ' ' || step.find_first_of("<>:\"|?*") != std::string_view::npos)
        return true;
    std::string_view base = step.substr(0, step.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    const std::string upper = UpperAscii(base);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == device)
            return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view number = std::string_view(upper).substr(3);
    // 1 to 9, and the superscripts ¹ ² ³ (UTF-8), which Windows takes as 1 to 3.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Windows, where packages are made and unpacked too, takes names that differ only
// in case as one: such files would replace each other there and not here, and a
// drive would get another file from the same package. The paths are walked step by
// step in folded form, as Windows walks them, folders of any spelling merging as
// they do there: a file reached by another spelling of its path, a file where a
// folder is too, or a step Windows does not take as written, refuses the package on
// every platform. Letters fold as Windows folds them, of every script.
bool FoldsTogetherOnWindows(const std::vector<Member>& members)
{
    struct Step
    {
        std::size_t id;
        bool bFile;
        std::string_view path;  // a file's, as the package spells it
    };
    // By the folder's number (0 the package's top) and the step's folded name.
    std::map<std::pair<std::size_t, std::string>, Step> steps;
    for (const Member& m : members) {
        std::size_t folder = 0;
        for (std::size_t at = 0; at < m.relative.size();) {
            const std::size_t end = std::min(m.relative.find('/', at), m.relative.size());
            const std::string_view name = std::string_view(m.relative).substr(at, end - at);
            if (IsNoWindowsName(name))
                return true;
            const bool bFile = end == m.relative.size() && !m.bFolder;
            const auto [it, added] =
                steps.try_emplace({folder, UpperCaseAsWindows(name)}, Step{steps.size() + 1, bFile, m.relative});
            // The same file named twice is the same on every platform: the last one stays.
            if (!added && (it->second.bFile != bFile || (bFile && it->second.path != m.relative)))
                return true;
            folder = it->second.id;
            at = end + 1;
        }
    }
    return false;
}

// Reads the whole central directory first, so that a package over the bounds, or
// holding a member that cannot be extracted, is refused before anything is written.
// why says which rule refused it.
bool ScanMembers(unzFile zf, std::vector<Member>& members, PackageRefusal& why)
{
    why = PackageRefusal::NotAnArchive;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zf, &global) != UNZ_OK)
        return false;
    why = PackageRefusal::None;
    if (global.number_entry == 0)
        return true;  // minizip cannot go to the first of no members
    const auto refuse = [&why](PackageRefusal reason) {
        why = reason;
        return false;
    };
    std::uint64_t nTotal = 0;
    std::uint64_t nFiles = 0;
    // Folders count against the member bound too: a few members with deep paths
    // would otherwise make hundreds of thousands of them.
    std::unordered_set<std::string> folders;
    std::string stored, extra;
    int err = unzGoToFirstFile(zf);
    while (err == UNZ_OK) {
        if (members.size() >= kMaxPackageMembers)
            return refuse(PackageRefusal::TooManyMembers);
        unz_file_info64 info{};
        if (!ReadMemberInfo(zf, info, stored, extra))
            return refuse(PackageRefusal::NotAnArchive);
        if (info.flag & kFlagEncrypted)
            return refuse(PackageRefusal::Encrypted);  // no password is ever given
        if (HoldsControlCharacter(stored))
            return refuse(PackageRefusal::ControlCharacter);
        Member m;
        m.bFolder = !stored.empty() && IsSeparator(stored.back());
        m.relative = ConfineMemberName(stored);
        if (m.relative.size() > kMaxMemberPath)
            return refuse(PackageRefusal::BadName);  // no file system takes it, and 10,000 of them would fill memory
        if (Depth(m.relative) > kMaxMemberDepth)
            return refuse(PackageRefusal::TooDeep);
        if (!m.bFolder) {
            if (m.relative.empty())
                return refuse(PackageRefusal::BadName);
            if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated)
                return refuse(PackageRefusal::Method);
            const ZPOS64_T nRecorded = info.uncompressed_size;
            ReadZip64Sizes(extra, info);
            m.nSize = info.uncompressed_size;
            m.nCrc = info.crc;
            m.bCheckCrc = m.nSize != nRecorded;
            if (m.nSize > kMaxPackageBytes || nTotal + m.nSize > kMaxPackageBytes)
                return refuse(PackageRefusal::TooLarge);
            nTotal += m.nSize;
            ++nFiles;
        }
        CountFolders(m, folders);
        if (nFiles + folders.size() > kMaxPackageMembers)
            return refuse(PackageRefusal::TooManyMembers);
        members.push_back(std::move(m));
        err = unzGoToNextFile(zf);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE)
        return refuse(PackageRefusal::NotAnArchive);
    return !FoldsTogetherOnWindows(members) || refuse(PackageRefusal::FoldedNames);
}

// minizip stops inflating at the member's recorded size and checks the CRC-32 on
// close only when all of it was read, so the length is checked here as well. Of
// a Zip64 member it knows only the 0xFFFFFFFF marker as the size: the data must
// not run past the real one, and its CRC-32 is checked here.
PackageRefusal ExtractCurrentMember(unzFile zf, const Member& m, const fs::path& target, std::vector<char>& buffer)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::unique_ptr<std::FILE, FileCloser> out(OpenFileUtf8(Utf8FromPath(target), "wb"));
    if (!out)
        return PackageRefusal::WriteFailed;
    if (unzOpenCurrentFile(zf) != UNZ_OK)
        return PackageRefusal::Damaged;
    ZPOS64_T nWritten = 0;
    uLong crc = crc32(0, nullptr, 0);
    PackageRefusal why = PackageRefusal::None;
    for (;;) {
        const int n = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0 || static_cast<ZPOS64_T>(n) > m.nSize - nWritten) {
            why = PackageRefusal::Damaged;
            break;
        }
        if (n == 0)
            break;
        if (m.bCheckCrc)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
            why = PackageRefusal::WriteFailed;
            break;
        }
        nWritten += static_cast<ZPOS64_T>(n);
    }
    if (unzCloseCurrentFile(zf) != UNZ_OK || nWritten != m.nSize || (m.bCheckCrc && crc != m.nCrc))
        why = why == PackageRefusal::None ? PackageRefusal::Damaged : why;
    if (std::fclose(out.release()) != 0 && why == PackageRefusal::None)
        why = PackageRefusal::WriteFailed;
    return why;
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

namespace {
PackageRefusal Unzip(const std::string& archivePath, const std::string& folder, std::vector<Member>& members)
{
    // A named pipe would block the open for ever, a device be read without end.
    std::error_code ec;
    if (!fs::is_regular_file(PathFromUtf8(archivePath), ec))
        return PackageRefusal::NotAnArchive;
    ArchiveHandle zf(OpenArchive(archivePath));
    if (!zf)
        return IsEmptyArchive(archivePath) ? PackageRefusal::None : PackageRefusal::NotAnArchive;

    PackageRefusal why = PackageRefusal::None;
    if (!ScanMembers(zf.get(), members, why) || members.empty())
        return why;
    const fs::path base = PathFromUtf8(folder);
    std::vector<char> buffer(kCopyBufferSize);
    std::size_t index = 0;
    int err = unzGoToFirstFile(zf.get());
    for (; err == UNZ_OK && index < members.size(); ++index) {
        // The caller removes what was unpacked so far.
        if (IsStopRequested())
            return PackageRefusal::Stopped;
        const Member& m = members[index];
        const fs::path target = m.relative.empty() ? base : base / PathFromUtf8(m.relative);
        if (m.bFolder) {
            fs::create_directories(target, ec);
            if (!fs::is_directory(target, ec))
                return PackageRefusal::WriteFailed;
        } else if (const PackageRefusal failed = ExtractCurrentMember(zf.get(), m, target, buffer);
                   failed != PackageRefusal::None) {
            return failed;
        }
        err = unzGoToNextFile(zf.get());
    }
    return index == members.size() && (err == UNZ_OK || err == UNZ_END_OF_LIST_OF_FILE) ? PackageRefusal::None
                                                                                        : PackageRefusal::Damaged;
}

void ToPackageMembers(const std::vector<Member>& scanned, std::vector<PackageMember>& members)
{
    members.clear();
    for (const Member& m : scanned)
        members.push_back({m.relative, m.bFolder, m.nSize});
}
}

BOOL UnzipToFolder(const std::string& archivePath, const std::string& folder, PackageReading* reading)
{
    std::vector<Member> members;
    const PackageRefusal why = Unzip(archivePath, folder, members);
    if (reading) {
        ToPackageMembers(members, reading->members);
        reading->refusal = why;
    }
    return why == PackageRefusal::None ? TRUE : FALSE;
}

bool ListPackageMembers(const std::string& archivePath, std::vector<PackageMember>& members, PackageRefusal* why)
{
    members.clear();
    PackageRefusal refusal = PackageRefusal::NotAnArchive;
    std::vector<Member> scanned;
    std::error_code ec;
    if (fs::is_regular_file(PathFromUtf8(archivePath), ec)) {
        if (ArchiveHandle zf(OpenArchive(archivePath)); !zf)
            refusal = IsEmptyArchive(archivePath) ? PackageRefusal::None : PackageRefusal::NotAnArchive;
        else if (ScanMembers(zf.get(), scanned, refusal))
            ToPackageMembers(scanned, members);
    }
    if (why)
        *why = refusal;
    return refusal == PackageRefusal::None;
}
