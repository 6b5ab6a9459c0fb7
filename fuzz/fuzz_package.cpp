// The package load on arbitrary archives, through the Open command into a
// throw-away workspace: whatever the bytes, nothing is written outside the
// workspace, a refused package leaves no workspace, a loaded one lists only files
// inside it with the image last, and Close removes it.

#include "FuzzSupport.h"

#include "firmware/PackageWorkspace.h"

#include <set>

namespace fs = std::filesystem;

namespace {
bool IsBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Everything in the scratch folder that is not the workspace, by relative path.
std::set<std::string> OutsideWorkspace(const std::string& workspace)
{
    std::set<std::string> names;
    const fs::path root = fuzz::ScratchFolder();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().string() == workspace) {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(fs::relative(it->path(), root).string());
    }
    return names;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::COpenCommand& open = fuzz::OpenCommand();
    static const std::vector<EquipmentModel> models = fuzz::ModelsOfKind(FirmwareKind::Package);
    if (size == 0)
        return 0;
    const EquipmentModel row = models[data[0] % models.size()];
    const std::string package = fuzz::WriteInput("firmware.fw", data + 1, size - 1);
    static const std::set<std::string> before = [&] {
        auto names = OutsideWorkspace({});
        // The workspace's parents exist once the first package was opened.
        names.insert("cache/brisel");
        return names;
    }();

    open.Open(row, package);
    // Made afresh by every Open; none is left after a refusal.
    const std::string workspace = GetTempFolder();
    FUZZ_CHECK(!open.view.GetItemText(IDC_STATUS).empty());
    std::set<std::string> after = OutsideWorkspace(workspace);
    after.insert("cache/brisel");
    FUZZ_CHECK(after == before);

    const std::vector<std::string>& files = open.dlg.m_PackageFiles;
    if (open.view.IsItemEnabled(IDC_DOWNLOAD)) {
        FUZZ_CHECK(!files.empty());
        FUZZ_CHECK(fs::path(files.back()).filename() == kPackageImageName);
        for (const std::string& file : files) {
            FUZZ_CHECK(IsBelow(file, workspace));
            FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(file)));
        }
    } else {
        FUZZ_CHECK(files.empty());
        FUZZ_CHECK(workspace.empty());
    }
    open.dlg.OnFileClose();
    FUZZ_CHECK(GetTempFolder().empty());
    FUZZ_CHECK(workspace.empty() || !fs::exists(fs::symlink_status(workspace)));
    return 0;
}
