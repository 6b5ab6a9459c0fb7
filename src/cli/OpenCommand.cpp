#include "app/Resources.h"
#include "cli/CliSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {
struct OpenOptions
{
    std::string model;
    std::string file;
    std::string image;
    bool bListFiles = false;
};

// Written beside the target and renamed over it, so a failed write leaves no half image.
bool WriteImage(const std::string& path, const std::vector<BYTE>& image)
{
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    const int err = errno;
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), std::strerror(written ? errno : err));
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
}

CliRun AddOpenCommand(CLI::App& sub)
{
    auto options = std::make_shared<OpenOptions>();
    sub.add_option("--model", options->model, "Equipment model, a catalogue name in any case")
        ->required()
        ->check(EquipmentNameValidator());
    sub.add_option("FILE", options->file, "Firmware file (.mot, .bin or .fw, as the model takes)")->required();
    sub.add_option("--image", options->image, "Write the firmware image to this file");
    sub.add_flag("--list-files", options->bListFiles, "Print the package transfer list, one path a line");

    return [options] {
        CCliSession session;
        const bool bLoaded = session.Open(options->model, options->file);
        bool bOk = bLoaded;
        if (bLoaded && !options->image.empty())
            bOk = WriteImage(options->image, session.m_dlg.m_FirmwareImage);
        const std::string loaded = session.m_view.GetItemText(IDC_LOADED);
        if (!loaded.empty())
            std::fprintf(stderr, "%s\n", loaded.c_str());
        if (options->bListFiles)
            for (const std::string& path : session.m_dlg.m_PackageFiles)
                std::printf("%s\n", path.c_str());
        std::printf("%s\n", session.GetStatusText().c_str());
        return bOk ? kExitSuccess : kExitFailure;
    };
}
