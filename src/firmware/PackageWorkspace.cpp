/*
 * Gives the running process one private folder below the cache folder, unpacks a package into it,
 * and lists, tests, writes and deletes files. A single static object holds the folder's path and
 * its lock. Extraction first removes the previous folder and sweeps unlocked leftovers, then
 * creates and locks a new folder, then unzips; a failure at either of the last two steps leaves
 * the path empty. Deletion and listing recurse into folders and judge a link as a link, not by its
 * target. The transfer list rules work on path text alone.
 */
#include "firmware/PackageWorkspace.h"

#include "firmware/WorkspaceLock.h"
#include "firmware/ZipExtraction.h"
#include "platform/PathText.h"
#include "platform/ProgramFolders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The part of an entry below the workspace (the whole entry when it lies elsewhere).
std::string BelowWorkspace(const std::string& entry, const std::string& workspace)
{
    // The '/' must match too: with workspace /c/TEMP-ab12CD, /c/TEMP-ab12CD/sub/a.mot gives
    // sub/a.mot, while /c/TEMP-ab12CDx/a.mot comes back whole.
    if (!workspace.empty() && entry.size() > workspace.size() && entry.compare(0, workspace.size(), workspace) == 0 &&
        entry[workspace.size()] == '/')
        return entry.substr(workspace.size() + 1);
    return entry;
}

void ClearReadOnly(const fs::path& path, fs::perms add)
{
    std::error_code ec;
    fs::permissions(path, add, fs::perm_options::add, ec);
}
}

namespace {
constexpr const char* kWorkspacePrefix = "TEMP-";
constexpr std::size_t kWorkspaceSuffixLength = 6;  // mkdtemp's XXXXXX

// A name CWorkspaceLock gives below the cache folder; nothing else there is ours to delete.
bool IsWorkspaceName(const std::string& name)
{
    const std::size_t prefix = std::strlen(kWorkspacePrefix);
    // Eleven characters exactly: TEMP-a1B2c3 passes, TEMP-a1B2c and TEMP-backup1 do not.
    if (name.size() != prefix + kWorkspaceSuffixLength || name.compare(0, prefix, kWorkspacePrefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Owns one folder together with its lock; m_strFolder is set only between a successful Create and
// the next Remove. The destructor of a copy would delete the same folder, hence no copying.
class CPackageWorkspace
{
public:
    CPackageWorkspace() = default;
    CPackageWorkspace(const CPackageWorkspace&) = delete;
    CPackageWorkspace& operator=(const CPackageWorkspace&) = delete;
    // Program end, however it is reached through exit().
    ~CPackageWorkspace() { Remove(); }

    const std::string& GetFolder() const { return m_strFolder; }

    bool Create()
    {
        Remove();
        const std::string base = GetCacheFolder();
        if (!CreateFolders(base))
            return false;
        std::string folder;
        if (!m_lock.CreateFolder(base, kWorkspacePrefix, folder))
            return false;
        m_strFolder = std::move(folder);
        return true;
    }

    // The folder goes while the lock is still held: with the lock free, another instance's sweep
    // could take it for abandoned. The sweep runs even when this instance had no folder.
    void Remove()
    {
        if (!m_strFolder.empty())
            DeleteFolder(m_strFolder);
        m_strFolder.clear();
        m_lock.Release();
        RemoveAbandoned();
    }

private:
    static void RemoveAbandoned()
    {
        const std::string base = GetCacheFolder();
        // Names are collected before anything is deleted, because changing a folder during its
        // iteration leaves open which entries still turn up. A cache folder that cannot be opened
        // yields no names.
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(PathFromUtf8(base), ec), end; !ec && it != end; it.increment(ec))
            if (std::string name = Utf8FromPath(it->path().filename()); IsWorkspaceName(name))
                names.push_back(std::move(name));
        for (const std::string& name : names) {
            const std::string folder = base + "/" + name;
            // Held while deleting, so a second sweeper passes it by.
            CWorkspaceLock lock;
            if (lock.Lock(folder))
                DeleteFolder(folder);
        }
    }

    std::string m_strFolder;
    CWorkspaceLock m_lock;
};

CPackageWorkspace& ThisInstancesWorkspace()
{
    static CPackageWorkspace workspace;
    return workspace;
}
}

std::string GetTempFolder()
{
    return ThisInstancesWorkspace().GetFolder();
}

BOOL ExtractPackage(const std::string& packagePath, PackageReading* reading)
{
    CPackageWorkspace& workspace = ThisInstancesWorkspace();
    if (!workspace.Create()) {
        // The unpacking, which otherwise fills in reading, has not run yet, so the reason is given
        // here with an empty member list.
        if (reading)
            *reading = {{}, PackageRefusal::NoWorkspace};
        return FALSE;
    }
    if (!UnzipToFolder(packagePath, workspace.GetFolder(), reading)) {
        // Files unpacked before the failure go too, and GetTempFolder is empty again.
        workspace.Remove();
        return FALSE;
    }
    return TRUE;
}

void RemovePackageWorkspace()
{
    ThisInstancesWorkspace().Remove();
}

void DeleteFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::path top = PathFromUtf8(folder);
    // symlink_status describes the link itself, so a link to a folder is no directory here and
    // takes the plain removal below instead of being emptied.
    const fs::file_status status = fs::symlink_status(top, ec);
    if (ec || !fs::exists(status))
        return;
    if (!fs::is_directory(status)) {
        fs::remove(top, ec);
        return;
    }

    // Entries of a folder without write or search permission cannot be removed.
    ClearReadOnly(top, fs::perms::owner_all);
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());

    for (const fs::path& entry : entries) {
        // An entry whose type cannot be read is passed over; the others are still deleted.
        const fs::file_status st = fs::symlink_status(entry, ec);
        if (ec)
            continue;
        if (fs::is_directory(st)) {
            DeleteFolder(Utf8FromPath(entry));
        } else if (!fs::remove(entry, ec)) {
            ClearReadOnly(entry, fs::perms::owner_write);
            fs::remove(entry, ec);
        }
    }
    // Succeeds only on an empty folder, so anything left inside keeps its parent folders as well.
    fs::remove(top, ec);
}

void ListFiles(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>* folders)
{
    if (folders)
        folders->push_back(folder);

    struct Entry
    {
        std::string upper;
        std::string name;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(PathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = Utf8FromPath(it->path().filename());
        // Braces evaluate from left to right: the upper-cased copy is made before name is moved
        // from.
        entries.push_back({ToUpper(name), std::move(name)});
    }
    // Names that differ only in case fall back to the real name, so their order is fixed too:
    // A.MOT comes before a.mot.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });

    // A folder a holding z.bin beside a file B.txt gives a/z.bin, then B.txt. A link counts as
    // neither directory nor regular file, so a link to a parent folder cannot cause endless
    // recursion.
    for (const Entry& e : entries) {
        const std::string path = folder + "/" + e.name;
        const fs::file_status st = fs::symlink_status(PathFromUtf8(path), ec);
        if (ec)
            continue;
        if (fs::is_directory(st))
            ListFiles(path, files, folders);
        else if (fs::is_regular_file(st))
            files.push_back(path);
    }
}

std::string WriteImageFile(std::span<const BYTE> image, const std::string& path, const std::string& fileName,
                           std::string* why)
{
    if (image.empty())
        return {};
    const std::size_t slash = path.rfind('/');
    // /d/app.mot with $FILE125.BIN gives /d/$FILE125.BIN; a path without a slash gives the bare
    // name, in the current folder.
    const std::string target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;

    // A device, a FIFO or a link of that name is no image file: writing would reach
    // whatever it stands for, and removing it after a failure would delete it.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(PathFromUtf8(target), ec);
    const bool bExisted = !ec && fs::exists(st);
    if (bExisted && !fs::is_regular_file(st)) {
        if (why)
            *why = target + " is not a regular file";
        return {};
    }
    std::FILE* out = OpenFileUtf8(target, "wb");
    if (!out) {
        if (why)
            *why = std::strerror(errno);
        return {};
    }
    const bool bWritten = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // errno is kept at once, because fclose may overwrite it.
    const int writeError = bWritten ? 0 : errno;
    // Buffered bytes are written out here at the latest, so a full disk may show only in the
    // result of fclose.
    const bool bClosed = std::fclose(out) == 0;
    if (!bWritten || !bClosed) {
        if (why)
            *why = std::strerror(writeError != 0 ? writeError : errno);
        // Only a file this call made goes; one that was there keeps its name.
        if (!bExisted)
            fs::remove(PathFromUtf8(target), ec);
        return {};
    }
    return target;
}

bool IsPackageSRecordEntry(const std::string& entry, const std::string& workspace)
{
    std::string listed = BelowWorkspace(entry, workspace);
    const std::size_t slash = listed.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    listed.replace(nameStart, std::string::npos, ToUpper(listed.substr(nameStart)));
    return listed.find(".MOT") != std::string::npos;
}

void DropSisterModelFiles(std::vector<std::string>& files, const std::string& workspace, const std::string& sisterName)
{
    const std::string sister = ToUpper(sisterName);
    // An empty text is found in every string and would drop the whole list.
    if (sister.empty())
        return;
    // Going backwards, an erase shifts only entries already checked. Sub-folder names are compared
    // as well, so a folder carrying the sister's name loses all its files.
    for (std::size_t i = files.size(); i-- > 0;)
        if (ToUpper(BelowWorkspace(files[i], workspace)).find(sister) != std::string::npos)
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
}
